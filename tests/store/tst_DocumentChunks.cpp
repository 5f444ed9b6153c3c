#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/TestMain.h"

#include "StoreFixture.h"
#include "core/chat/Chat.h"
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
};

QTEST_GUILESS_MAIN(tst_DocumentChunks)
#include "tst_DocumentChunks.moc"
