/*
 * Checks ChatFragment and ChatDocument. New fragments get an upper-case 36-character id and the
 * current date. Content and embeddings writes reach the owning message's delegate, while name and
 * image writes do not. A new file fragment fetches its vector through an injected embeddings
 * lookup, and both types rebuild from PersistantChat records. A loopback FakeHttpServer serves the
 * embeddings reply, so the tests control both the request and the answer.
 */
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/chat/ChatDocument.h"
#include "core/chat/ChatFragment.h"
#include "core/chat/PersistantChat.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "support/FakeHttpServer.h"

#include <QJsonDocument>

namespace {
// Records each message that reports a change, so tests can count reports and see which message
// sent them.
class RecordingChat final : public QObject, public ChatMessageDelegate {
public:
    void messageDidChange(ChatMessage *message) override { reports.append(message); }
    QList<ChatMessage *> reports;
};

// Builds a store record with only the uid set; every other field keeps its default.
PersistantChat::Fragment storedFragment(std::optional<QString> uid) {
    PersistantChat::Fragment stored;
    stored.uid = uid;
    return stored;
}
} // namespace

class tst_ChatFragment : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void newFragment() {
        const QDateTime before = QDateTime::currentDateTime();
        ChatFragment fragment(ChatFragment::FragmentType::image);
        QCOMPARE(fragment.id()->size(), 36);
        // Comparing against toUpper() shows the generated id has no lower-case letters.
        QCOMPARE(*fragment.id(), fragment.id()->toUpper());
        QVERIFY(fragment.lastDate() >= before);
        QVERIFY(!fragment.name() && !fragment.content() && !fragment.embeddings() &&
                !fragment.imageData());
    }

    void contentWritesReachTheChatOnce() {
        RecordingChat chat;
        ChatMessage message(std::nullopt, ChatRole::fragment);
        message.setDelegate(&chat);
        auto fragment = ChatFragment::makeFile(QStringLiteral("a.txt"), std::nullopt);
        message.setFragment(fragment);
        // Clearing after setFragment drops any report the attachment itself caused, so the counts
        // below cover only these writes.
        chat.reports.clear();

        fragment->setContent(QStringLiteral("text"));
        QCOMPARE(chat.reports.size(), 1);
        fragment->setEmbeddings(QList<double>{0.1, 0.2});
        QCOMPARE(chat.reports.size(), 2);
        // Name and image data change without a report, so the count stays at 2.
        fragment->setName(QStringLiteral("b.txt"));
        fragment->setImageData(QByteArray("png"));
        QCOMPARE(chat.reports.size(), 2);
    }

    void fileFragmentWithVectorGiven() {
        auto fragment = ChatFragment::makeFile(QStringLiteral("a.txt"), QStringLiteral("text"),
                                               QList<double>{1.0});
        QCOMPARE(fragment->fragmentType(), ChatFragment::FragmentType::file);
        QCOMPARE(fragment->name(), QStringLiteral("a.txt"));
        QCOMPARE(fragment->content(), QStringLiteral("text"));
        QCOMPARE(fragment->embeddings(), QList<double>{1.0});
    }

    void withoutAServiceTheVectorStaysAbsent() {
        // Test settings hold no OpenAI key, so there is no embeddings service.
        auto fragment = ChatFragment::makeFile(QStringLiteral("a.txt"), QStringLiteral("text"));
        // Waits long enough for a request, had one started, to complete. The vector must still be
        // absent and the content untouched.
        QTest::qWait(50);
        QVERIFY(!fragment->embeddings());
        QCOMPARE(fragment->content(), QStringLiteral("text"));
    }

    // The vector of a new file comes from the service the caller hands in, here OpenAI's client
    // on a loopback server: it arrives once and tells the chat once; a failed request leaves it
    // absent and tells nobody.
    void vectorFromTheInjectedService_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("vector") << 200
                                << QByteArray(R"({"object":"list","data":[{"object":"embedding",
                                    "index":0,"embedding":[0.25,-1]}],"model":"m",
                                    "usage":{"prompt_tokens":1,"total_tokens":1}})")
                                << true;
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":{"message":"boom",
                                          "type":"server_error"}})")
                                      << false;
    }

    void vectorFromTheInjectedService() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, arrives);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(status, body));
        const QUrl url = server.url();
        // The fragment gets its embeddings service through this lookup. Pointing the client at the
        // server's URL sends the request to the loopback server.
        const EmbeddingsServiceLookup lookup = [url] {
            return std::make_unique<OpenAI::EmbeddingsService>(
                QStringLiteral("sk-test"), QStringLiteral("text-embedding-3-small"), url);
        };
        RecordingChat chat;
        ChatMessage message(std::nullopt, ChatRole::fragment);
        message.setDelegate(&chat);
        auto fragment = ChatFragment::makeFile(QStringLiteral("a.txt"), QStringLiteral("text"),
                                               std::nullopt, lookup);
        message.setFragment(fragment);
        // After this clear, the single expected report is the vector's arrival, not the
        // attachment.
        chat.reports.clear();
        // QTRY_COMPARE runs the event loop until the request arrives. The request's input must be
        // the fragment's content.
        QTRY_COMPARE(server.requests().size(), 1);
        QCOMPARE(QJsonDocument::fromJson(server.requests().first().body)["input"].toString(),
                 "text");
        if (arrives) {
            QTRY_VERIFY(fragment->embeddings().has_value());
            QCOMPARE(*fragment->embeddings(), (QList<double>{0.25, -1}));
        } else {
            // A failure produces no event to wait for, so the test waits a fixed time and then
            // checks that no vector arrived.
            QTest::qWait(100);
            QVERIFY(!fragment->embeddings());
        }
        // The extra wait lets a late second report show up before the count is checked.
        QTest::qWait(50);
        QCOMPARE(chat.reports.size(), arrives ? 1 : 0);
    }

    void rebuildsFromTheStore() {
        QVERIFY(!ChatFragment::fromPersisted(std::nullopt));

        const QDateTime before = QDateTime::currentDateTime();
        // A record without a date or a type gets the current date and the file type.
        PersistantChat::Fragment bare = storedFragment(QStringLiteral("F"));
        bare.content = QStringLiteral("text without a vector");
        auto fragment = ChatFragment::fromPersisted(bare);
        QCOMPARE(fragment->id(), QStringLiteral("F"));
        QVERIFY(fragment->lastDate() >= before); // dated now
        QCOMPARE(fragment->fragmentType(), ChatFragment::FragmentType::file);
        QTest::qWait(20);
        QVERIFY(!fragment->embeddings()); // no request starts for a stored fragment

        PersistantChat::Fragment full = storedFragment(std::nullopt);
        full.lastDate = QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC);
        // The type is stored as text and parsed. stored() writes it back as the same text.
        full.fragmentType = QStringLiteral("chart");
        full.name = QStringLiteral("chart.png");
        full.embeddings = QList<double>{0.5};
        full.imageData = QByteArray("bytes");
        fragment = ChatFragment::fromPersisted(full);
        QVERIFY(!fragment->id());
        QCOMPARE(fragment->lastDate(), *full.lastDate);
        QCOMPARE(fragment->fragmentType(), ChatFragment::FragmentType::chart);
        QCOMPARE(fragment->name(), QStringLiteral("chart.png"));
        QCOMPARE(fragment->embeddings(), QList<double>{0.5});
        QCOMPARE(fragment->imageData(), QByteArray("bytes"));
        QCOMPARE(fragment->stored().fragmentType, QStringLiteral("chart"));
    }

    void fragmentEquality() {
        // Two fragments without an id compare equal and hash alike, as do two with the same id.
        // One with an id never equals one without.
        auto noIdA = ChatFragment::fromPersisted(storedFragment(std::nullopt));
        auto noIdB = ChatFragment::fromPersisted(storedFragment(std::nullopt));
        auto idA = ChatFragment::fromPersisted(storedFragment(QStringLiteral("X")));
        auto idB = ChatFragment::fromPersisted(storedFragment(QStringLiteral("X")));
        QVERIFY(*noIdA == *noIdB);
        QCOMPARE(qHash(*noIdA), qHash(*noIdB));
        QVERIFY(*idA == *idB);
        QCOMPARE(qHash(*idA), qHash(*idB));
        QVERIFY(!(*idA == *noIdA));
    }

    void documentEquality() {
        // Documents compare and hash by id, whatever their path. A document made without an id
        // gets a new 36-character one.
        ChatDocument a(QStringLiteral("D"), QStringLiteral("/one"), {});
        ChatDocument b(QStringLiteral("D"), QStringLiteral("/two"), {});
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        ChatDocument fresh(QStringLiteral("/one"), {});
        QCOMPARE(fresh.id().size(), 36);
        QVERIFY(!(fresh == a));
    }

    void embeddingJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // A decode needs both text and a vector of numbers. A vector of strings fails, and so does
        // a record missing either key.
        QTest::newRow("both") << QByteArray(R"({"text":"chunk","vector":[0.5,1]})") << true;
        QTest::newRow("no vector") << QByteArray(R"({"text":"chunk"})") << false;
        QTest::newRow("no text") << QByteArray(R"({"vector":[]})") << false;
        QTest::newRow("vector of text") << QByteArray(R"({"text":"c","vector":["1"]})") << false;
    }

    void embeddingJson() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const auto embedding =
            ChatDocumentEmbedding::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(embedding.has_value(), decodes);
        if (embedding)
            QCOMPARE(ChatDocumentEmbedding::fromJson(embedding->toJson()), embedding);
    }

    void storedDocumentsNeedIdPathAndEmbeddings() {
        const QList<PersistantChat::Embedding> chunks{{QStringLiteral("c"), {0.1}}};
        // fromStored gives nothing when the id, the path or the embeddings are missing; each is
        // removed once below.
        QVERIFY(ChatDocument::fromStored({QStringLiteral("D"), QStringLiteral("/p"), chunks}));
        QVERIFY(!ChatDocument::fromStored({std::nullopt, QStringLiteral("/p"), chunks}));
        QVERIFY(!ChatDocument::fromStored({QStringLiteral("D"), std::nullopt, chunks}));
        QVERIFY(
            !ChatDocument::fromStored({QStringLiteral("D"), QStringLiteral("/p"), std::nullopt}));
        auto document =
            ChatDocument::fromStored({QStringLiteral("D"), QStringLiteral("/p"), chunks});
        QCOMPARE(document->id(), QStringLiteral("D"));
        QCOMPARE(document->embeddings(),
                 QList<ChatDocumentEmbedding>({{QStringLiteral("c"), {0.1}}}));
        // stored() writes the chunks back with the same vectors.
        QCOMPARE(document->stored().embeddings->first().vector, QList<double>{0.1});
    }
};

QTEST_GUILESS_MAIN(tst_ChatFragment)
#include "tst_ChatFragment.moc"
