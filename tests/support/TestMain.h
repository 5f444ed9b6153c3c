#pragma once

// Tests never touch the user's files: QStandardPaths points into test locations.
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#define TAVRIN_TEST_INIT() QStandardPaths::setTestModeEnabled(true)
