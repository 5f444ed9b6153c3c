#pragma once

// Tests never touch the user's files: QStandardPaths points into test locations.
#include <QStandardPaths>
#include <QtTest>

#define TAVRIN_TEST_INIT() QStandardPaths::setTestModeEnabled(true)
