#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/TestMain.h"

#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"
#include "knowledge/DocumentsSearch.h"
#include "knowledge/EmbeddingsSearch.h"

#include <cmath>
#include <random>

// Ranking stored chunks against a question: the threshold, the order, the token budget, and
// what a search gives when it cannot ask.
namespace {

// A direction in 16 dimensions with exact cosines against the first axis: 1 for `ones` = 1,
// 0.5 for 4, 0.25 for 16.
QList<double> ones(int count, int length = 16) {
    QList<double> vector(length, 0.0);
    for (int i = 0; i < count; ++i)
        vector[i] = 1.0;
    return vector;
}

QList<double> axis() {
    return ones(1);
}

std::shared_ptr<ChatDocument> document(const QString &path,
                                       const QList<ChatDocument::Embedding> &chunks) {
    return std::make_shared<ChatDocument>(path, chunks);
}

QStringList texts(const QList<DocumentsSearch::EmbeddingMatch> &matches) {
    QStringList result;
    for (const auto &match : matches)
        result.append(match.text);
    return result;
}

qint64 tokens(const QString &text) {
    return TokenCounter::countKnowledgeTokens(text);
}

// Texts left in the store, as for a chat opened after a restart: counts what is read of them.
class CountedTexts final : public ChatDocumentTexts {
public:
    QFuture<std::optional<QString>> text() const override {
        ++*reads;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    QFuture<QStringList> chunkTexts(const QList<qsizetype> &positions) const override {
        ++*reads;
        return QtFuture::makeReadyFuture(QStringList(positions.size(), QStringLiteral("stored")));
    }
    std::shared_ptr<int> reads = std::make_shared<int>(0);
};

} // namespace

class tst_SimilaritySearch : public QObject {
    Q_OBJECT

    FakeEmbeddings m_question;

    QList<DocumentsSearch::EmbeddingMatch>
    search(const QList<std::shared_ptr<ChatDocument>> &documents, qint64 budget, double threshold) {
        return awaitTask(DocumentsSearch::search(QStringLiteral("question"), documents, budget,
                                                 threshold, m_question.lookup()));
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_question.state->vectorFor = [](const QString &) { return axis(); };
    }

    void thresholdAndOrder_data() {
        QTest::addColumn<double>("threshold");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("equal to the threshold is no hit") << 0.5 << QStringList{"same"};
        QTest::newRow("just below") << 0.49 << QStringList{"same", "half"};
        QTest::newRow("quarter") << 0.24 << QStringList{"same", "half", "quarter"};
        // Zero and empty vectors have no direction; a vector of another length is never
        // compared, even one pointing the same way.
        QTest::newRow("everything comparable")
            << -2.0 << QStringList{"same", "half", "quarter", "opposite"};
        QTest::newRow("nothing above 1") << 1.0 << QStringList{};
    }

