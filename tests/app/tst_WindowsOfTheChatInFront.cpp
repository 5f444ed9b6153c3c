#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/MainWindow.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/util/BackgroundPool.h"
#include "knowledge/DocumentText.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/FakeHttpServer.h"
#include "support/HeldPool.h"
#include "support/TestMain.h"
#include "ui/fragments/ChatFragmentsView.h"
#include "ui/fragments/ChatFragmentsWindow.h"
#include "ui/knowledge/ChatKnowledgeView.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"
#include "ui/knowledge/ChatKnowledgeWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

// The "Chat Knowledge" and "Chat Fragments" windows of the whole app, with its store and the
// OpenAI embeddings client on a loopback server: they follow the chat in front, and once the
// chat window showing it has closed they show their placeholders, whatever still works on that
// chat. Files on their way into a stored chat still arrive there; nothing goes out for a
// temporary chat that is gone.
namespace {

// Drops the file where a user lets go of it: on the middle of the window, on the innermost
// widget there that takes drops. False when nothing there takes one.
bool dropFile(QWidget *window, const QString &path) {
    const QPoint middle = window->rect().center();
    QWidget *target = window->childAt(middle);
    while (target && !target->acceptDrops())
        target = target->parentWidget();
    if (!target)
        return false;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = target->mapFrom(window, middle);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return true;
}

bool showsPlaceholder(const ChatKnowledgeWindow &window) {
    return !window.pane() && window.placeholder() && window.placeholder()->isVisible() &&
           window.placeholder()->text() == QLatin1String("No Knowledge Yet.\nDrop Files To Add");
}

bool showsPlaceholder(const ChatFragmentsWindow &window) {
    return !window.pane() && window.placeholder()->isVisible() &&
           window.placeholder()->text() == QLatin1String("No Generated Fragments");
}

} // namespace

