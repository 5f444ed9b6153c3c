#pragma once

#include <QString>
#include <QTest>

// The columns "title" (as a model wrote it) and "shown" (as a row or a title bar shows it), with
// a row for a line feed, a right-to-left override and an isolate: the places a title is shown
// check the same cases.
inline void addModelWrittenTitleRows() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("line feed") << QStringLiteral("Weekend\nplans")
                               << QStringLiteral("Weekend plans");
    QTest::newRow("override") << QStringLiteral("Tag \u202E<b>x</b>")
                              << QStringLiteral("Tag <b>x</b>");
    QTest::newRow("isolate") << QStringLiteral("Tag \u2067<b>x</b>\u2069 end")
                             << QStringLiteral("Tag <b>x</b> end");
}
