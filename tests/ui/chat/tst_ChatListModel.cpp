/*
 * Tests the chat list model against a real chat store. Each test opens a fresh store file, writes
 * chats into it with the helpers, builds a model with fixed launch and cut dates, waits for its
 * load, and then compares rows written as text. Later changes are made through the store or the
 * model. RowMirror rebuilds the rows from the model's signals alone, so a test can check that what
 * a view would show matches what the model holds. init clears the stored user defaults, so a
 * filter stored by one test never reaches the next.
 */
#include "support/TestMain.h"

#include "app/ChatListModel.h"
#include "core/settings/UserDefaultsStore.h"
#include "store/ChatStore.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fixed cut dates, so the boundaries are exact.
const QDateTime launch(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
// Thirty days before launch. A chat edited exactly at this instant is still in "Last 30 days", and
// one edited a second earlier is in "Older", as datesCutAtThirtyDaysAgo checks.
const QDateTime thirtyDaysAgo(QDate(2026, 5, 16), QTime(12, 0), Qt::UTC);
// Every model here takes these dates, so which section a chat falls in never depends on the clock
// the tests run at.
const ChatListModel::Dates dates{launch, thirtyDaysAgo};

// A row as the tests write it: a header's text after "# ", a chat's title.
QString rowText(const QAbstractItemModel &model, int row) {
    // Column 0 only: the model is a flat list, so the row alone picks the item.
    const QModelIndex index = model.index(row, 0);
    // The row kind, not the text, marks a header, so a chat titled like a header still reads
    // without "# ".
    const bool header =
        index.data(ChatListModel::RowKindRole).toInt() == int(ChatListModel::RowKind::header);
    return (header ? QStringLiteral("# ") : QString()) + index.data(Qt::DisplayRole).toString();
}

// The rows as a view learns them from the model's signals alone: what the view shows.
class RowMirror final : public QObject {
public:
    // The mirror copies the rows once when it is built and then follows reset, insert, remove and
    // data-change signals only. Its list therefore matches the model only if every change is
    // reported through one of these four.
    explicit RowMirror(const QAbstractItemModel &model)
        : m_model(model) {
        reset();
        connect(&model, &QAbstractItemModel::modelReset, this, &RowMirror::reset);
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) {
                    // rowsInserted comes after the rows exist, so each new row's text is read from
                    // the model and inserted at its own position, in order.
                    for (int row = first; row <= last; ++row)
                        m_rows.insert(row, text(row));
                });
        // The rows are dropped before they go, while first..last still name them: for example,
        // first 2 and last 3 remove two entries starting at index 2.
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) {
                    m_rows.remove(first, last - first + 1);
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to) {
                    // Both ends are inclusive, so a one-row change has from and to on the same
                    // row.
                    for (int row = from.row(); row <= to.row(); ++row)
                        m_rows[row] = text(row);
                });
    }
    const QStringList &rows() const { return m_rows; }

private:
    QString text(int row) const { return rowText(m_model, row); }
    // A reset may change the row count entirely, so the whole list is read again.
    void reset() {
        m_rows.clear();
        for (int row = 0; row < m_model.rowCount(); ++row)
            m_rows.append(text(row));
    }
    // Held by reference: the model must outlive the mirror. In the tests the mirror is declared
    // after the model, so it is destroyed first.
    const QAbstractItemModel &m_model;
    QStringList m_rows;
};

} // namespace

// This lets ChatListFilter be a QTest data column and a QTEST comparison value in
// filterIsStoredAsJsonText.
Q_DECLARE_METATYPE(ChatListFilter)