class tst_WindowsOfTheChatInFront final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeHttpServer> m_embeddings;
    std::unique_ptr<TavrinApp> m_app;
    int m_stores = 0;

    ChatStore &store() { return *m_app->store(); }
    qint64 newStoredChat() { return store().createChat().result(); }
    std::optional<PersistantChat> stored(qint64 chatId) {
        store().drain();
        return store().loadChat(chatId).result();
    }
    QString write(const QString &name) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("Some words to embed.\n") < 0)
            qFatal("cannot write fixture");
        return path;
    }

    // A chat window on the stored chat, or on a new temporary chat without an identifier.
    MainWindow *chatWindow(std::optional<qint64> chatId) {
        auto *window = qobject_cast<MainWindow *>(m_app->windows().open(TavrinApp::mainWindowID));
        if (!window)
            return nullptr;
        ContentViewModel &content = window->contentView()->viewModel();
        if (chatId)
            content.setSelectedChat(ChatSelection{PersistentIdentifier{*chatId}});
        else
            content.newChat(true);
        if (!QTest::qWaitFor([&content] { return !content.isLoading() && content.chat(); }))
            return nullptr;
        return window;
    }
    ChatKnowledgeWindow *knowledgeWindow() {
        auto *window = qobject_cast<ChatKnowledgeWindow *>(
            m_app->windows().open(TavrinApp::knowledgeWindowID));
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }
    ChatFragmentsWindow *fragmentsWindow() {
        auto *window = qobject_cast<ChatFragmentsWindow *>(
            m_app->windows().open(TavrinApp::fragmentsWindowID));
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
        awaitTask(AppSettings::shared().loadApiKeys());
    }

    void init() {
        UserDefaults::standard()->clear();
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        m_embeddings = std::make_unique<FakeHttpServer>();
        QVERIFY(m_embeddings->listen());
        const QUrl url = m_embeddings->url();
        ServiceLookup services;
        services.embeddings = [url]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
            return std::make_unique<OpenAI::EmbeddingsService>(
                QStringLiteral("sk-test"), QStringLiteral("text-embedding-3-small"), url);
        };
        auto chats = std::make_unique<ChatStore>();
        chats->open(m_dir.filePath(QStringLiteral("store-%1").arg(++m_stores)));
        m_app = std::make_unique<TavrinApp>(std::move(chats), AppSettings::shared(), services);
    }

    void cleanup() {
        // The windows go before the app that owns their store.
        QList<QPointer<QWidget>> windows;
        for (QWidget *window : QApplication::topLevelWidgets())
            windows.append(window);
        for (const QPointer<QWidget> &window : windows)
            delete window.data();
        m_app.reset();
        m_embeddings.reset();
    }

    // With both windows open on the chat of the only chat window, closing that window leaves
    // both on their placeholders, also while something else still holds the chat (a reply
    // still coming in); a file dropped on the knowledge window then goes to no chat, and no
    // text goes out to be embedded. A chat window that opens again brings them back.
    void closingTheLastChatWindowLeavesThePlaceholders_data() {
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<bool>("heldElsewhere");
        QTest::newRow("stored chat") << false << false;
        QTest::newRow("stored chat, held elsewhere") << false << true;
        QTest::newRow("temporary chat") << true << false;
        QTest::newRow("temporary chat, held elsewhere") << true << true;
    }
    void closingTheLastChatWindowLeavesThePlaceholders() {
        QFETCH(bool, temporary);
        QFETCH(bool, heldElsewhere);
        const std::optional<qint64> chatId =
            temporary ? std::nullopt : std::optional<qint64>(newStoredChat());
        QPointer<MainWindow> window = chatWindow(chatId);
        QVERIFY(window);
        const std::weak_ptr<Chat> released = window->contentView()->viewModel().chat();
        ChatKnowledgeWindow *knowledge = knowledgeWindow();
        ChatFragmentsWindow *fragments = fragmentsWindow();
        QVERIFY(knowledge && fragments);
        QVERIFY(knowledge->pane() && fragments->pane());
        QCOMPARE(knowledge->pane()->viewModel()->chat(), released.lock());
        QCOMPARE(fragments->pane()->chat(), released.lock());
        const std::shared_ptr<Chat> elsewhere = heldElsewhere ? released.lock() : nullptr;

        window->close();
        QTRY_VERIFY(!window);
        QTRY_VERIFY(showsPlaceholder(*knowledge));
        QTRY_VERIFY(showsPlaceholder(*fragments));
        if (!heldElsewhere)
            QTRY_VERIFY(released.expired());

        QVERIFY(!dropFile(knowledge, write(QStringLiteral("dropped.txt"))));
        QTest::qWait(100);
        QVERIFY(showsPlaceholder(*knowledge));
        QVERIFY(m_embeddings->requests().isEmpty());
        if (elsewhere)
            QVERIFY(elsewhere->documents().isEmpty());
        if (chatId)
            QVERIFY(stored(*chatId)->documents.isEmpty());

        // The chat coming to the front again brings both windows back to it.
        if (chatId) {
            QPointer<MainWindow> again = chatWindow(chatId);
            QVERIFY(again);
            const std::shared_ptr<Chat> shown = again->contentView()->viewModel().chat();
            QTRY_VERIFY(knowledge->pane() && fragments->pane());
            QCOMPARE(knowledge->pane()->viewModel()->chat(), shown);
            QCOMPARE(fragments->pane()->chat(), shown);
        }
    }

    // Two chat windows on one stored chat show it as one: closing either keeps it in front.
    void aChatStaysInFrontWhileAWindowShowsIt() {
        const qint64 chatId = newStoredChat();
        QPointer<MainWindow> first = chatWindow(chatId);
        QPointer<MainWindow> second = chatWindow(chatId);
        QVERIFY(first && second);
        const std::shared_ptr<Chat> chat = second->contentView()->viewModel().chat();
        QCOMPARE(first->contentView()->viewModel().chat(), chat);
        ChatKnowledgeWindow *knowledge = knowledgeWindow();
        ChatFragmentsWindow *fragments = fragmentsWindow();
        QVERIFY(knowledge && fragments);

        second->close();
        QTRY_VERIFY(!second);
        QVERIFY(knowledge->pane() && fragments->pane());
        QCOMPARE(knowledge->pane()->viewModel()->chat(), chat);
        QCOMPARE(fragments->pane()->chat(), chat);

        first->close();
        QTRY_VERIFY(!first);
        QTRY_VERIFY(showsPlaceholder(*knowledge));
        QTRY_VERIFY(showsPlaceholder(*fragments));
    }

    // A file whose text is with the embeddings service when the stored chat's last window
    // closes still becomes a document of that chat, stored once, and shows as one when the chat
    // comes back.
    void aFileOnItsWayStillReachesItsStoredChat() {
        const qint64 chatId = newStoredChat();
        QPointer<MainWindow> window = chatWindow(chatId);
        QVERIFY(window);
        ChatKnowledgeWindow *knowledge = knowledgeWindow();
        ChatFragmentsWindow *fragments = fragmentsWindow();
        QVERIFY(knowledge && fragments);
        FakeHttpServer::Reply held = FakeHttpServer::Reply::body(200, embeddingReply({1.0, 0.0}));
        held.pieces.first().held = true;
        m_embeddings->enqueue(held);

        QVERIFY(dropFile(knowledge, write(QStringLiteral("notes.txt"))));
        QTRY_COMPARE(m_embeddings->requests().size(), 1);
        window->close();
        QTRY_VERIFY(!window);
        QTRY_VERIFY(showsPlaceholder(*knowledge));
        QTRY_VERIFY(showsPlaceholder(*fragments));

        m_embeddings->release();
        QTRY_VERIFY(knowledge->findChildren<ChatKnowledgeView *>().isEmpty());
        const std::optional<PersistantChat> kept = stored(chatId);
        QVERIFY(kept);
        QCOMPARE(kept->documents.size(), 1);
        QCOMPARE(m_embeddings->requests().size(), 1);

        QPointer<MainWindow> again = chatWindow(chatId);
        QVERIFY(again);
        QTRY_VERIFY(knowledge->pane());
        QCOMPARE(knowledge->pane()->documentRowNames(), QStringList{"notes.txt"});
        QVERIFY(knowledge->pane()->loadingRowNames().isEmpty());
    }

    // A file still being read when its temporary chat's only window closes is never sent: no
    // window can show that chat again.
    void nothingGoesOutForATemporaryChatThatIsGone() {
        QPointer<MainWindow> window = chatWindow(std::nullopt);
        QVERIFY(window);
        ChatKnowledgeWindow *knowledge = knowledgeWindow();
        QVERIFY(knowledge);
        m_embeddings->enqueue(FakeHttpServer::Reply::body(200, embeddingReply({1.0, 0.0})));
        auto reading = std::make_unique<HeldPool>(BackgroundPool::instance());
        QVERIFY(reading->isHeld());

        QVERIFY(dropFile(knowledge, write(QStringLiteral("scratch.txt"))));
        QCOMPARE(knowledge->pane()->loadingRowNames(), QStringList{"scratch.txt"});
        window->close();
        QTRY_VERIFY(!window);
        QTRY_VERIFY(showsPlaceholder(*knowledge));
        reading->release();
        QTRY_VERIFY(knowledge->findChildren<ChatKnowledgeView *>().isEmpty());
        QTest::qWait(100);
        QVERIFY(m_embeddings->requests().isEmpty());
    }

    // Leaving a stored chat for another, with the knowledge window beside it, lets go of all of
    // the chat's knowledge file: nothing keeps the chat, and no copy of the file's text stays in
    // memory, whether the file was added in this run or the chat was opened with it from the
    // store (where it stays: the chat shown holds none of its text, and reads it when asked).
    void leavingAChatLetsGoOfItsKnowledgeFile_data() {
        QTest::addColumn<bool>("added");
        QTest::newRow("added through the knowledge window") << true;
        QTest::newRow("opened from the store") << false;
    }
    void leavingAChatLetsGoOfItsKnowledgeFile() {
        QFETCH(bool, added);
        const qint64 notes = newStoredChat();
        const qint64 other = newStoredChat();
        // Two chunks: each is a copy of its part of the text, not the text itself.
        QString text;
        for (int i = 0; text.size() < 4000; ++i)
            text += QStringLiteral("Word%1 ").arg(i);
        const QString path = m_dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0);
        }
        const QStringList chunks = EmbeddingsGenerator::StringSplitter::split(
            text, QStringLiteral(" "), ChatKnowledgeViewModel::chunkSymbolsLimit);
        QCOMPARE(chunks.size(), 2);
        {
            // Chats with a message each: an empty chat left behind would be deleted.
            for (const qint64 chatId : {notes, other}) {
                const std::shared_ptr<Chat> chat =
                    QCoro::waitFor(store().openChat(PersistentIdentifier{chatId}));
                chat->setMessages({std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                                 QStringLiteral("Hello"))});
                if (!added && chatId == notes)
                    chat->setDocuments({std::make_shared<ChatDocument>(
                        path,
                        QList<ChatDocument::Embedding>{{chunks[0], {1.0, 0.0}},
                                                       {chunks[1], {0.0, 1.0}}},
                        text)});
            }
            store().drain();
        }
        // A copy of its own: it shares nothing with the text the chat holds.
        const QString expected(text.constData(), text.size());
        text.clear();
        QPointer<MainWindow> window = chatWindow(notes);
        QVERIFY(window);
        ChatKnowledgeWindow *knowledge = knowledgeWindow();
        QVERIFY(knowledge && knowledge->pane());
        if (added) {
            m_embeddings->enqueue(FakeHttpServer::Reply::body(200, embeddingReply({1.0, 0.0})));
            m_embeddings->enqueue(FakeHttpServer::Reply::body(200, embeddingReply({0.0, 1.0})));
            QVERIFY(dropFile(knowledge, path));
        }
        QTRY_COMPARE(knowledge->pane()->documentRowNames(), QStringList{"notes.txt"});
        std::shared_ptr<Chat> shown = window->contentView()->viewModel().chat();
        std::shared_ptr<ChatDocument> document = shown->documents().constFirst();
        QCOMPARE(document->text().has_value(), added);
        QCOMPARE(document->embeddings().constFirst().text.isEmpty(), !added);
        // As the model's read of the file has it.
        const QString held = awaitTask(DocumentText::readBack(document)).value_or(QString());
        QCOMPARE(held, expected);
        const std::weak_ptr<Chat> left = shown;
        shown.reset();
        document.reset();

        ContentViewModel &content = window->contentView()->viewModel();
        content.setSelectedChat(ChatSelection{PersistentIdentifier{other}});
        QTRY_VERIFY(!content.isLoading() && content.chat() && content.chat() != left.lock());
        QTRY_VERIFY(!knowledge->pane() || knowledge->pane()->viewModel()->chat() == content.chat());
        QTRY_VERIFY(left.expired());
        // The chat left holds a message: it stays, once the window has looked.
        QTRY_COMPARE(content.pendingChecks(), 0);
        // Every piece of work queued so far has run and let go of what it was given.
        store().drain();
        // Reads run on a thread of their own: one more read there ends only after the reads
        // before it have let go of what they read.
        store().readAside([](StoreConnection &) {}).waitForFinished();
        // And what the event loop deletes later (the watchers of the reads awaited) is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(held.isDetached(), "something still holds the file's text");
    }
};

QTEST_MAIN(tst_WindowsOfTheChatInFront)
#include "tst_WindowsOfTheChatInFront.moc"
