#pragma once

#include <QString>
#include <QUrl>

// Tavrin's documentation is its README, a local file: the build places it beside the binary, so
// a build folder and a copy of it carry their own.
namespace HelpDocument {

inline constexpr auto fileName = "README.md";

// The README in `applicationDir` as a file URL; an empty URL when there is none.
QUrl find(const QString &applicationDir);

} // namespace HelpDocument