// The chat list's model over a real store file: groups, favourites, the stored filter and the
// rows following the store's change signal.
class tst_ChatListModel final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced in init by a store on a new randomly named file in the shared temporary folder, so
    // no test sees another test's chats.
    std::unique_ptr<ChatStore> m_store;

    // Each store call is waited on, so the chat is complete in the file before any model is built.
    // The last edit is written last, and its UPDATE overwrites whatever last_edit the earlier
    // saves left.
    qint64 newChat(const QString &title, const std::optional<QDateTime> &lastEdit,
                   bool favourite = false) {
        const qint64 id = m_store->createChat().result();
        m_store->saveTitle(id, title).waitForFinished();
        if (favourite)
            m_store->saveFavourite(id, true).waitForFinished();
        setLastEdit(id, lastEdit);
        return id;
    }
    void setLastEdit(qint64 id, const std::optional<QDateTime> &lastEdit) {
        // No date becomes a null QVariant, which is bound as SQL NULL and gives the "never edited"
        // case. A date is stored as milliseconds since the epoch.
        const QVariant value = lastEdit ? QVariant(lastEdit->toMSecsSinceEpoch()) : QVariant();
        m_store
            ->enqueue([id, value](StoreConnection &c) {
                c.run("UPDATE chats SET last_edit = ? WHERE id = ?", {value, id});
                c.noteChange(id, StoreChange::Kind::Updated);
                return 0;
            })
            .waitForFinished();
    }
    // Reads the model directly, unlike RowMirror, which only knows what the signals told it.
    static QStringList rows(const ChatListModel &model) {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts.append(rowText(model, row));
        return texts;
    }
    // Loading answers through the event loop, so the check is retried while events are processed
    // until it holds or times out.
    static void waitLoaded(ChatListModel &model) { QTRY_VERIFY(model.isLoaded()); }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void init() {
        // Clears the stored filter that filterChangeIsStored or filterIsStoredAsJsonText leave
        // behind.
        UserDefaultsStore::open()->clear();
        m_store = std::make_unique<ChatStore>();
        // A random number in the name gives each test its own file inside m_dir.
        m_store->open(
            m_dir.filePath(QStringLiteral("store-%1").arg(QRandomGenerator::global()->generate())));
    }
    // Closes the store before the next init opens another.
    void cleanup() { m_store.reset(); }

    // With no chats neither filter shows a header.
    void emptyStore() {
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        QCOMPARE(model.rowCount(), 0);
        model.setFilter(ChatListFilter::favourites);
        QCOMPARE(model.rowCount(), 0);
    }

    // A header stands only over chats of its section: at load, and when the section's last chat
    // goes (deleted, or moved to the other section by a new edit) or its first chat comes. A
    // view that follows the model's signals shows the same rows.
    void headersStandOnlyOverChats_data() {
        QTest::addColumn<QStringList>("recent");
        QTest::addColumn<QStringList>("older");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QStringList>("expected");
        // Empty text for rows that need no step or no chat.
        const QString none;
        QTest::newRow("recent chats only") << QStringList{"a"} << QStringList{} << none << none
                                           << QStringList{"# Last 30 days", "a"};
        QTest::newRow("older chats only")
            << QStringList{} << QStringList{"x"} << none << none << QStringList{"# Older", "x"};
        QTest::newRow("the last older chat deleted")
            << QStringList{"a"} << QStringList{"x"} << "delete"
            << "x" << QStringList{"# Last 30 days", "a"};
        QTest::newRow("the last recent chat deleted")
            << QStringList{"a"} << QStringList{"x"} << "delete"
            << "a" << QStringList{"# Older", "x"};
        // x, edited after launch, becomes newer than a (launch minus one day), so it tops "Last 30
        // days" and the emptied "Older" header goes.
        QTest::newRow("the last older chat edited now")
            << QStringList{"a"} << QStringList{"x"} << "edit"
            << "x" << QStringList{"# Last 30 days", "x", "a"};
        QTest::newRow("an older chat edited now, one left")
            << QStringList{"a"} << QStringList{"x", "y"} << "edit"
            << "x" << QStringList{"# Last 30 days", "x", "a", "# Older", "y"};
        QTest::newRow("the only chat, older, edited now")
            << QStringList{} << QStringList{"x"} << "edit"
            << "x" << QStringList{"# Last 30 days", "x"};
        // A created chat has no last edit, so it counts as changed at launch and lands under "Last
        // 30 days" with the "New Chat" title.
        QTest::newRow("a first chat") << QStringList{} << QStringList{} << "create" << none
                                      << QStringList{"# Last 30 days", "New Chat"};
        QTest::newRow("the only chat deleted") << QStringList{"a"} << QStringList{} << "delete"
                                               << "a" << QStringList{};
        // The only chat is not a favourite, so the favourites filter shows nothing; switching back
        // must rebuild the header and the row.
        QTest::newRow("favourites, then all again")
            << QStringList{"a"} << QStringList{} << "favourites"
            << "a" << QStringList{"# Last 30 days", "a"};
    }
    void headersStandOnlyOverChats() {
        QFETCH(QStringList, recent);
        QFETCH(QStringList, older);
        QFETCH(QString, step);
        QFETCH(QString, chat);
        QFETCH(QStringList, expected);
        QMap<QString, qint64> ids;
        // Recent chat i is dated launch minus 1+i days, so earlier names are newer: with "a" and
        // "b", a sits at −1 day and b at −2, and a is listed first.
        for (int i = 0; i < recent.size(); ++i)
            ids[recent[i]] = newChat(recent[i], launch.addDays(-1 - i));
        // Older chat i is dated 1+i days before the cut, so every one of them falls under "Older".
        for (int i = 0; i < older.size(); ++i)
            ids[older[i]] = newChat(older[i], thirtyDaysAgo.addDays(-1 - i));
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        // The tester checks the model's consistency on every signal it sends and fails the test
        // through QtTest on any breach.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Built after the load, so the mirror starts from the loaded rows and from then on learns
        // only from signals.
        const RowMirror view(model);
        if (step == QLatin1String("delete")) {
            // deleteChat takes a row, so the chat's id is mapped to its current row first.
            model.deleteChat(model.rowOf(ids[chat]));
        } else if (step == QLatin1String("edit")) {
            // An edit while the app runs dates the chat after the launch.
            setLastEdit(ids[chat], launch.addSecs(60));
        } else if (step == QLatin1String("create")) {
            m_store->createChat().waitForFinished();
        } else if (step == QLatin1String("favourites")) {
            model.setFilter(ChatListFilter::favourites);
            QCOMPARE(model.rowCount(), 0);
            model.setFilter(ChatListFilter::all);
        }
        // Store changes reach the model asynchronously, so the model's rows are polled. The mirror
        // is then compared once, because it updates inside the same signals.
        QTRY_COMPARE(rows(model), expected);
        QCOMPARE(view.rows(), expected);
    }

    // Four chats straddle the cut: one exactly at it, one a second before it, one never edited,
    // and one from yesterday.
    void datesCutAtThirtyDaysAgo() {
        newChat(QStringLiteral("exactly thirty days"), thirtyDaysAgo);
        newChat(QStringLiteral("a second earlier"), thirtyDaysAgo.addSecs(-1));
        newChat(QStringLiteral("never edited"), std::nullopt);
        newChat(QStringLiteral("yesterday"), launch.addDays(-1));
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        // A chat without a last edit counts as changed at launch: the newest.
        QCOMPARE(rows(model), (QStringList{"# Last 30 days", "never edited", "yesterday",
                                           "exactly thirty days", "# Older", "a second earlier"}));
        // Row 1 is "never edited": it sorts as if changed at launch, yet its last-edit role stays
        // empty rather than getting an invented date.
        QVERIFY(!model.index(1).data(ChatListModel::LastEditRole).toDateTime().isValid());
    }

    // Only a chat that never had a title reads "New Chat"; one renamed to nothing shows nothing.
    void emptyTitleIsNotNewChat() {
        // Created without saveTitle, so this chat never had a title. At two days back it sorts
        // below the chat renamed to "" one day back.
        const qint64 untitled = m_store->createChat().result();
        setLastEdit(untitled, launch.addDays(-2));
        newChat(QString(""), launch.addDays(-1));
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        QCOMPARE(rows(model), (QStringList{"# Last 30 days", "", "New Chat"}));
    }

    // The "all" view reads: header, plain (−1 day), new star (−2 days), then under "Older" old
    // star (−90 days). Row 2 is therefore new star.
    void favouritesViewHasNoHeadersAndOnlyFavourites() {
        newChat(QStringLiteral("plain"), launch.addDays(-1));
        newChat(QStringLiteral("old star"), launch.addDays(-90), true);
        newChat(QStringLiteral("new star"), launch.addDays(-2), true);
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        model.setFilter(ChatListFilter::favourites);
        // Favourites are ordered newest first and carry no section header.
        QCOMPARE(rows(model), (QStringList{"new star", "old star"}));
        // The favourites view shows no inline star, since every row there is a favourite.
        QVERIFY(!model.index(0).data(ChatListModel::ShowInlineStarRole).toBool());
        model.setFilter(ChatListFilter::all);
        QVERIFY(model.index(2).data(ChatListModel::ShowInlineStarRole).toBool());
        QVERIFY(model.index(2).data(ChatListModel::IsFavouriteRole).toBool());
    }

    // The filter is stored as JSON text, a quoted string. Anything unparseable, an unknown case,
    // an unquoted word or an absent value restores "all".
    void filterIsStoredAsJsonText_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<ChatListFilter>("restored");
        QTest::newRow("favourites")
            << QVariant(QStringLiteral("\"favourites\"")) << ChatListFilter::favourites;
        QTest::newRow("all") << QVariant(QStringLiteral("\"all\"")) << ChatListFilter::all;
        QTest::newRow("garbage") << QVariant(QStringLiteral("{fav")) << ChatListFilter::all;
        QTest::newRow("unknown case")
            << QVariant(QStringLiteral("\"starred\"")) << ChatListFilter::all;
        QTest::newRow("bare word") << QVariant(QStringLiteral("favourites")) << ChatListFilter::all;
        QTest::newRow("absent") << QVariant() << ChatListFilter::all;
    }
    void filterIsStoredAsJsonText() {
        QFETCH(QVariant, stored);
        // An invalid value stands for "absent": the key is left unset, since init cleared the
        // defaults.
        if (stored.isValid())
            UserDefaultsStore::open()->setValue(ChatListModel::filterKey, stored);
        ChatListModel model(m_store.get(), nullptr, dates);
        model.restoreFilter();
        QTEST(model.filter(), "restored");
    }

    // setFilter writes the choice at once, so a second model over the same defaults restores it.
    void filterChangeIsStored() {
        ChatListModel model(m_store.get(), nullptr, dates);
        model.setFilter(ChatListFilter::favourites);
        QCOMPARE(UserDefaultsStore::open()->value(ChatListModel::filterKey).toString(),
                 QStringLiteral("\"favourites\""));
        ChatListModel later(m_store.get(), nullptr, dates);
        later.restoreFilter();
        QCOMPARE(later.filter(), ChatListFilter::favourites);
    }

    // A list that goes away before the store answers (its window closed while loading) takes
    // no answer, and the next list loads as usual.
    void listGoneBeforeTheStoreAnswers() {
        // The store answers in queue order, so a job that blocks on the gate holds back the load
        // the model asks for in its constructor.
        newChat(QStringLiteral("a"), launch.addDays(-1));
        QSemaphore gate;
        // The store's worker blocks on the semaphore until gate.release(). The gate lives on the
        // stack, which works because held is waited on before the test returns.
        QFuture<int> held = m_store->enqueue([&gate](StoreConnection &) {
            gate.acquire();
            return 0;
        });
        {
            // The model is destroyed while its load is still queued behind the held job.
            ChatListModel gone(m_store.get(), nullptr, dates);
            QVERIFY(!gone.isLoaded());
        }
        QFuture<int> after = m_store->enqueue([](StoreConnection &) { return 0; });
        gate.release();
        held.waitForFinished();
        after.waitForFinished(); // the store answers in order: the gone list's answer is out
        // Delivers any queued answer meant for the destroyed list; it must reach nothing, and the
        // next list must load on its own.
        QCoreApplication::processEvents();
        ChatListModel next(m_store.get(), nullptr, dates);
        waitLoaded(next);
        QCOMPARE(next.chatCount(), 1);
    }

    // a is at −3 days and b at −2, so b leads and a rename alone leaves the order unchanged.
    void changesArriveOneRowAtATime() {
        const qint64 a = newChat(QStringLiteral("a"), launch.addDays(-3));
        const qint64 b = newChat(QStringLiteral("b"), launch.addDays(-2));
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

        m_store->saveTitle(a, QStringLiteral("renamed")).waitForFinished();
        QTRY_COMPARE(rows(model), (QStringList{"# Last 30 days", "b", "renamed"}));

        // A new edit moves the chat to the top of its section.
        setLastEdit(a, launch.addDays(-1));
        QTRY_COMPARE(rows(model), (QStringList{"# Last 30 days", "renamed", "b"}));

        // The new chat has no last edit and counts as launch, newer than "renamed" at −1 day, so
        // it lands at row 1, just under the header.
        const qint64 c = m_store->createChat().result();
        QTRY_COMPARE(model.rowOf(c), 1);
        QCOMPARE(model.index(1).data(ChatListModel::TitleRole).toString(),
                 QStringLiteral("New Chat"));
        m_store->deleteChat(b).waitForFinished();
        QTRY_COMPARE(model.rowOf(b), -1);
        QCOMPARE(model.chatCount(), 2);
        // No reset at all: every change came as row-level signals.
        QCOMPARE(resets.count(), 0);
        QVERIFY(inserted.count() >= 1);
    }

    // Selects a, then stars b.
    void favouriteToggleKeepsTheSelection() {
        const qint64 a = newChat(QStringLiteral("a"), launch.addDays(-2));
        const qint64 b = newChat(QStringLiteral("b"), launch.addDays(-1));
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        const ChatSelection selected{PersistentIdentifier{a}};
        model.setSelection(selected);
        QSignalSpy requested(&model, &ChatListModel::selectionRequested);
        model.toggleFavourite(model.rowOf(b));
        // The favourite shows in the model at once, without waiting for the store; the store write
        // is polled for separately below.
        QVERIFY(model.index(model.rowOf(b)).data(ChatListModel::IsFavouriteRole).toBool());
        QCOMPARE(requested.count(), 0);
        QCOMPARE(model.selection(), std::optional<ChatSelection>(selected));
        QVERIFY(model.index(model.rowOf(a)).data(ChatListModel::SelectedRole).toBool());
        // loadChat gives an optional chat, and the flag itself is optional; a missing flag counts
        // as not a favourite.
        QTRY_VERIFY(m_store->loadChat(b).result()->isFavourite.value_or(false));
        model.setFilter(ChatListFilter::favourites);
        QCOMPARE(rows(model), QStringList{"b"});
    }

    // A deletion clears the selection whichever chat is deleted, so the window shows no chat;
    // only a shown chat its window would lose something of stays, and only while another chat
    // is deleted.
    void deletingClearsTheSelection_data() {
        // The selected chat is a unless temporarySelected, which selects the empty ChatSelection.
        // shownKept is what the keep-shown callback answers, and cleared is the expected outcome.
        QTest::addColumn<bool>("deleteSelected");
        QTest::addColumn<bool>("temporarySelected");
        QTest::addColumn<bool>("shownKept");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("another chat") << false << false << false << true;
        QTest::newRow("the selected chat") << true << false << false << true;
        QTest::newRow("another, while the temporary chat is shown")
            << false << true << false << true;
        QTest::newRow("another, while the shown chat would be lost")
            << false << false << true << false;
        QTest::newRow("another, while the temporary chat would be lost")
            << false << true << true << false;
        QTest::newRow("the selected chat, though it would be lost")
            << true << false << true << true;
    }
    void deletingClearsTheSelection() {
        QFETCH(bool, deleteSelected);
        QFETCH(bool, temporarySelected);
        QFETCH(bool, shownKept);
        QFETCH(bool, cleared);
        const qint64 a = newChat(QStringLiteral("a"), launch.addDays(-2));
        const qint64 b = newChat(QStringLiteral("b"), launch.addDays(-1));
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        // The model asks this callback on a deletion; here it answers the row's shownKept.
        model.setKeepsShownChat([shownKept] { return shownKept; });
        const ChatSelection selection =
            temporarySelected ? ChatSelection{} : ChatSelection{PersistentIdentifier{a}};
        model.setSelection(selection);
        QSignalSpy requested(&model, &ChatListModel::selectionRequested);
        const qint64 doomed = deleteSelected ? a : b;
        model.deleteChat(model.rowOf(doomed));
        if (cleared) {
            QCOMPARE(requested.count(), 1);
            // The requested selection is an empty optional, meaning no chat.
            QVERIFY(!requested.first().first().value<std::optional<ChatSelection>>());
            QVERIFY(!model.selection());
        } else {
            QCOMPARE(requested.count(), 0);
            QCOMPARE(model.selection(), std::optional<ChatSelection>(selection));
        }
        // The row goes once the store's change comes back. drain then waits for the store's queued
        // work, after which loadChat finds nothing.
        QTRY_COMPARE(model.rowOf(doomed), -1);
        m_store->drain();
        QVERIFY(!m_store->loadChat(doomed).result());
    }

    void clickSelects() {
        const qint64 a = newChat(QStringLiteral("a"), launch.addDays(-2));
        ChatListModel model(m_store.get(), nullptr, dates);
        waitLoaded(model);
        QSignalSpy requested(&model, &ChatListModel::selectionRequested);
        // Row 0 is the "Last 30 days" header, so selecting it requests nothing.
        model.select(0); // a header: nothing
        QCOMPARE(requested.count(), 0);
        model.select(model.rowOf(a));
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().first().value<std::optional<ChatSelection>>(),
                 std::optional<ChatSelection>(ChatSelection{PersistentIdentifier{a}}));
        QVERIFY(model.index(model.rowOf(a)).data(ChatListModel::SelectedRole).toBool());
    }
};

// The list model needs no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_ChatListModel)
#include "tst_ChatListModel.moc"
