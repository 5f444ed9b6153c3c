/*
 * Tests that the assistant message view model parses markdown off the GUI thread and keeps only
 * the newest text's blocks, and that absent text leaves the blocks as they are while empty text
 * clears them.
 */
#include "support/TestMain.h"

#include "markdown/MarkdownActor.h"
#include "ui/messages/AssistantMessageViewModel.h"

#include <QSignalSpy>

class tst_AssistantMessageViewModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void parsesOffTheGuiThreadAndKeepsTheNewest() {
        AssistantMessageViewModel model;
        QSignalSpy changed(&model, &AssistantMessageViewModel::markdownChanged);
        model.parse(QString("Intro\n```py\nx"));
        model.parse(QString("Intro\n```py\nx = 1\n```\nDone"));
        QTRY_VERIFY(model.actor()->isIdle());
        QTRY_VERIFY(!changed.isEmpty());
        // Only the second, newest text counts: it gives three blocks, the last being the text
        // after the closed code block.
        QCOMPARE(model.markdown().size(), 3);
        QCOMPARE(model.markdown().last()->segment().text, QString("\nDone"));
    }

    void absentTextKeepsTheBlocksEmptyTextClearsThem() {
        AssistantMessageViewModel model;
        model.parse(QString("Hello"));
        QTRY_COMPARE(model.markdown().size(), 1);
        model.parse(std::nullopt);
        // A fixed wait, since no change is expected: any wrongful parse gets time to land before
        // the count is checked.
        QTest::qWait(30);
        QCOMPARE(model.markdown().size(), 1);
        model.parse(QString());
        QTRY_COMPARE(model.markdown().size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_AssistantMessageViewModel)
#include "tst_AssistantMessageViewModel.moc"
