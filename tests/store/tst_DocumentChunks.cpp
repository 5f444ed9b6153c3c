#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/TestMain.h"

#include "StoreFixture.h"
#include "core/chat/Chat.h"
#include "knowledge/DocumentText.h"
#include "knowledge/DocumentsSearch.h"
#include "knowledge/EmbeddingsGenerator.h"

#include <QCoroTask>

#include <cmath>

// A knowledge document's chunks go to the store and come back in chunk order with every vector
// bit for bit, so a reloaded document reads and ranks as it did before.
namespace {

QList<double> vectorOf(int seed) {
    QList<double> vector(1536);
    for (int i = 0; i < vector.size(); ++i)
        vector[i] = std::sin(seed * 0.7 + i * 0.013) / (1 + (i % 7)) + (i == seed ? 1e-300 : 0.0);
    return vector;
}

std::shared_ptr<Chat> openChat(StoreFixture &f, qint64 id) {
    return QCoro::waitFor(f.store().openChat(PersistentIdentifier{id}));
}

} // namespace

class tst_DocumentChunks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void chunksComeBackInOrderAfterReopening() {
        // 300 chunks whose texts sort differently from their order, one of them twice.
        QStringList chunks;
        for (int i = 0; i < 300; ++i)
            chunks.append(QStringLiteral("part %1 of the text").arg(299 - i));
        chunks.append(chunks.at(5));
        FakeEmbeddings fake;
        fake.state->vectorFor = [](const QString &text) {
            return vectorOf(text.section(QLatin1Char(' '), 1, 1).toInt());
        };
        FakePauses pauses;
        EmbeddingsGenerator generator(fake.lookup(), pauses.sleeper());
        const EmbeddingsTable table = awaitTask(generator.generate(chunks));
        QList<ChatDocument::Embedding> embeddings;
        for (const auto &entry : table.entries())
            embeddings.append({entry.text, entry.vector});
        QCOMPARE(embeddings.size(), 300);

        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        auto first = std::make_shared<ChatDocument>(QStringLiteral("/k/b.txt"), embeddings);
        auto second = std::make_shared<ChatDocument>(
            QStringLiteral("/k/a.txt"),
            QList<ChatDocument::Embedding>{{QStringLiteral("only"), vectorOf(3)}});
        chat->setDocuments({first, second});
        f.close();
        QCOMPARE(f.count(QStringLiteral("document_chunks")), 301);
        f.reopen();
        const auto loaded = openChat(f, id);
        QCOMPARE(loaded->documents().size(), 2);
        QCOMPARE(loaded->documents()[0]->path(), "/k/b.txt");
        QCOMPARE(loaded->documents()[1]->path(), "/k/a.txt");
        const QList<ChatDocument::Embedding> back = loaded->documents()[0]->embeddings();
        QCOMPARE(back.size(), embeddings.size());
        for (qsizetype i = 0; i < back.size(); ++i) {
            QCOMPARE(back[i].text, chunks[i]);
            QVERIFY2(back[i].vector == embeddings[i].vector, qPrintable(back[i].text));
        }

        // The reloaded documents rank as the stored ones did.
        FakeEmbeddings question;
        question.state->vectorFor = [](const QString &) { return vectorOf(3); };
        const auto before = awaitTask(DocumentsSearch::search(
            QStringLiteral("q"), chat->documents(), 100000, 0.31, question.lookup()));
        const auto after = awaitTask(DocumentsSearch::search(
            QStringLiteral("q"), loaded->documents(), 100000, 0.31, question.lookup()));
        QVERIFY(!after.isEmpty());
        QCOMPARE(after, before);
    }

    // The text a document was cut from comes back whole, the empty text too; a document kept
    // without one comes back without one, and a deleted document takes its text along.
    void textsComeBackAfterReopening() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        const QString text = QStringLiteral("alpha  beta\r\n\n gamma\t");
        auto cut = std::make_shared<ChatDocument>(
            QStringLiteral("/k/a.txt"),
            QList<ChatDocument::Embedding>{{QStringLiteral("alpha  beta"), vectorOf(1)},
                                           {QStringLiteral("gamma"), vectorOf(2)}},
            text);
        auto empty = std::make_shared<ChatDocument>(
            QStringLiteral("/k/empty.txt"),
            QList<ChatDocument::Embedding>{{QString(), vectorOf(3)}}, QString());
        auto older = std::make_shared<ChatDocument>(
            QStringLiteral("/k/older.txt"),
            QList<ChatDocument::Embedding>{{QStringLiteral("older"), vectorOf(4)}});
        chat->setDocuments({cut, empty, older});
        f.close();
        f.reopen();
        chat = openChat(f, id);
        QCOMPARE(chat->documents().size(), 3);
        QCOMPARE(chat->documents()[0]->text(), text);
        QCOMPARE(chat->documents()[1]->text(), QString());
        QCOMPARE(chat->documents()[2]->text(), std::nullopt);

        chat->setDocuments({chat->documents()[1], chat->documents()[2]});
        f.close();
        QCOMPARE(f.count(QStringLiteral("document_texts")), 1);
    }

    // A store made before texts were kept opens: its documents read back from their chunks, and
    // a document added afterwards keeps its text.
    void aStoreWithoutTextsOpensAndKeepsThemFromThenOn() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        chat->setDocuments({std::make_shared<ChatDocument>(
            QStringLiteral("/k/old.txt"),
            QList<ChatDocument::Embedding>{{QStringLiteral("alpha beta"), vectorOf(1)},
                                           {QStringLiteral("gamma"), vectorOf(2)}},
            QStringLiteral("alpha beta gamma"))});
        f.close();
        QVERIFY(f.exec(QStringLiteral("DROP TABLE document_texts")));

        f.reopen();
        chat = openChat(f, id);
        QVERIFY(chat);
        QCOMPARE(chat->documents().size(), 1);
        QCOMPARE(chat->documents()[0]->text(), std::nullopt);
        QCOMPARE(DocumentText::readBack(*chat->documents()[0]), "alpha beta gamma");
        Chat::DocumentList documents = chat->documents();
        documents.append(std::make_shared<ChatDocument>(
            QStringLiteral("/k/new.csv"),
            QList<ChatDocument::Embedding>{{QStringLiteral("a,b"), vectorOf(3)}},
            QStringLiteral("a,b\n")));
        chat->setDocuments(documents);
        f.close();

        f.reopen();
        chat = openChat(f, id);
        QCOMPARE(chat->documents().size(), 2);
        QCOMPARE(chat->documents()[1]->text(), "a,b\n");
    }
};

QTEST_GUILESS_MAIN(tst_DocumentChunks)
#include "tst_DocumentChunks.moc"
