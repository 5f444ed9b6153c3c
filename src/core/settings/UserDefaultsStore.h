#pragma once

#include <QSettings>

#include <memory>

// The store of the application's user defaults (window state, view flags): the same settings file
// as the app settings, so that all of them live and move together. In test mode it is the file in
// the test configuration folder, never the user's own.
namespace UserDefaultsStore {

std::unique_ptr<QSettings> open();

} // namespace UserDefaultsStore