    void thresholdAndOrder() {
        QFETCH(double, threshold);
        QFETCH(QStringList, found);
        QList<double> opposite = ones(1);
        opposite[0] = -3.0;
        const auto documents = QList{document(
            "/docs/a.txt", {{"quarter", ones(16)},
                            {"zero", ones(0)},
                            {"short", {1.0, 0.0}},
                            {"long", ones(1, 1536)},
                            {"empty", {}},
                            {"opposite", opposite},
                            {"half", ones(4)},
                            {"same", {2.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}})};
        const auto matches = search(documents, 100000, threshold);
        QCOMPARE(texts(matches), found);
        if (!matches.isEmpty()) {
            QCOMPARE(matches.first().similarity, 1.0);
            QCOMPARE(matches.first().file, "/docs/a.txt");
        }
    }

    // The similarity is the cosine computed in double precision: a value that equals the
    // threshold only after rounding to single precision is no hit, and hits that differ in the
    // last digits keep their order.
    void exactCosine_data() {
        QTest::addColumn<QList<double>>("question");
        QTest::addColumn<QList<QList<double>>>("vectors");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QList<double>>("similarities");
        // 3/5 and 31/100 round up in single precision.
        QTest::newRow("0.6 equal to the threshold")
            << QList<double>{1, 0} << QList<QList<double>>{{3, 4}} << 0.6 << QStringList{}
            << QList<double>{};
        QTest::newRow("0.6 just above the threshold")
            << QList<double>{1, 0} << QList<QList<double>>{{3, 4}} << std::nextafter(0.6, 0.0)
            << QStringList{"0"} << QList<double>{0.6};
        QTest::newRow("the document search threshold")
            << QList<double>{2, 0, 0, 0, 0} << QList<QList<double>>{{31, 95, 3, 2, 1}} << 0.31
            << QStringList{} << QList<double>{};
        QTest::newRow("0.31 just above the threshold")
            << QList<double>{2, 0, 0, 0, 0} << QList<QList<double>>{{31, 95, 3, 2, 1}}
            << std::nextafter(0.31, 0.0) << QStringList{"0"} << QList<double>{0.31};
        // 1 / sqrt(1 + 1e-8) is 1 in single precision but not in double.
        QTest::newRow("a hair below comes second")
            << QList<double>{1, 0} << QList<QList<double>>{{1, 1e-4}, {1, 0}} << 0.31
            << QStringList{"1", "0"} << QList<double>{1.0, 1.0 / std::sqrt(1.0 + 1e-4 * 1e-4)};
    }

    void exactCosine() {
        QFETCH(QList<double>, question);
        QFETCH(QList<QList<double>>, vectors);
        QFETCH(double, threshold);
        QFETCH(QStringList, found);
        QFETCH(QList<double>, similarities);
        FakeEmbeddings service;
        service.state->vectorFor = [question](const QString &) { return question; };
        QList<ChatDocument::Embedding> chunks;
        EmbeddingsTable table;
        for (qsizetype i = 0; i < vectors.size(); ++i) {
            chunks.append({QString::number(i), vectors[i]});
            table.insert(QString::number(i), vectors[i]);
        }
        const auto documents = awaitTask(DocumentsSearch::search(
            "q", {document("/docs/a.txt", chunks)}, 100000, threshold, service.lookup()));
        const auto entries =
            awaitTask(EmbeddingsSearch::search("q", table, 100000, threshold, service.lookup()));
        QCOMPARE(texts(documents), found);
        QCOMPARE(entries.size(), found.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            QCOMPARE(entries[i].text, found[i]);
            // Bit for bit, not within QCOMPARE's tolerance for doubles.
            QVERIFY2(documents[i].similarity == similarities[i],
                     qPrintable(QString::number(documents[i].similarity, 'g', 17)));
            QVERIFY(entries[i].similarity == similarities[i]);
        }
    }

    // Hundreds of chunks whose similarities lie within a few millionths of each other, some of
    // them equal: what a search takes is what the exact cosine of every chunk, sorted stably and
    // cut at the budget, gives.
    void crowdedHitsInExactOrder_data() {
        QTest::addColumn<int>("thresholdRank"); // the threshold lies just above this chunk
        QTest::addColumn<qint64>("budget");
        QTest::newRow("everything, small budget") << -1 << qint64(200);
        QTest::newRow("everything, whole budget") << -1 << (qint64(1) << 40);
        QTest::newRow("threshold among the crowd") << 150 << (qint64(1) << 40);
        QTest::newRow("threshold among the crowd, small budget") << 150 << qint64(150);
    }

    void crowdedHitsInExactOrder() {
        QFETCH(int, thresholdRank);
        QFETCH(qint64, budget);
        std::mt19937 random(11);
        std::normal_distribution<double> normal;
        const auto near = [&](const QList<double> &base, double spread) {
            QList<double> vector = base;
            for (double &value : vector)
                value += spread * normal(random);
            return vector;
        };
        const QList<double> base = near(QList<double>(64, 0.0), 1.0);
        const QList<double> question = near(base, 1e-3);
        QList<ChatDocument::Embedding> chunks;
        for (int i = 0; i < 300; ++i) {
            const QString text = QStringLiteral("chunk %1").arg(i);
            if (i % 6 == 5) // the same vector as the chunk before
                chunks.append({text, chunks.last().vector});
            else
                chunks.append({text, near(base, i % 3 == 0 ? 1e-7 : 1e-5)});
        }
        // The similarities of the definition, in the order of a stable sort.
        QList<QPair<double, QString>> exact;
        const auto cosine = [](const QList<double> &a, const QList<double> &b) {
            double dot = 0, aa = 0, bb = 0;
            for (qsizetype i = 0; i < a.size(); ++i) {
                dot += a[i] * b[i];
                aa += a[i] * a[i];
                bb += b[i] * b[i];
            }
            return dot / (std::sqrt(aa) * std::sqrt(bb));
        };
        for (const auto &chunk : chunks)
            exact.append({cosine(question, chunk.vector), chunk.text});
        std::stable_sort(exact.begin(), exact.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        // Between two neighbours clearly apart, so that the last bits of a sum decide nothing.
        double threshold = -1.0;
        if (thresholdRank >= 0) {
            while (exact[thresholdRank - 1].first - exact[thresholdRank].first < 1e-12)
                ++thresholdRank;
            threshold = (exact[thresholdRank - 1].first + exact[thresholdRank].first) / 2;
        }
        QStringList expected;
        qint64 total = 0;
        for (const auto &[similarity, text] : exact) {
            if (!(similarity > threshold))
                break;
            const qint64 count = tokens(text);
            if (total + count >= budget)
                break;
            total += count;
            expected.append(text);
        }
        QVERIFY(expected.size() > 20);

        FakeEmbeddings service;
        service.state->vectorFor = [question](const QString &) { return question; };
        const auto matches = awaitTask(DocumentsSearch::search(
            "q", {document("/docs/a.txt", chunks)}, budget, threshold, service.lookup()));
        QCOMPARE(texts(matches), expected);
        for (qsizetype i = 0; i < matches.size(); ++i)
            QVERIFY2(qAbs(matches[i].similarity - exact[i].first) < 1e-13,
                     qPrintable(QString::number(matches[i].similarity - exact[i].first)));
    }

    // Hits are taken from the best while the sum of their tokens stays below the budget; the
    // first one that does not fit ends the selection.
    void budget_data() {
        const QString first = QStringLiteral("The first passage says a good deal about cars "
                                             "and their engines, at some length.");
        const QString second = QStringLiteral("The second passage is about roads and bridges.");
        const QString third = QStringLiteral("Third.");
        const qint64 a = tokens(first), b = tokens(second), c = tokens(third);
        QVERIFY(c < b);
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<int>("taken");
        QTest::newRow("everything fits") << a + b + c + 1 << 3;
        QTest::newRow("sum equal to the budget stops") << a + b + c << 2;
        // The third would fit after the first, but the second ends the selection.
        QTest::newRow("no smaller hit is tried") << a + b << 1;
        QTest::newRow("first hit equal to the budget") << a << 0;
        QTest::newRow("budget 0") << qint64(0) << 0;
        QTest::newRow("negative budget") << qint64(-5) << 0;
    }

    void budget() {
        QFETCH(qint64, budget);
        QFETCH(int, taken);
        const QStringList order{
            QStringLiteral("The first passage says a good deal about cars and their engines, at "
                           "some length."),
            QStringLiteral("The second passage is about roads and bridges."),
            QStringLiteral("Third.")};
        const auto documents = QList{document(
            "/docs/a.txt", {{order[2], ones(16)}, {order[0], axis()}, {order[1], ones(4)}})};
        QCOMPARE(texts(search(documents, budget, 0.0)), order.mid(0, taken));
    }

    void equalHitsKeepTheDocumentsOrder() {
        const auto documents =
            QList{document("/docs/b.txt", {{"from b", axis()}}), document("/docs/none.txt", {}),
                  document("/docs/a.txt", {{"from a", axis()}, {"weaker", ones(4)}})};
        const auto matches = search(documents, 100000, 0.31);
        QCOMPARE(texts(matches), (QStringList{"from b", "from a", "weaker"}));
        QCOMPARE(matches[0].file, "/docs/b.txt");
        QCOMPARE(matches[1].file, "/docs/a.txt");
        QCOMPARE(matches[2].similarity, 0.5);
    }

    // A document changed after a search is searched with its new chunks.
    void changedChunksAreSeen() {
        auto changing = document("/docs/a.txt", {{"old", axis()}});
        QCOMPARE(texts(search({changing}, 100000, 0.31)), QStringList{"old"});
        changing->setEmbeddings({{"new", axis()}});
        QCOMPARE(texts(search({changing}, 100000, 0.31)), QStringList{"new"});
    }

    // A searched document's chunks go with it: nothing the search keeps for later searches holds
    // them once the document (its chat) is gone.
    void aDocumentGoneTakesItsChunksAlong() {
        auto searched = document("/docs/a.txt", {{"only", axis()}});
        QCOMPARE(texts(search({searched}, 100000, 0.31)), QStringList{"only"});
        const QList<ChatDocument::Embedding> chunks = searched->embeddings();
        QVERIFY(!chunks.isDetached());
        searched.reset();
        QVERIFY(chunks.isDetached());
    }

    // A question embedded with another model than the files (vectors of another length) finds
    // nothing, reads none of their texts and keeps nothing of them for later searches.
    void aQuestionOfAnotherLengthHoldsNothing_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("texts held by the document") << false;
        QTest::newRow("texts left in the store") << true;
    }
    void aQuestionOfAnotherLengthHoldsNothing() {
        QFETCH(bool, stored);
        const auto texts = std::make_shared<CountedTexts>();
        const QString text = stored ? QString() : QStringLiteral("chunk");
        auto searched = [&] {
            const QList<ChatDocument::Embedding> chunks{{text, ones(1, 8)}, {text, ones(4, 8)}};
            return stored ? std::make_shared<ChatDocument>(QStringLiteral("id"), "/docs/a.txt",
                                                           chunks, texts)
                          : document("/docs/a.txt", chunks);
        }();
        const QList<ChatDocument::Embedding> held = searched->embeddings();
        QVERIFY(search({searched}, 100000, 0.0).isEmpty());
        QCOMPARE(*texts->reads, 0);
        // The document lets go of its chunks: the search holds them no more than it read them.
        searched->setEmbeddings({});
        QTRY_VERIFY(held.isDetached());
    }

    void nothingWithoutAQuestionVector_data() {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("requests");
        QTest::newRow("no key") << false << false << 0;
        QTest::newRow("request fails") << true << true << 1;
    }

    void nothingWithoutAQuestionVector() {
        QFETCH(bool, available);
        QFETCH(bool, fails);
        QFETCH(int, requests);
        FakeEmbeddings service;
        service.state->available = available;
        service.state->vectorFor = [fails](const QString &) -> QList<double> {
            if (fails)
                throw AppError(QStringLiteral("Incorrect API key provided"));
            return axis();
        };
        const auto documents = QList{document("/docs/a.txt", {{"chunk", axis()}})};
        QVERIFY(awaitTask(DocumentsSearch::search("q", documents, 100000, 0.31, service.lookup()))
                    .isEmpty());
        QVERIFY(
            awaitTask(EmbeddingsSearch::search("q", {}, 100000, 0.3, service.lookup())).isEmpty());
        QCOMPARE(service.state->requests, requests * 2);
    }

    void tableSearch() {
        EmbeddingsTable table;
        table.insert("half", ones(4));
        table.insert("first", axis());
        table.insert("quarter", ones(16));
        table.insert("second", axis());
        table.insert("other length", ones(1, 8));
        const auto matches =
            awaitTask(EmbeddingsSearch::search("q", table, 100000, 0.25, m_question.lookup()));
        QStringList found;
        for (const auto &match : matches)
            found.append(match.text);
        QCOMPARE(found, (QStringList{"first", "second", "half"}));
        QCOMPARE(matches[2].similarity, 0.5);
    }
};

QTEST_GUILESS_MAIN(tst_SimilaritySearch)
#include "tst_SimilaritySearch.moc"
