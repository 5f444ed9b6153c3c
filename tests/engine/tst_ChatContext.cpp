/*
 * Tests how ChatServiceCoordinator builds a request context. It covers which stored messages fit a
 * token window, walking from the newest, and which message marks the window's oldest edge. It also
 * covers how costs are counted and cached, how the system text is joined, and which dropped files
 * become attachments. Chats come from EngineFixture, and each coroutine is run to its end with
 * awaitTask.
 */
#include "support/AwaitTask.h"
#include "support/TestMain.h"

#include "EngineFixture.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"

#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

// Which messages go out with a request, the system text in front of them, and the attachments
// made from dropped files.
class tst_ChatContext : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Stops the whole run on a failed or short write. The file lives in m_dir, which lasts as long
    // as the test object.
    QUrl writeFile(const QString &name, const QByteArray &bytes) {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return QUrl::fromLocalFile(file.fileName());
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
    }

    // Costs are given oldest first; the newest messages that fit are taken, and the walk stops
    // at the first that does not fit.
    void contextEdge_data() {
        QTest::addColumn<QList<qint64>>("costs");
        QTest::addColumn<qint64>("window");
        QTest::addColumn<QList<int>>("included");
        // 40 + 30 + 30 = 100 equals the window, so all three go in: a total equal to the window
        // fits.
        QTest::newRow("all fit exactly")
            << QList<qint64>{30, 30, 40} << qint64(100) << QList<int>{0, 1, 2};
        // With 99, 40 + 30 = 70 fits, but adding the oldest 30 makes 100, so the walk stops there.
        QTest::newRow("one token more leaves the oldest out")
            << QList<qint64>{30, 30, 40} << qint64(99) << QList<int>{1, 2};
        // 40 fits, but 40 + 60 = 100 is over 99, and the walk ends; the oldest 5 would fit, yet it
        // is never reached.
        QTest::newRow("an older small message stays out too")
            << QList<qint64>{5, 60, 40} << qint64(99) << QList<int>{2};
        // The newest 60 alone is over 59, so the context holds only the system message.
        QTest::newRow("not even the newest fits")
            << QList<qint64>{5, 60} << qint64(59) << QList<int>{};
        QTest::newRow("empty chat") << QList<qint64>{} << qint64(10) << QList<int>{};
    }
    void contextEdge() {
        QFETCH(QList<qint64>, costs);
        QFETCH(qint64, window);
        QFETCH(QList<int>, included);
        const auto chat = EngineFixture::makeChat(window);
        QStringList messageIDs;
        for (int i = 0; i < costs.size(); ++i) {
            // Roles alternate by index parity, and each cost is given, so nothing is counted here.
            const auto m = EngineFixture::message(i % 2 ? Chat::Role::assistant : Chat::Role::user,
                                                  QStringLiteral("m%1").arg(i), costs[i]);
            EngineFixture::append(*chat, m);
            messageIDs.append(m->id());
        }
        const auto context =
            awaitTask(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
        QStringList expected{QStringLiteral("-")}; // the system message comes first, uncounted
        for (int i : included)
            expected.append(messageIDs[i]);
        QCOMPARE(EngineFixture::ids(context), expected);
        QCOMPARE(context.first().role, AIService::Role::system);
    }

    // The marker of the window: the oldest message of the context that the list shows as a
    // user or assistant message. Roles and costs are given oldest first; -1 for no marker.
    void contextMarker_data() {
        QTest::addColumn<QList<std::optional<Chat::Role>>>("roles");
        QTest::addColumn<QList<qint64>>("costs");
        QTest::addColumn<qint64>("window");
        QTest::addColumn<int>("marker");
        const std::optional<Chat::Role> user = Chat::Role::user;
        const std::optional<Chat::Role> assistant = Chat::Role::assistant;
        QTest::newRow("every message fits")
            << QList{user, assistant, user} << QList<qint64>{30, 30, 40} << qint64(100) << 0;
        QTest::newRow("the oldest that fits")
            << QList{user, assistant, user} << QList<qint64>{30, 30, 40} << qint64(99) << 1;
        // A window of 20 holds the last two, assistant and tool; the tool message at the edge is
        // passed over, so the marker is the assistant at index 2.
        QTest::newRow("a tool message at the edge is passed over")
            << QList{user, std::optional<Chat::Role>(Chat::Role::tool), assistant}
            << QList<qint64>{10, 10, 10} << qint64(20) << 2;
        // 10 + 10 = 20 fits in 25 and a third makes 30, so the system message is the edge.
        QTest::newRow("a system message at the edge is passed over")
            << QList{user, std::optional<Chat::Role>(Chat::Role::system), assistant}
            << QList<qint64>{10, 10, 10} << qint64(25) << 2;
        QTest::newRow("a message without role is passed over")
            << QList{user, std::optional<Chat::Role>(), user} << QList<qint64>{10, 10, 10}
            << qint64(20) << 2;
        QTest::newRow("a picture message is passed over")
            << QList{user, std::optional<Chat::Role>(Chat::Role::image), assistant}
            << QList<qint64>{10, 10, 10} << qint64(20) << 2;
        // -1 stands for nullopt from lastContextMessageID.
        QTest::newRow("not even the newest fits")
            << QList{user, assistant} << QList<qint64>{5, 60} << qint64(59) << -1;
        // Only the tool message (10) fits, since 10 + 10 = 20 is over 15, and a tool message never
        // marks the window.
        QTest::newRow("only a tool message fits")
            << QList{user, std::optional<Chat::Role>(Chat::Role::tool)} << QList<qint64>{10, 10}
            << qint64(15) << -1;
        QTest::newRow("empty chat")
            << QList<std::optional<Chat::Role>>{} << QList<qint64>{} << qint64(10) << -1;
    }
    void contextMarker() {
        QFETCH(QList<std::optional<Chat::Role>>, roles);
        QFETCH(QList<qint64>, costs);
        QFETCH(qint64, window);
        QFETCH(int, marker);
        const auto chat = EngineFixture::makeChat(window);
        QStringList messageIDs;
        for (int i = 0; i < roles.size(); ++i) {
            // Built directly, not through EngineFixture::message, because the role may be nullopt
            // here.
            const auto m =
                std::make_shared<ChatMessage>(std::nullopt, roles[i], QStringLiteral("m%1").arg(i));
            m->setTokenCost(costs[i]);
            EngineFixture::append(*chat, m);
            messageIDs.append(m->id());
        }
        ChatServiceCoordinator coordinator(chat, false);
        const std::optional<QString> expected =
            marker < 0 ? std::nullopt : std::optional<QString>(messageIDs[marker]);
        QCOMPARE(awaitTask(coordinator.lastContextMessageID()), expected);
    }

    void explicitLimitAndNoSystemMessage() {
        const auto chat = EngineFixture::makeChat(100000);
        const auto old = EngineFixture::message(Chat::Role::user, QStringLiteral("old"), 600);
        const auto recent =
            EngineFixture::message(Chat::Role::assistant, QStringLiteral("new"), 500);
        EngineFixture::append(*chat, old);
        EngineFixture::append(*chat, recent);
        // The limit of 1000 overrides the window of 100000: the newest 500 fits, and adding 600
        // makes 1100. True leaves the system message out, so only the newest id remains.
        const auto context = awaitTask(ChatServiceCoordinator::buildChatContext(chat, 1000, true));
        QCOMPARE(EngineFixture::ids(context), QStringList{recent->id()});
    }

    void costsAreCountedOnceAndCached() {
        const auto chat = EngineFixture::makeChat(100000);
        const auto hello = EngineFixture::message(Chat::Role::user, QStringLiteral("Hello"));
        EngineFixture::append(*chat, hello);
        // No cost is stored yet, so this build counts the message and stores the count.
        awaitTask(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
        // The cost of the message's own service messages, as the token counter gives it.
        QCOMPARE(hello->tokenCost(), std::optional<qint64>(TokenCounter::countContextTokens(
                                         {QStringLiteral("Hello")})));
        // A stored cost is read back, not counted again.
        hello->setTokenCost(7);
        // The limit equals the stored cost of 7, so the message fits on that stored value.
        const auto context = awaitTask(ChatServiceCoordinator::buildChatContext(chat, 7, true));
        QCOMPARE(EngineFixture::ids(context), QStringList{hello->id()});
        QCOMPARE(hello->tokenCost(), std::optional<qint64>(7));
    }

    void systemText_data() {
        QTest::addColumn<QStringList>("systemMessages");
        QTest::addColumn<QStringList>("memory");
        QTest::addColumn<QString>("prefix");
        // The parts are joined by newlines, an empty user prompt included, which gives the blank
        // line before the date.
        QTest::newRow("no user prompt, no memory")
            << QStringList{"Internal.", ""} << QStringList{} << "Internal.\n\nCurrent Date/Time: ";
        QTest::newRow("user prompt and two memory lines")
            << QStringList{"Internal.", "Be brief."} << QStringList{"likes tea", "lives in Oslo"}
            << "Internal.\nBe brief.\nlikes tea\nlives in Oslo\nCurrent Date/Time: ";
    }
    void systemText() {
        QFETCH(QStringList, systemMessages);
        QFETCH(QStringList, memory);
        QFETCH(QString, prefix);
        // A fixed time, so the check does not depend on the clock; only the year, day and seconds
        // are looked for, not the exact format.
        const QDateTime now(QDate(2026, 12, 13), QTime(19, 5, 42));
        const QString text = ChatServiceCoordinator::systemText(systemMessages, memory, now);
        QVERIFY2(text.startsWith(prefix), qPrintable(text));
        const QString date = text.mid(prefix.size());
        QVERIFY2(date.contains(QLatin1String("2026")) && date.contains(QLatin1String("13")) &&
                     date.contains(QLatin1String("42")),
                 qPrintable(date));
        QVERIFY(!date.contains(QLatin1Char('\n')));
    }

    void contextStartsWithTheChatsSystemText() {
        const auto chat = EngineFixture::makeChat(1000);
        // The user prompt and the memory lines follow the "Internal prompt." that makeChat sets.
        chat->setUserSystemMessage(QStringLiteral("Be brief."));
        chat->setMemoryMessages({QStringLiteral("likes tea")});
        const auto context =
            awaitTask(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
        QVERIFY(context.first().content->startsWith(
            QLatin1String("Internal prompt.\nBe brief.\nlikes tea\nCurrent Date/Time: ")));
    }

    void attachmentsFromFiles() {
        QImage wide(3136, 1568, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        QVERIFY(wide.save(m_dir.filePath("wide.png")));
        auto picture = FileAttachment::create(QUrl::fromLocalFile(m_dir.filePath("wide.png")));
        // Loading is asynchronous; the picture must be read before makeAttachments sees it.
        QTRY_VERIFY(!picture->isLoading());

        auto notes = FileAttachment::create(writeFile("notes.md", "# Notes\nfirst"));
        auto broken = FileAttachment::create(writeFile("broken.png", "not a picture"));
        QTRY_VERIFY(!broken->isLoading());
        // The NUL bytes make this text file binary; neither this one nor the missing file is
        // awaited.
        auto binary = FileAttachment::create(writeFile("blob.txt", QByteArray("\0\1\2\3", 4)));
        auto missing = FileAttachment::create(QUrl::fromLocalFile(m_dir.filePath("gone.txt")));

        // A PDF with one black square drawn on it.
        QPdfWriter writer(m_dir.filePath("scan.pdf"));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 500, 500), Qt::black);
        painter.end();
        auto scan = FileAttachment::create(QUrl::fromLocalFile(m_dir.filePath("scan.pdf")));

        const auto attachments = awaitTask(ChatServiceCoordinator::makeAttachments(
            {notes, picture, broken, binary, missing, scan}));
        // Only the notes and the picture give attachments, in their input order; the broken
        // picture, the binary file, the missing file and the PDF give none.
        QCOMPARE(attachments.size(), 2);
        QCOMPARE(attachments[0]->type(), Chat::Attachment::AttachmentType::file);
        QCOMPARE(attachments[0]->filename(), std::optional<QString>(QStringLiteral("notes.md")));
        QCOMPARE(attachments[0]->fileContent(),
                 std::optional<QString>(QStringLiteral("# Notes\nfirst")));
        QCOMPARE(attachments[1]->type(), Chat::Attachment::AttachmentType::image);
        QVERIFY(attachments[1]->image());
        // Scaled as AttachmentImage does it: 3136×1568 becomes 1568×784.
        QCOMPARE(attachments[1]->image()->size(), QSize(1568, 784));
        QCOMPARE(attachments[1]->id().size(), 36);
    }

    void noAttachmentsGiveNone() {
        // An empty input list gives an empty result, with no files to read.
        QVERIFY(awaitTask(ChatServiceCoordinator::makeAttachments({})).isEmpty());
    }
};

QTEST_MAIN(tst_ChatContext)
#include "tst_ChatContext.moc"
