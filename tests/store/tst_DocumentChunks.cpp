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
#include <numeric>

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

// Every chunk text of a document, as a search reads them.
QStringList chunkTexts(const ChatDocument &document) {
    if (!document.storedTexts()) {
        QStringList texts;
        for (const ChatDocument::Embedding &chunk : document.embeddings())
            texts.append(chunk.text);
        return texts;
    }
    QList<qsizetype> positions(document.embeddings().size());
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    return document.storedTexts()->chunkTexts(positions).result();
}

std::optional<QString> readBack(const std::shared_ptr<ChatDocument> &document) {
    return awaitTask(DocumentText::readBack(document));
}

// Whether the chat holds none of its documents' texts: only their vectors.
bool holdsNoText(const Chat &chat) {
    for (const auto &document : chat.documents()) {
        if (document->text())
            return false;
        for (const ChatDocument::Embedding &chunk : document->embeddings())
            if (!chunk.text.isEmpty())
                return false;
    }
    return true;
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
        const QStringList backTexts = chunkTexts(*loaded->documents()[0]);
        QCOMPARE(back.size(), embeddings.size());
        QCOMPARE(backTexts.size(), embeddings.size());
        for (qsizetype i = 0; i < back.size(); ++i) {
            QCOMPARE(backTexts[i], chunks[i]);
            QVERIFY2(back[i].vector == embeddings[i].vector, qPrintable(backTexts[i]));
        }

        // The reloaded documents, whose texts are read from the store as the budget needs them,
        // rank as the stored ones did, whatever the budget cuts: all the hits, a few of the
        // first texts read, and many read in several steps.
        FakeEmbeddings question;
        question.state->vectorFor = [](const QString &) { return vectorOf(3); };
        for (const qint64 budget : {100000, 20, 300}) {
            const auto before = awaitTask(DocumentsSearch::search(
                QStringLiteral("q"), chat->documents(), budget, 0.31, question.lookup()));
            const auto after = awaitTask(DocumentsSearch::search(
                QStringLiteral("q"), loaded->documents(), budget, 0.31, question.lookup()));
            QVERIFY(!after.isEmpty());
            QCOMPARE(after, before);
        }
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
        QCOMPARE(chat->documents()[0]->storedTexts()->text().result(), text);
        QCOMPARE(chat->documents()[1]->storedTexts()->text().result(), QString());
        QCOMPARE(chat->documents()[2]->storedTexts()->text().result(), std::nullopt);
        QCOMPARE(readBack(chat->documents()[0]), text);
        QCOMPARE(readBack(chat->documents()[1]), QString());
        QCOMPARE(readBack(chat->documents()[2]), QStringLiteral("older"));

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
        QCOMPARE(chat->documents()[0]->storedTexts()->text().result(), std::nullopt);
        QCOMPARE(readBack(chat->documents()[0]), "alpha beta gamma");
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
        QCOMPARE(readBack(chat->documents()[1]), "a,b\n");
    }

    // A document gone from the store while its chat is still shown (the chat deleted from the
    // list while a reply comes in) reads as nothing, even once its row number is another
    // document's: a search finds none of its chunks, and the file does not read back.
    void aDocumentGoneFromTheStoreReadsAsNothing() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        chat->setDocuments({std::make_shared<ChatDocument>(
            QStringLiteral("/k/gone.txt"),
            QList<ChatDocument::Embedding>{{QStringLiteral("gone"), vectorOf(3)}},
            QStringLiteral("gone"))});
        f.store().drain();
        chat.reset();
        f.reopen();
        chat = openChat(f, id);
        QVERIFY(chat->documents().constFirst()->storedTexts());
        QVERIFY(result(f.store().deleteChat(id)));
        // The next document takes the row number the deleted one had.
        const qint64 other = result(f.store().createChat());
        auto next = openChat(f, other);
        next->setDocuments({std::make_shared<ChatDocument>(
            QStringLiteral("/k/gone.txt"),
            QList<ChatDocument::Embedding>{{QStringLiteral("another chat's"), vectorOf(3)}},
            QStringLiteral("another chat's"))});
        f.store().drain();
        QCOMPARE(f.scalar(QStringLiteral("SELECT max(row_id) FROM documents")).toLongLong(), 1);

        QCOMPARE(readBack(chat->documents().constFirst()), std::nullopt);
        FakeEmbeddings question;
        question.state->vectorFor = [](const QString &) { return vectorOf(3); };
        QCOMPARE(awaitTask(DocumentsSearch::search(QStringLiteral("q"), chat->documents(), 100000,
                                                   0.31, question.lookup())),
                 QList<DocumentsSearch::EmbeddingMatch>());
    }

    // A chat opened from the store holds the vectors of its documents and none of their texts,
    // which are read from the store when asked for (the file read back, a search's chunks). Once
    // the chat is let go, no copy of a document's text is left anywhere: the statements the store
    // keeps prepared held the last text they wrote or read, a whole file's worth, for as long as
    // the app ran.
    void aDocumentsTextLeavesMemoryWithItsChat_data() {
        QTest::addColumn<bool>("reopened");
        QTest::newRow("added to the chat") << false;
        QTest::newRow("opened from the store") << true;
    }
    void aDocumentsTextLeavesMemoryWithItsChat() {
        QFETCH(bool, reopened);
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        QString text;
        for (int i = 0; text.size() < 100000; ++i)
            text += QStringLiteral("Sentence %1 of the file. ").arg(i);
        const QStringList chunks{text.left(50000), text.mid(50000)};
        // A copy of its own: it shares nothing with the text the chat is given.
        const QString expected(text.constData(), text.size());
        auto chat = openChat(f, id);
        chat->setDocuments({std::make_shared<ChatDocument>(
            QStringLiteral("/k/notes.txt"),
            QList<ChatDocument::Embedding>{{chunks[0], vectorOf(1)}, {chunks[1], vectorOf(2)}},
            text)});
        f.store().drain();
        QString held = text;
        if (reopened) {
            chat.reset();
            text.clear();
            held.clear();
            f.reopen();
            chat = openChat(f, id);
            QCOMPARE(chat->documents().size(), 1);
            QVERIFY(holdsNoText(*chat));
            QCOMPARE(chunkTexts(*chat->documents()[0]), chunks);
            held = readBack(chat->documents()[0]).value_or(QString());
            QCOMPARE(held, expected);
        } else {
            text.clear();
        }
        chat.reset();
        // Every piece of work queued so far has run and let go of what it was given.
        f.store().drain();
        // Reads run on a thread of their own: one more read there ends only after the reads
        // before it have let go of what they read.
        f.store().readAside([](StoreConnection &) {}).waitForFinished();
        // And what the event loop deletes later (the watchers of the reads awaited) is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(held.isDetached(), "something else still holds the document's text");
    }
};

QTEST_GUILESS_MAIN(tst_DocumentChunks)
#include "tst_DocumentChunks.moc"
