#include "support/TestMain.h"

#include "StoreFixture.h"
#include "core/chat/ChatConfig.h"
#include "store/StoredChatWriter.h"
#include "support/HeldSqlite.h"
#include "support/WithoutRootPowers.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

// The store itself: its file, its queues of writes and of reads, its life from open to close.
namespace {

// A store at `path` holding one chat of eight messages of a million characters each: a file of
// thousands of pages, closed again.
void keepEightMegabytesOfMessages(const QString &path) {
    ChatStore store;
    store.open(path);
    PersistantChat values;
    for (int i = 0; i < 8; ++i)
        values.sortedMessages.append(message(QStringLiteral("m%1").arg(i), QStringLiteral("user"),
                                             QString(1'000'000, QChar(u'a' + i)), i));
    result(store.keep(values));
}

int mode(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QByteArray sha256(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Every entry under `root`, links not followed: its name, type and mode, and what a link points
// to or a file holds.
QStringList entriesUnder(const QString &root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QString entry =
            QStringLiteral("%1 %2").arg(QDir(root).relativeFilePath(path)).arg(info.st_mode, 0, 8);
        if (S_ISLNK(info.st_mode))
            entry += QStringLiteral(" -> ") + QFileInfo(path).symLinkTarget();
        else if (S_ISREG(info.st_mode))
            entry += u' ' + QString::fromLatin1(sha256(path).toHex());
        entries.append(entry);
    }
    entries.sort();
    return entries;
}

// Overwrites the first 60 bytes of the cells of `table`'s root page in a closed store, keeping
// the page's header: the page still reads as a page of the tree, and only a look into its
// cells shows that the first one runs off the page's end.
void damageCells(const QString &path, const QString &table) {
    qint64 root = 0;
    const QString name = QStringLiteral("damage-reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(
            QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = '%1'").arg(table)));
        QVERIFY(query.next());
        root = query.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray header = file.read(100);
    const int pageSize = (quint8(header[16]) << 8) | quint8(header[17]);
    QVERIFY(file.seek((root - 1) * pageSize));
    const QByteArray page = file.read(pageSize);
    QCOMPARE(quint8(page[0]), quint8(0x0d)); // a leaf of a table's tree, with its cells
    QVERIFY((quint8(page[3]) << 8 | quint8(page[4])) > 0);
    const int cells = (quint8(page[5]) << 8) | quint8(page[6]);
    QVERIFY(cells + 60 <= pageSize); // within this page alone
    QVERIFY(file.seek((root - 1) * pageSize + cells));
    file.write(QByteArray(60, char(0xff)));
}

// A store at `path` holding one chat with one message of a few hundred characters, closed again:
// the message's cells sit in the root page of the messages' table, where damageCells() reaches
// them. The chat's id.
qint64 keepAChatOfOneMessage(const QString &path) {
    ChatStore store;
    store.open(path);
    const qint64 id = result(store.createChat());
    result(store.syncMessages(id,
                              {message(QStringLiteral("m1"), QStringLiteral("user"),
                                       QStringLiteral("Where to? ").repeated(30), 1)},
                              {}));
    return id;
}

// Whether this process holds a lock on the file at `path` (SQLite's locks are POSIX locks, listed
// by the kernel with the process that holds them and the file's inode).
bool lockedByThisProcess(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray inode = ':' + QByteArray::number(quint64(info.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: POSIX ADVISORY READ <pid> <major>:<minor>:<inode> <start> <end>"
        if (fields.size() >= 6 && fields[1] == "POSIX" && fields[4] == pid &&
            fields[5].endsWith(inode))
            return true;
    }
    return false;
}

// Makes a database of another program at `path`: a table of its own, its own schema version,
// the rollback journal SQLite uses unless asked otherwise.
void makeAnotherProgramsDatabase(const QString &path) {
    const QString name = QStringLiteral("another-program");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE notes(x)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO notes VALUES ('a note of theirs')")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=7")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("delete"));
    }
    QSqlDatabase::removeDatabase(name);
}

// Writes `statements` to the SQLite file `from` in write-ahead-log mode, its log never folded in
// meanwhile, and copies the file and its log to `to` while the connection is still open, as a
// copy of the folder would take them: the copy's log holds what was written, its file not yet.
void copyWithItsLog(const QString &from, const QString &to, const QStringList &statements) {
    const QString name = QStringLiteral("writer-with-a-log");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(from);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
        for (const QString &statement : statements)
            QVERIFY2(query.exec(statement), qPrintable(statement));
        QVERIFY(QFileInfo(from + QStringLiteral("-wal")).size() > 0);
        QVERIFY(QFile::copy(from, to));
        QVERIFY(QFile::copy(from + QStringLiteral("-wal"), to + QStringLiteral("-wal")));
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

class tst_ChatStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        HeldSqlite::install();
    }
    // A hold of the check that a failed test left unreached holds no later test's check.
    void cleanup() { HeldSqlite::letCheckGo(); }

    void openMakesAPrivateWalFileWithTheSchema() {
        StoreFixture f;
        result(f.store().createChat());
        QCOMPARE(mode(f.path() + QStringLiteral("-wal")), 0600); // chats pass through it too
        f.close();
        QCOMPARE(mode(f.path()), 0600);
        QCOMPARE(mode(QFileInfo(f.path()).absolutePath()), 0700);
        QCOMPARE(f.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(f.scalar(QStringLiteral("PRAGMA user_version")).toInt(),
                 StoreConnection::schemaVersion);
        f.reopen(); // a second launch sees the chats saved before, and keeps the schema
        QCOMPARE(result(f.store().chatCount()), 1);
        f.close();
        QCOMPARE(f.scalar(QStringLiteral("PRAGMA user_version")).toInt(),
                 StoreConnection::schemaVersion);
    }

    // A file it cannot read whole is refused, and is left as it was: one that is no store, one
    // of a later Tavrin (both refused by the open), one whose first page is sound and whose
    // second is damaged, one with damage in a page's cells (both refused by the check that
    // follows the open; the damage would otherwise show as chats missing and changes refused).
    // Writes asked for meanwhile wait for the check, and are refused with the file.
    void openFailsWithTheReason_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("damagedPage");
        QTest::addColumn<bool>("damagedCells");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("foundByTheCheck");
        QTest::newRow("not a database")
            << QByteArray(4096, 'x') << 0 << false << QStringLiteral("file is not a database")
            << true << false;
        QTest::newRow("newer schema")
            << QByteArray() << 0 << false << QStringLiteral("schema version 9") << false << false;
        QTest::newRow("a damaged inner page")
            << QByteArray() << 2 << false << QStringLiteral("database disk image is malformed")
            << true << true;
        QTest::newRow("damaged cells of a table's page")
            << QByteArray() << 0 << true << QStringLiteral("database disk image is malformed")
            << true << true;
    }
    void openFailsWithTheReason() {
        QFETCH(QByteArray, content);
        QFETCH(int, damagedPage);
        QFETCH(bool, damagedCells);
        QFETCH(QString, reason);
        QFETCH(bool, damaged);
        QFETCH(bool, foundByTheCheck);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        qint64 id = 0;
        if (content.isEmpty()) {
            ChatStore store;
            store.open(path);
            id = result(store.createChat());
            result(store.saveTitle(id, QStringLiteral("Trip")));
            if (damagedCells)
                result(store.syncMessages(id,
                                          {message(QStringLiteral("m1"), QStringLiteral("user"),
                                                   QStringLiteral("Where to? ").repeated(30), 1)},
                                          {}));
            else if (!damagedPage)
                store.enqueue([](StoreConnection &c) { c.run("PRAGMA user_version=9"); })
                    .waitForFinished();
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        if (damagedPage)
            damagePage(path, damagedPage);
        if (damagedCells)
            damageCells(path, QStringLiteral("messages"));
        const QByteArray before = sha256(path);
        const auto saysWhy = [&](const StoreError &error) {
            QVERIFY2(error.text().contains(reason), qPrintable(error.text()));
            QCOMPARE(error.damaged(), damaged);
        };
        ChatStore store;
        try {
            store.open(path);
            QVERIFY2(foundByTheCheck, "opened a store it cannot read");
        } catch (const StoreError &error) {
            QVERIFY2(!foundByTheCheck, qPrintable(error.text()));
            saysWhy(error);
        }
        if (foundByTheCheck) {
            QSignalSpy failed(&store, &ChatStore::operationFailed);
            QSignalSpy damage(&store, &ChatStore::damageFound);
            // Asked for at once, before the check could end: a new chat, a title, a change of
            // a chat that nobody awaits.
            QFuture<qint64> made = store.createChat();
            QFuture<void> titled = store.saveTitle(id, QStringLiteral("Rome"));
            store.enqueueChange(std::make_shared<const std::atomic<qint64>>(id),
                                [](StoreConnection &c, qint64 chatId) {
                                    StoredChatWriter(c).saveFavourite(chatId, true);
                                });
            try {
                store.checked().waitForFinished();
                QFAIL("the check passed a store it cannot read");
            } catch (const StoreError &error) {
                saysWhy(error);
            }
            QVERIFY_THROWS_EXCEPTION(StoreError, result(made));
            QVERIFY_THROWS_EXCEPTION(StoreError, result(titled));
            store.drain();
            QCOMPARE(store.unsaved().changes, 0); // refused, not kept to be tried again
            // The refusal is told once, by the check, not again for each write it refused.
            QCoreApplication::processEvents();
            QCOMPARE(failed.count() + damage.count(), 0);
        } else {
            QVERIFY(!store.isOpen());
            QVERIFY_THROWS_EXCEPTION(StoreError, store.checked().waitForFinished());
            QVERIFY_THROWS_EXCEPTION(StoreError, result(store.chatCount()));
        }
        store.close();
        QCOMPARE(sha256(path), before);
    }

    // The open reads the file's header and schema, not the whole file: a start costs the same
    // with a year of chats and their images. The whole file is read by the check, beside it.
    void theOpenReadsLittleOfALargeFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        keepEightMegabytesOfMessages(path);
        QVERIFY(QFileInfo(path).size() > 8'000'000);
        ChatStore store;
        store.open(path);
        // On the store's thread, which made the open: what it has read since it started.
        const qint64 read = result(store.enqueueRead([](StoreConnection &) {
            QFile io(QStringLiteral("/proc/thread-self/io"));
            if (!io.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : io.readAll().split('\n'))
                if (line.startsWith("rchar:"))
                    return line.mid(6).trimmed().toLongLong();
            return qint64(-1);
        }));
        QVERIFY2(read >= 0 && read < 1'000'000, qPrintable(QString::number(read)));
        store.checked().waitForFinished();
        QCOMPARE(result(store.chatCount()), 1);
    }

    // The app's open leaves the check for after its first window: until the app starts it, the
    // store reads without it; the app's start, or a write that comes first, starts it, and the
    // write goes in once it has passed.
    void theCheckLeftForLaterStartsWhenAskedOrWithAWrite_data() {
        QTest::addColumn<bool>("byAWrite");
        QTest::newRow("the app starts it") << false;
        QTest::newRow("a write comes first") << true;
    }
    void theCheckLeftForLaterStartsWhenAskedOrWithAWrite() {
        QFETCH(bool, byAWrite);
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        f.close();
        ChatStore store;
        store.open(f.path(), StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        QCOMPARE(result(store.chatCount()), 1);
        QVERIFY(!store.checked().isFinished());
        if (byAWrite)
            result(store.saveTitle(id, QStringLiteral("Trip")));
        else
            store.startCheck();
        store.checked().waitForFinished();
        QCOMPARE(result(store.chatListEntry(id))->title,
                 byAWrite ? std::optional<QString>("Trip") : std::nullopt);
    }

    // A write asked for before the check of the file has passed waits for it, and starts it if
    // the app has not yet. Where the check finds damage in what the write does not touch (the
    // cells of the messages' table; the write goes to the chats'), the write is refused with the
    // file, and the file stays byte for byte as it was; where the file is sound, the check is
    // over by the time the write is.
    void aWriteWaitsForTheCheck_data() {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("damaged");
        for (const char *write : {"a new chat", "a title", "a kept chat", "a change nobody awaits"})
            for (const bool damaged : {false, true})
                QTest::addRow("%s, %s file", write, damaged ? "damaged" : "sound")
                    << QString::fromLatin1(write) << damaged;
    }
    void aWriteWaitsForTheCheck() {
        QFETCH(QString, write);
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        const qint64 id = keepAChatOfOneMessage(path);
        if (damaged)
            damageCells(path, QStringLiteral("messages"));
        const QByteArray before = sha256(path);
        ChatStore store;
        store.open(path, StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        QFuture<void> written;
        if (write == u"a new chat") {
            written = QFuture<void>(store.createChat());
        } else if (write == u"a title") {
            written = store.saveTitle(id, QStringLiteral("Rome"));
        } else if (write == u"a kept chat") {
            PersistantChat values;
            values.title = QStringLiteral("Kept");
            written = QFuture<void>(store.keep(values));
        } else {
            store.enqueueChange(std::make_shared<const std::atomic<qint64>>(id),
                                [](StoreConnection &c, qint64 chatId) {
                                    StoredChatWriter(c).saveFavourite(chatId, true);
                                });
            written = store.flush();
        }
        bool refused = false;
        try {
            written.waitForFinished();
        } catch (const StoreError &error) {
            refused = true;
            QVERIFY2(error.damaged(), qPrintable(error.text()));
        }
        QVERIFY(store.checked().isFinished());
        if (!damaged) {
            QVERIFY(!refused);
            store.checked().waitForFinished();
            const QList<ChatListEntry> chats = result(store.chatList());
            QCOMPARE(chats.size(), write == u"a new chat" || write == u"a kept chat" ? 2 : 1);
            const std::optional<ChatListEntry> entry = result(store.chatListEntry(id));
            QCOMPARE(entry->title, write == u"a title"
                                       ? std::optional<QString>(QStringLiteral("Rome"))
                                       : std::nullopt);
            QCOMPARE(entry->isFavourite, write == u"a change nobody awaits");
            return;
        }
        QCOMPARE(refused, write != u"a change nobody awaits");
        QVERIFY_THROWS_EXCEPTION(StoreError, store.checked().waitForFinished());
        QCOMPARE(store.unsaved().changes, 0);
        store.close();
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(sha256(path), before);
    }

    // A close with nothing to write does not read the whole file first: a check that has not
    // started never does, and the check ends without refusing the file, to which nothing is
    // written after. (One that runs is stopped where it is.)
    void aCloseWithNothingToWriteStartsNoCheck() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        keepAChatOfOneMessage(path);
        damageCells(path, QStringLiteral("messages"));
        const QByteArray before = sha256(path);
        ChatStore store;
        store.open(path, StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        QCOMPARE(result(store.chatCount()), 1);
        store.close();
        QVERIFY(store.checked().isFinished());
        try {
            store.checked().waitForFinished();
        } catch (const StoreError &error) {
            QFAIL(qPrintable(QStringLiteral("the close ran the check: ") + error.text()));
        }
        QCOMPARE(sha256(path), before);
    }

    // A close stops the check where it is: held inside one of its reads deep in a file of
    // thousands of pages, the check is let go by the close's stop alone and reads next to
    // nothing after it. Stopped so, it has found nothing: the file is not refused, nor said to
    // be damaged, and the next start finds it sound.
    void theCloseStopsACheckInsideItsRead() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        keepEightMegabytesOfMessages(path);
        const qint64 pages = QFileInfo(path).size() / 4096;
        QVERIFY(pages > 1000);
        ChatStore store;
        store.open(path, StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        QSignalSpy damage(&store, &ChatStore::damageFound);
        HeldSqlite::holdCheckAtRead(int(pages / 4));
        store.startCheck();
        QVERIFY(HeldSqlite::waitUntilCheckHeld());
        store.close();
        QVERIFY2(HeldSqlite::checkReadsSinceLetGo() < pages / 10,
                 qPrintable(QString::number(HeldSqlite::checkReadsSinceLetGo())));
        QVERIFY(HeldSqlite::checkLetGoByAStop());
        QVERIFY(store.checked().isFinished());
        try {
            store.checked().waitForFinished();
        } catch (const StoreError &error) {
            QFAIL(qPrintable(QStringLiteral("a stopped check refused the file: ") + error.text()));
        }
        QCoreApplication::processEvents();
        QCOMPARE(failed.count() + damage.count(), 0);
        ChatStore again;
        again.open(path);
        again.checked().waitForFinished();
        QCOMPARE(result(again.chatCount()), 1);
    }

    // A close while the check of the file runs waits for it no longer than for another
    // program's lock (the check of a large file read from disk takes a minute or more). The
    // store's own housekeeping, which waits for no lock, waits for no check either: it is left
    // undone at once, as a lock would leave it. A change of the user's is written if the check
    // ends within that wait, and named among what is lost if not, the reason saying what
    // happened; so is a write asked for before the close that was waiting for the check when
    // the close began: the close's start wakes it.
    void aClosingStoreWaitsForTheCheckAsForALock_data() {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("checkEnds");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("housekeeping") << "housekeeping" << false << "dropped";
        QTest::newRow("an empty chat's clean-up") << "clean-up" << false << "dropped";
        QTest::newRow("a change, the check runs on") << "change" << false << "named";
        QTest::newRow("a change, the check ends") << "change" << true << "written";
        QTest::newRow("a write awaited, the check runs on") << "awaited" << false << "named";
        QTest::newRow("a write awaited, the check ends") << "awaited" << true << "written";
    }
    void aClosingStoreWaitsForTheCheckAsForALock() {
        QFETCH(QString, write);
        QFETCH(bool, checkEnds);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        qint64 id = 0;
        qint64 emptyId = 0;
        {
            ChatStore store;
            store.open(path);
            id = result(store.createChat());
            result(store.syncMessages(
                id,
                {message(QStringLiteral("m1"), QStringLiteral("user"), QString(400'000, u'w'), 1)},
                {}));
            emptyId = result(store.createChat());
        }
        // A check that ends at once waits out no lock wait: the first rows show the wait's end.
        const int busyWaitMs = checkEnds ? 60'000 : 300;
        ChatStore store;
        store.open(path, busyWaitMs, ChatStore::CheckStart::later);
        HeldSqlite::holdCheckAtRead(20);
        // A write of the user's starts the check itself, under the lock its wait for the check
        // lets go of: once the check reads, the write is waiting for it, before the close.
        // Housekeeping waits for nothing: the app's start starts the check.
        const bool waits = write == u"change" || write == u"awaited";
        if (!waits) {
            store.startCheck();
            QVERIFY(HeldSqlite::waitUntilCheckHeld());
        }
        const auto chatRef = std::make_shared<const std::atomic<qint64>>(id);
        const auto title = [](StoreConnection &c, qint64 chatId) {
            StoredChatWriter(c).saveTitle(chatId, QStringLiteral("Rome"));
        };
        QFuture<void> awaited;
        QFuture<bool> cleaned;
        if (write == u"housekeeping")
            store.enqueueChange(chatRef, title, QStringLiteral("title"),
                                ChatStore::ChangeOf::housekeeping);
        else if (write == u"clean-up")
            cleaned = store.deleteIfEmpty(emptyId);
        else if (write == u"change")
            store.enqueueChange(chatRef, title, QStringLiteral("title"));
        else
            awaited = store.saveTitle(id, QStringLiteral("Rome"));
        if (waits)
            QVERIFY(HeldSqlite::waitUntilCheckHeld());
        QFuture<void> closed = store.closeFile();
        if (checkEnds)
            HeldSqlite::letCheckGo();
        // The close that does not wait for the check stops it: nothing else lets it go.
        QTRY_VERIFY_WITH_TIMEOUT(closed.isFinished(), 20'000);
        QCOMPARE(HeldSqlite::checkLetGoByAStop(), !checkEnds);
        const ChatStore::Unsaved unsaved = store.unsaved();
        QCOMPARE(unsaved.changes, outcome == u"named" && write == u"change" ? 1 : 0);
        if (unsaved.changes > 0) {
            QCOMPARE(unsaved.chatIds, QList<qint64>{id});
            QCOMPARE(unsaved.reason, QStringLiteral("Could not begin a transaction: the chat store "
                                                    "was still being checked after the start"));
        }
        if (awaited.isValid()) {
            try {
                awaited.waitForFinished();
                QCOMPARE(outcome, QStringLiteral("written"));
            } catch (const StoreError &error) {
                QCOMPARE(outcome, QStringLiteral("named"));
                QVERIFY2(error.fileRefusedWrite(), qPrintable(error.text()));
            }
        }
        if (cleaned.isValid())
            QVERIFY_THROWS_EXCEPTION(StoreError, cleaned.waitForFinished());
        store.close();
        ChatStore reopened;
        reopened.open(path);
        QCOMPARE(result(reopened.chatListEntry(id))->title,
                 outcome == u"written" ? std::optional<QString>(QStringLiteral("Rome"))
                                       : std::nullopt);
        QCOMPARE(result(reopened.chatCount()), 2);
    }

    // Housekeeping (the clean-up of an empty chat left behind) waits for no check, as it waits
    // for no lock, also while the store is not closing: it is left undone at once, without a
    // word, while the check reads on, and the empty chat stays.
    void housekeepingDoesNotWaitForTheCheck() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        qint64 emptyId = 0;
        {
            ChatStore store;
            store.open(path);
            emptyId = result(store.createChat());
        }
        ChatStore store;
        store.open(path, StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        HeldSqlite::holdCheckAtRead(2);
        store.startCheck();
        QVERIFY(HeldSqlite::waitUntilCheckHeld());
        QFuture<bool> cleaned = store.deleteIfEmpty(emptyId);
        QTRY_VERIFY_WITH_TIMEOUT(cleaned.isFinished(), 20'000);
        try {
            cleaned.waitForFinished();
            QFAIL("the clean-up was made before the check had passed");
        } catch (const StoreError &error) {
            QVERIFY2(error.fileRefusedWrite(), qPrintable(error.text()));
        }
        QVERIFY(!store.checked().isFinished());
        HeldSqlite::letCheckGo();
        store.checked().waitForFinished();
        QCOMPARE(result(store.chatCount()), 1);
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
    }

    // The store's open makes its folder and file private to the user: others lose what they
    // may do with them, and the user gains nothing: a folder or file made read-only stays so.
    // A file the open refuses keeps its mode (in a folder that takes no new file, SQLite cannot
    // make the index of the write-ahead log it reads a store through). Run as a user, whose
    // modes hold for their own files and folders.
    void theOpenTakesAccessFromOthersOnly_data() {
        QTest::addColumn<int>("folderBefore");
        QTest::addColumn<int>("fileBefore");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("folderAfter");
        QTest::addColumn<int>("fileAfter");
        QTest::newRow("shared with others") << 0755 << 0644 << true << 0700 << 0600;
        QTest::newRow("a read-only folder") << 0555 << 0644 << false << 0500 << 0644;
        QTest::newRow("a read-only file") << 0750 << 0444 << true << 0700 << 0400;
        QTest::newRow("a folder only its owner reads") << 0500 << 0400 << false << 0500 << 0400;
    }
    void theOpenTakesAccessFromOthersOnly() {
        QFETCH(int, folderBefore);
        QFETCH(int, fileBefore);
        QFETCH(bool, opens);
        QFETCH(int, folderAfter);
        QFETCH(int, fileAfter);
        TAVRIN_RUN_WITHOUT_ROOT_POWERS();
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Tavrin"));
        const QString path = QDir(folder).filePath(QStringLiteral("tavrin_database.store"));
        {
            ChatStore made;
            made.open(path);
        }
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(fileBefore)) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderBefore)) == 0);
        const auto writable =
            qScopeGuard([&folder] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
        {
            ChatStore store;
            try {
                store.open(path);
            } catch (const StoreError &) {
            }
            QCOMPARE(store.isOpen(), opens);
            // The files SQLite made beside the store while it opened are as private as the store.
            if (opens) {
                QCOMPARE(mode(path + QStringLiteral("-wal")), fileAfter);
                QCOMPARE(mode(path + QStringLiteral("-shm")), fileAfter);
            }
        }
        QCOMPARE(mode(folder), folderAfter);
        QCOMPARE(mode(path), fileAfter);
    }

    // What stands at the store's path and is no store is refused, and neither it nor what it
    // points to, inside the data folder or elsewhere, changes in any way: its mode, its contents,
    // nothing made beside it or through it.
    void whatIsNoStoreAtItsPathIsLeftAsItWas_data() {
        QTest::addColumn<QString>("standing"); // what stands at the store's path
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a link to a file elsewhere") << "link to file";
        QTest::newRow("a link to a folder elsewhere") << "link to folder";
        QTest::newRow("a file that is no database") << "file";
        QTest::newRow("a link to nothing") << "link to nothing";
        QTest::newRow("another program's database") << "database";
        QTest::newRow("a link to another program's database") << "link to database";
    }
    void whatIsNoStoreAtItsPathIsLeftAsItWas() {
        QFETCH(QString, standing);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Tavrin"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        const QString path = QDir(folder).filePath(QStringLiteral("tavrin_database.store"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere + QStringLiteral("/papers")));
        const auto write = [](const QString &file, int mode) {
            QFile text(file);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("notes of the user's\n");
            text.close();
            QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        };
        const auto setMode = [](const QString &entry, int mode) {
            QVERIFY(::chmod(QFile::encodeName(entry).constData(), mode_t(mode)) == 0);
        };
        setMode(folder, 0700);
        write(elsewhere + QStringLiteral("/notes.txt"), 0664);
        write(elsewhere + QStringLiteral("/papers/letter.txt"), 0644);
        setMode(elsewhere + QStringLiteral("/papers"), 0755);
        if (standing == u"folder") {
            QVERIFY(QDir().mkpath(path));
            write(path + QStringLiteral("/inside.txt"), 0644);
            setMode(path, 0755);
        } else if (standing == u"file") {
            write(path, 0644);
        } else if (standing == u"database") {
            makeAnotherProgramsDatabase(path);
            setMode(path, 0644);
        } else {
            if (standing == u"link to database") {
                makeAnotherProgramsDatabase(elsewhere + QStringLiteral("/theirs.db"));
                setMode(elsewhere + QStringLiteral("/theirs.db"), 0644);
            }
            const QString target = standing == u"link to file"       ? QStringLiteral("notes.txt")
                                   : standing == u"link to folder"   ? QStringLiteral("papers")
                                   : standing == u"link to database" ? QStringLiteral("theirs.db")
                                                                     : QStringLiteral("gone");
            QVERIFY(QFile::link(QStringLiteral("../elsewhere/") + target, path));
        }
        const QStringList before = entriesUnder(dir.path());

        ChatStore store;
        QVERIFY_THROWS_EXCEPTION(StoreError, store.open(path));
        QVERIFY(!store.isOpen());
        QCOMPARE(entriesUnder(dir.path()), before);
    }

    // A file Tavrin refuses, with the log another program (or a later Tavrin, or a crash) left
    // beside it, stays byte for byte as it was: the log is neither folded into the file nor
    // deleted, whatever refuses it: the open (another program's file, a later Tavrin's store,
    // also through a link to another folder) or the check that follows it (a store damaged in
    // what the log does not hold). Refused by the open, nothing is made beside it either; the
    // check reads through SQLite's index of the log, which is made if missing. A store its check
    // refuses that had no log is left with none.
    void aRefusedFileAndItsLogAreLeftAsTheyWere_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("another program's file, open to others") << "theirs" << 0644 << false;
        QTest::newRow("another program's file, private") << "theirs" << 0600 << false;
        QTest::newRow("another program's file through a link") << "theirs" << 0644 << true;
        QTest::newRow("a later Tavrin's store") << "later" << 0644 << false;
        QTest::newRow("a damaged store, refused by its check") << "damaged" << 0600 << false;
        QTest::newRow("a damaged store without a log") << "damaged, no log" << 0600 << false;
    }
    void aRefusedFileAndItsLogAreLeftAsTheyWere() {
        QFETCH(QString, file);
        QFETCH(int, fileMode);
        QFETCH(bool, throughALink);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Tavrin"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        const QString path = QDir(folder).filePath(QStringLiteral("tavrin_database.store"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        const QString source = dir.filePath(QStringLiteral("source/o.db"));
        QVERIFY(QDir().mkpath(QFileInfo(source).absolutePath()));
        const QString placed = throughALink ? elsewhere + QStringLiteral("/o.db") : path;
        if (file == u"theirs") {
            copyWithItsLog(source, placed,
                           {QStringLiteral("CREATE TABLE notes(x)"),
                            QStringLiteral("INSERT INTO notes VALUES ('one'), ('two')"),
                            QStringLiteral("PRAGMA user_version=7")});
        } else {
            keepAChatOfOneMessage(source);
            // The damage is in the file, in a page the log does not hold.
            if (file.startsWith(u"damaged"))
                damageCells(source, QStringLiteral("messages"));
            if (file.endsWith(u"no log"))
                QVERIFY(QFile::copy(source, placed));
            else
                copyWithItsLog(source, placed,
                               {file == u"later"
                                    ? QStringLiteral("PRAGMA user_version=2")
                                    : QStringLiteral("UPDATE chats SET title = 'Trip'")});
        }
        for (const QString &copied : {placed, placed + QStringLiteral("-wal")})
            if (QFile::exists(copied))
                QVERIFY(::chmod(QFile::encodeName(copied).constData(), mode_t(fileMode)) == 0);
        if (throughALink)
            QVERIFY(QFile::link(QStringLiteral("../elsewhere/o.db"), path));
        QVERIFY(QDir(dir.filePath(QStringLiteral("source"))).removeRecursively());
        const auto withoutTheIndex = [](QStringList entries) {
            entries.removeIf([](const QString &entry) { return entry.contains(u"-shm "); });
            return entries;
        };
        const QStringList before = entriesUnder(dir.path());
        QVERIFY(!before.join(u'\n').contains(QStringLiteral("-shm")));

        ChatStore store;
        if (file.startsWith(u"damaged")) {
            store.open(path);
            QVERIFY_THROWS_EXCEPTION(StoreError, store.checked().waitForFinished());
            store.close();
            const QStringList after = entriesUnder(dir.path());
            QCOMPARE(file.endsWith(u"no log") ? after : withoutTheIndex(after), before);
            return;
        }
        try {
            store.open(path);
            QFAIL("opened a file of another schema");
        } catch (const StoreError &error) {
            QVERIFY2(error.text().contains(QStringLiteral("this Tavrin reads version 1")),
                     qPrintable(error.text()));
        }
        QCOMPARE(entriesUnder(dir.path()), before);
    }

    // A link in the data folder's place or in the store file's place, to a folder or a store
    // elsewhere, is used as it is: the store opens through it, and what it points to keeps the
    // mode the user gave it. Only a store file standing in the folder itself loses what others
    // may do.
    void aLinkIsUsedButWhatItPointsToKeepsItsMode_data() {
        QTest::addColumn<bool>("folderIsALink");
        QTest::addColumn<int>("storeAfter");
        QTest::newRow("the data folder a link") << true << 0600;
        QTest::newRow("the store file a link") << false << 0644;
    }
    void aLinkIsUsedButWhatItPointsToKeepsItsMode() {
        QFETCH(bool, folderIsALink);
        QFETCH(int, storeAfter);
        QTemporaryDir dir;
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        const QString stored = elsewhere + QStringLiteral("/tavrin_database.store");
        {
            ChatStore made;
            made.open(stored);
            result(made.createChat());
        }
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(stored).constData(), 0644) == 0);
        const QString folder = dir.filePath(QStringLiteral("Tavrin"));
        if (folderIsALink) {
            QVERIFY(QFile::link(elsewhere, folder));
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(stored, folder + QStringLiteral("/tavrin_database.store")));
        }
        {
            ChatStore store;
            store.open(folder + QStringLiteral("/tavrin_database.store"));
            QCOMPARE(result(store.chatCount()), 1);
        }
        QCOMPARE(mode(elsewhere), 0755);
        QCOMPARE(mode(stored), storeAfter);
    }

    // SQLite's locks on the store are held for as long as it is open, on the store and on the
    // index of its log, whatever the open had to do to the file, also while another store of the
    // process has the same file open: another program that reads the store and ends (a backup, a
    // look with the sqlite3 tool) does not take itself for the last user, fold the log in and
    // delete it under the store; what is changed after its read is in the file after the close.
    // Another program is another process: SQLite's locks between connections of one process are
    // its own, and the kernel's are what the other one sees.
    void anotherProgramsReadLeavesTheStoreItsLocks_data() {
        QTest::addColumn<bool>("madeBefore");
        QTest::addColumn<int>("modeBefore");
        QTest::addColumn<bool>("alongside"); // another store of the process has the file open
        QTest::newRow("a new store") << false << 0 << false;
        QTest::newRow("a store opened again") << true << 0600 << false;
        QTest::newRow("a store others could read") << true << 0644 << false;
        QTest::newRow("others could read it, another store open on it") << true << 0644 << true;
    }
    void anotherProgramsReadLeavesTheStoreItsLocks() {
        if (const QString reading = qEnvironmentVariable("TAVRIN_STORE_READER");
            !reading.isEmpty()) {
            // The other program: it opens the file as it would to write, reads and ends.
            const QString name = QStringLiteral("another-program");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(reading);
                QVERIFY(db.open());
                QSqlQuery query(db);
                QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM chats")));
                QVERIFY(query.next());
                std::printf("chats: %lld\n", query.value(0).toLongLong());
                std::fflush(stdout);
            }
            QSqlDatabase::removeDatabase(name);
            return;
        }
        QFETCH(bool, madeBefore);
        QFETCH(int, modeBefore);
        QFETCH(bool, alongside);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        std::unique_ptr<ChatStore> other;
        if (madeBefore) {
            {
                ChatStore made;
                made.open(path);
                result(made.createChat());
            }
            if (alongside) {
                other = std::make_unique<ChatStore>();
                other->open(path);
                QCOMPARE(result(other->chatCount()), 1);
            }
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(modeBefore)) == 0);
        }
        const int before = madeBefore ? 1 : 0;
        ChatStore store;
        store.open(path);
        const qint64 first = result(store.createChat());
        QCOMPARE(result(store.chatCount()), before + 1); // the reads' own connection is open too
        QVERIFY(lockedByThisProcess(path));
        QVERIFY(lockedByThisProcess(path + QStringLiteral("-shm")));

        QProcess reader;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIN_STORE_READER"), path);
        reader.setProcessEnvironment(environment);
        reader.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("anotherProgramsReadLeavesTheStoreItsLocks:") +
                      QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY(reader.waitForFinished(60000));
        const QByteArray said = reader.readAllStandardOutput();
        QVERIFY2(reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0,
                 said.constData());
        QVERIFY2(said.contains("chats: " + QByteArray::number(before + 1)), said.constData());
        QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
        QVERIFY(lockedByThisProcess(path));

        const qint64 second = result(store.createChat());
        result(store.saveTitle(first, QStringLiteral("Read by a backup")));
        QCOMPARE(result(store.chatCount()), before + 2);
        store.close();
        other.reset();
        ChatStore reopened;
        reopened.open(path);
        QCOMPARE(result(reopened.chatCount()), before + 2);
        QVERIFY(result(reopened.chatListEntry(second)));
        QCOMPARE(result(reopened.chatListEntry(first))->title,
                 std::optional<QString>("Read by a backup"));
    }

    // After a close the store file alone holds every change made through any of its
    // connections, and no log is left beside it: a copy of the file alone (what a backup of the
    // data folder's store takes) opens with every chat.
    void afterACloseTheFileAloneHoldsEveryChange_data() {
        QTest::addColumn<bool>("openedAgain");
        QTest::newRow("a new store") << false;
        QTest::newRow("a store opened again, its check run") << true;
    }
    void afterACloseTheFileAloneHoldsEveryChange() {
        QFETCH(bool, openedAgain);
        StoreFixture f;
        const qint64 first = result(f.store().createChat());
        if (openedAgain) {
            f.reopen();
            f.store().checked().waitForFinished();
        }
        result(f.store().saveTitle(first, QStringLiteral("Trip")));
        const qint64 second = result(f.store().createChat());
        // Read aside, on the reads' own connection, which stays open until the store closes.
        QCOMPARE(result(f.store().chatCount()), 2);
        QCOMPARE(result(f.store().chatListEntry(first))->title, std::optional<QString>("Trip"));
        f.close();
        QVERIFY(!QFile::exists(f.path() + QStringLiteral("-wal")));

        QTemporaryDir elsewhere;
        const QString copy = elsewhere.filePath(QStringLiteral("tavrin_database.store"));
        QVERIFY(QFile::copy(f.path(), copy));
        ChatStore store;
        store.open(copy);
        QCOMPARE(result(store.chatCount()), 2);
        QCOMPARE(result(store.chatListEntry(first))->title, std::optional<QString>("Trip"));
        QVERIFY(result(store.chatListEntry(second)));
    }

    // Damage that comes after the opening (a disk failing while Tavrin runs) is met by a read
    // later: it is told as damage of the file, not as a change that failed. While Tavrin runs,
    // what the damaged part does not hold is still saved; once the app quits (it asks the store
    // to stop writing on damage), nothing more is written: a later write is refused, and the file
    // and its log stay as the damage found them, the log not folded in as the store closes.
    void damageMetWhileRunningIsToldAsDamage_data() {
        QTest::addColumn<bool>("quitting");
        QTest::newRow("while Tavrin runs") << false;
        QTest::newRow("once the app quits") << true;
    }
    void damageMetWhileRunningIsToldAsDamage() {
        QFETCH(bool, quitting);
        StoreFixture f;
        PersistantChat values;
        values.title = QStringLiteral("Long");
        values.sortedMessages.append(
            message(QStringLiteral("m1"), QStringLiteral("assistant"), QString(20000, u'x'), 1));
        const qint64 id = result(f.store().keep(values));
        f.close();
        f.reopen();
        f.store().checked().waitForFinished(); // the open's check found the file sound
        result(f.store().saveTitle(id, QStringLiteral("Longer"))); // in the log, not the file
        // The page before the last: an overflow page of the message, whose link to the next one
        // (the last page) now points past the file. The pages the opening read are let go of,
        // so that the read goes to the disk.
        damagePage(f.path(), -2);
        result(f.store().enqueue([](StoreConnection &c) { c.run("PRAGMA shrink_memory"); }));
        const QString log = f.path() + QStringLiteral("-wal");
        const QByteArray fileBefore = sha256(f.path());
        const QByteArray logBefore = sha256(log);
        QVERIFY(!logBefore.isEmpty());
        if (quitting)
            f.store().stopWritingOnDamage();
        QSignalSpy damaged(&f.store(), &ChatStore::damageFound);
        QSignalSpy failed(&f.store(), &ChatStore::operationFailed);
        QCOMPARE(result(f.store().chatCount()), 1); // the rest reads as before
        QVERIFY_THROWS_EXCEPTION(StoreError, result(f.store().loadChat(id)));
        QTRY_COMPARE(damaged.count(), 1);
        QCOMPARE(damaged[0][0].toString(), QStringLiteral("database disk image is malformed"));
        QFuture<void> titled = f.store().saveTitle(id, QStringLiteral("Rome"));
        try {
            titled.waitForFinished();
            QVERIFY2(!quitting, "a write went into a damaged file as the app quit");
        } catch (const StoreError &error) {
            QVERIFY2(quitting, qPrintable(error.text()));
            QVERIFY(error.damaged());
        }
        f.close();
        QCoreApplication::processEvents();
        QCOMPARE(damaged.count(), 1); // told once, not again for the write it refused
        QCOMPARE(failed.count(), 0);
        if (quitting) {
            QCOMPARE(sha256(f.path()), fileBefore);
            QCOMPARE(sha256(log), logBefore);
        }
    }

    // Damage met by a read as the app quits, before the check of the file has passed (a chat
    // read while the check still reads a large file from a slow disk), is what the check looks
    // for: the check stops there and refuses the file with it, a write waiting for the check is
    // refused with the file, and nothing is written to it. It is told once, through checked(),
    // not as a read that failed: so for a read on the store's thread, one aside, and one aside
    // while the store closes with the write waiting. Met just before the quit, while the app
    // ran, it was told as damage met, and the check went on: the quit takes it for the check's
    // refusal all the same, as the check it stops would have found it.
    void damageMetAsTheAppQuitsIsTheChecksRefusal_data() {
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("beforeTheQuit");
        QTest::newRow("a read aside") << "aside" << false;
        QTest::newRow("a read aside as the store closes") << "aside, closing" << false;
        QTest::newRow("a read on the store's thread") << "store thread" << false;
        QTest::newRow("a read aside just before the quit") << "aside" << true;
    }
    void damageMetAsTheAppQuitsIsTheChecksRefusal() {
        QFETCH(QString, read);
        QFETCH(bool, beforeTheQuit);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavrin_database.store"));
        const qint64 id = keepAChatOfOneMessage(path);
        damageCells(path, QStringLiteral("messages"));
        const QByteArray before = sha256(path);
        ChatStore store;
        store.open(path, StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        if (!beforeTheQuit)
            store.stopWritingOnDamage(); // the app quits
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        QSignalSpy damage(&store, &ChatStore::damageFound);
        QSignalSpy unreadable(&store, &ChatStore::readFailed);
        const auto loadOnTheStoresThread = [id](StoreConnection &c) {
            return StoredChatReader(c).loadChat(id);
        };
        QFuture<std::optional<PersistantChat>> loaded;
        QFuture<void> written;
        if (read == u"store thread") {
            // The read comes first in the store's queue; the write behind it waits for the check.
            loaded = store.enqueueRead(loadOnTheStoresThread);
            written = store.saveTitle(id, QStringLiteral("Rome"));
        } else {
            // The write starts the check and waits for it, held in its reads; the read goes
            // aside, past the write.
            HeldSqlite::holdCheckAtRead(2);
            written = store.saveTitle(id, QStringLiteral("Rome"));
            QVERIFY(HeldSqlite::waitUntilCheckHeld());
            if (read == u"aside, closing")
                store.closeFile();
            loaded = store.loadChat(id);
        }
        if (beforeTheQuit) {
            QVERIFY_THROWS_EXCEPTION(StoreError, result(loaded));
            QTRY_COMPARE(damage.count(), 1);
            QVERIFY(!store.checked().isFinished());
            store.stopWritingOnDamage(); // the app quits
        }
        QTRY_VERIFY_WITH_TIMEOUT(store.checked().isFinished(), 20'000);
        try {
            store.checked().waitForFinished();
            QFAIL("the check passed a store whose damage a read met");
        } catch (const StoreError &error) {
            QVERIFY2(error.damaged(), qPrintable(error.text()));
        }
        if (read != u"store thread")
            QVERIFY(HeldSqlite::checkLetGoByAStop());
        QVERIFY_THROWS_EXCEPTION(StoreError, result(loaded));
        try {
            written.waitForFinished();
            QFAIL("a write went into a file found damaged");
        } catch (const StoreError &error) {
            QVERIFY2(error.damaged(), qPrintable(error.text()));
        }
        store.close();
        QCoreApplication::processEvents();
        QCOMPARE(failed.count() + unreadable.count(), 0);
        QCOMPARE(damage.count(), beforeTheQuit ? 1 : 0);
        QCOMPARE(sha256(path), before);
    }

    // The reason is SQLite's own, without the database driver's words after it.
    void errorsKeepSqlitesReasonOnly_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a statement that cannot be prepared")
            << "SELECT * FROM nowhere"
            << "Could not prepare a statement: no such table: nowhere";
        QTest::newRow("a statement that fails as it runs")
            << "INSERT INTO messages (chat_id, id, timestamp, number_in_chat) VALUES (999, 'x', "
               "0, 1)"
            << "A statement failed: FOREIGN KEY constraint failed";
    }
    void errorsKeepSqlitesReasonOnly() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        StoreFixture f;
        QSignalSpy reported(&f.store(), &ChatStore::operationFailed);
        const QByteArray statement = sql.toUtf8();
        QFuture<void> failing =
            f.store().enqueue([statement](StoreConnection &c) { c.run(statement.constData()); });
        QVERIFY_THROWS_EXCEPTION(StoreError, failing.waitForFinished());
        QTRY_COMPARE(reported.count(), 1);
        QCOMPARE(reported[0][0].toString(), expected);
    }

    void aNewChatHasItsInitialValues() {
        StoreFixture f;
        StdoutCapture out;
        const qint64 id = result(f.store().createChat());
        QCOMPARE(out.take(), QString());
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QVERIFY(chat);
        QCOMPARE(chat->storeID, id);
        QVERIFY(chat->uid);
        QCOMPARE(chat->uid->size(), 36);
        QCOMPARE(*chat->uid, chat->uid->toUpper());
        QVERIFY(!QUuid::fromString(*chat->uid).isNull());
        QCOMPARE(chat->internalSystemMessage->size(), 433);
        QCOMPARE(*chat->internalSystemMessage, StoredChatWriter::defaultInternalSystemMessage());
        QCOMPARE(chat->messageCounter, 0);
        QVERIFY(!chat->title);
        // Its own copy of the configuration the settings give a new chat.
        QVERIFY(chat->configData);
        QCOMPARE(ChatConfig::fromJsonData(chat->configData),
                 ChatConfig::fromSettings(AppSettings::shared()));
        QVERIFY(!chat->userSystemMessage);
        QVERIFY(!chat->lastUserMessage);
        QCOMPARE(chat->isFavourite, false);
        QVERIFY(chat->memoryMessages.isEmpty());
        QVERIFY(chat->sortedMessages.isEmpty());
        QVERIFY(chat->documents.isEmpty());
        QVERIFY(qAbs(chat->lastEdit->msecsTo(QDateTime::currentDateTime())) < 5000);
        const auto other = result(f.store().loadChat(result(f.store().createChat())));
        QVERIFY(other->uid != chat->uid);
    }

    void chatIdsAreNeverReused() {
        StoreFixture f;
        result(f.store().createChat());
        const qint64 second = result(f.store().createChat());
        QVERIFY(result(f.store().deleteChat(second)));
        f.reopen();
        QVERIFY(result(f.store().createChat()) > second);
        QVERIFY(!result(f.store().loadChat(second)));
    }

    void messageCountWithoutLoadingTheChat() {
        StoreFixture f;
        const qint64 empty = result(f.store().createChat());
        const qint64 talked = result(f.store().createChat());
        result(f.store().syncMessages(talked,
                                      {message(QStringLiteral("u"), "user", "q", 0),
                                       message(QStringLiteral("a"), "assistant", "a", 1)},
                                      {}));
        QCOMPARE(result(f.store().messageCount(empty)), std::optional<qint64>(0));
        QCOMPARE(result(f.store().messageCount(talked)), std::optional<qint64>(2));
        QCOMPARE(result(f.store().messageCount(talked + 1)), std::nullopt); // no such chat
    }

    void writesApplyInTheOrderTheyWereMade() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        for (int i = 0; i < 50; ++i) {
            f.store().syncMessages(id, {message(QStringLiteral("u%1").arg(i), "user", "q", 2 * i)},
                                   {});
            f.store().syncMessages(
                id, {message(QStringLiteral("a%1").arg(i), "assistant", "a", 2 * i + 1)}, {});
        }
        f.store().saveTitle(id, QStringLiteral("one"));
        f.store().saveTitle(id, QStringLiteral("two"));
        f.store().saveTitle(id, QStringLiteral("three"));
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QCOMPARE(chat->sortedMessages.size(), 100);
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(chat->sortedMessages[i].id,
                     QStringLiteral("%1%2").arg(i % 2 ? 'a' : 'u').arg(i / 2));
            QCOMPARE(chat->sortedMessages[i].numberInChat, i + 1);
        }
        QCOMPARE(chat->title, QStringLiteral("three"));
    }

    void closingCommitsWhatIsStillQueued() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        for (int i = 0; i < 200; ++i)
            f.store().syncMessages(id, {message(QString::number(i), "user", "q", i)}, {});
        f.store().saveTitle(id, QStringLiteral("last"));
        f.close(); // no waiting on any of the futures
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QCOMPARE(chat->sortedMessages.size(), 200);
        QCOMPARE(chat->title, QStringLiteral("last"));
        QVERIFY_THROWS_EXCEPTION(StoreError, [] {
            ChatStore closed;
            closed.close();
            result(closed.createChat());
        }());
    }

    void chatListShowsNewestFirstAndFilters() {
        StoreFixture f;
        const qint64 a = result(f.store().createChat());
        const qint64 b = result(f.store().createChat());
        QTest::qWait(5);
        result(f.store().syncMessages(a, {message("m", "user", "hello", 1)}, {}));
        result(f.store().saveFavourite(b, true));
        result(f.store().saveTitle(b, QStringLiteral("fav")));
        f.reopen();
        const auto all = result(f.store().chatList());
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].storeID, a);
        QCOMPARE(all[0].lastUserMessage, QStringLiteral("hello"));
        QCOMPARE(all[1].title, QStringLiteral("fav"));
        const auto favourites = result(f.store().chatList(ChatStore::Filter::Favourites));
        QCOMPARE(favourites.size(), 1);
        QCOMPARE(favourites[0].storeID, b);
        QCOMPARE(result(f.store().chatCount()), 2);
        QCOMPARE(result(f.store().chatCount(ChatStore::Filter::Favourites)), 1);
    }

    void commitsAreAnnounced() {
        StoreFixture f;
        QSignalSpy spy(&f.store(), &ChatStore::chatChanged);
        const qint64 id = result(f.store().createChat());
        result(f.store().saveTitle(id, QStringLiteral("t")));
        result(f.store().saveTitle(id + 100, QStringLiteral("nobody")));
        result(f.store().deleteChat(id));
        QTRY_COMPARE(spy.size(), 3);
        QCOMPARE(spy[0], (QVariantList{id, QVariant::fromValue(StoreChange::Kind::Inserted)}));
        QCOMPARE(spy[1], (QVariantList{id, QVariant::fromValue(StoreChange::Kind::Updated)}));
        QCOMPARE(spy[2], (QVariantList{id, QVariant::fromValue(StoreChange::Kind::Deleted)}));
    }

    void aFailedOperationRollsBackAndReportsIt() {
        StoreFixture f;
        QSignalSpy reported(&f.store(), &ChatStore::operationFailed);
        const qint64 id = result(f.store().createChat());
        auto failing = f.store().enqueue([id](StoreConnection &c) {
            StoredChatWriter(c).saveTitle(id, QStringLiteral("half"));
            c.run("INSERT INTO messages (chat_id, id, timestamp, number_in_chat) VALUES (?, 'x', "
                  "0, 1)",
                  {id + 100});
        });
        QVERIFY_THROWS_EXCEPTION(StoreError, failing.waitForFinished());
        // Nobody may be awaiting the change (a chat's actor never does): the failure is told
        // on the GUI thread, for the user to see.
        QTRY_COMPARE(reported.count(), 1);
        QVERIFY(reported[0][0].toString().startsWith(QStringLiteral("A statement failed")));
        f.reopen();
        QVERIFY(!result(f.store().loadChat(id))->title);
    }

    // Another process holding the file's write lock makes a write wait, not fail: it goes in
    // once the lock is released within the busy timeout.
    void aWriteWaitsForAnotherProcesssLock() {
        StoreFixture f;
        QSignalSpy reported(&f.store(), &ChatStore::operationFailed);
        const qint64 id = result(f.store().createChat());
        const QString name = QStringLiteral("other-process");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(f.path());
            QVERIFY(other.open());
            QSqlQuery lock(other);
            // A read first, then the write lock: the order that made a deferred write fail.
            QVERIFY(lock.exec(QStringLiteral("SELECT count(*) FROM chats")));
            lock.finish();
            QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(lock.exec(QStringLiteral("UPDATE chats SET title = 'theirs' WHERE id = ") +
                              QString::number(id)));
            QFuture<void> saving = f.store().saveTitle(id, QStringLiteral("ours"));
            QTest::qWait(300);
            QVERIFY(!saving.isFinished()); // waiting for the lock
            QVERIFY(lock.exec(QStringLiteral("COMMIT")));
            result(saving);
        }
        QSqlDatabase::removeDatabase(name);
        QCOMPARE(reported.count(), 0);
        f.reopen();
        QCOMPARE(result(f.store().loadChat(id))->title, std::optional<QString>("ours"));
    }

    // Another program holds the file's write lock (a backup, a database browser): the store
    // opens and every read reads on at once, without waiting for the lock or failing on it.
    // A read with a change still waiting has it tried once more, without waiting for it.
    void readsGoOnWhileAnotherProgramHoldsTheWriteLock() {
        constexpr int busyWaitMs = 1500;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        qint64 id = 0;
        {
            ChatStore store;
            store.open(path);
            PersistantChat values;
            values.title = QStringLiteral("Trip");
            values.sortedMessages = {
                message(QStringLiteral("m1"), QStringLiteral("user"), QStringLiteral("Where?"), 1),
                message(QStringLiteral("m2"), QStringLiteral("assistant"), QStringLiteral("Rome"),
                        2)};
            id = result(store.keep(values));
            result(store.createChat());
        }
        const QString name = QStringLiteral("other-program");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            QVERIFY(lock.exec(QStringLiteral("UPDATE chats SET title = 'theirs' WHERE id = 0")));

            ChatStore store;
            store.open(path, busyWaitMs);
            QSignalSpy failed(&store, &ChatStore::operationFailed);
            QSignalSpy unread(&store, &ChatStore::readFailed);
            QCOMPARE(result(store.chatList()).size(), 2);
            QCOMPARE(result(store.chatCount()), 2);
            QCOMPARE(result(store.chatListEntry(id))->title, std::optional<QString>("Trip"));
            QCOMPARE(result(store.messageCount(id)), std::optional<qint64>(2));
            const std::optional<PersistantChat> loaded = result(store.loadChat(id));
            QVERIFY(loaded);
            QCOMPARE(ids(*loaded), (QStringList{"m1", "m2"}));

            // A change the lock refuses waits; the reads after it do not wait out the lock.
            store.enqueueChange(std::make_shared<const std::atomic<qint64>>(id),
                                [](StoreConnection &c, qint64 chatId) {
                                    StoredChatWriter(c).saveTitle(chatId, QStringLiteral("Ours"));
                                });
            store.drain();
            QCOMPARE(store.unsaved().changes, 1);
            QElapsedTimer reading;
            reading.start();
            for (int i = 0; i < 3; ++i)
                QCOMPARE(result(store.loadChat(id))->title, std::optional<QString>("Trip"));
            QVERIFY2(reading.elapsed() < busyWaitMs,
                     qPrintable(QString::number(reading.elapsed())));
            QCOMPARE(store.unsaved().changes, 1);

            // Once the lock is gone, the next read has the file take the change, with no other
            // write to try it.
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            QVERIFY(result(store.loadChat(id)));
            QTRY_COMPARE(store.unsaved().changes, 0);
            QCOMPARE(result(store.loadChat(id))->title, std::optional<QString>("Ours"));
            QCoreApplication::processEvents();
            QCOMPARE(unread.count(), 0);
            QCOMPARE(failed.count(), 1); // the refused change, said once
        }
        QSqlDatabase::removeDatabase(name);
    }

    // A read asked for after the file has closed (a row of the chat list, as Tavrin quits) is
    // refused to whoever asked, and the user is told nothing: the file closed on purpose.
    void aReadAfterTheFileClosedIsRefusedWithoutAWord() {
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        const qint64 id = result(store.createChat());
        QCOMPARE(result(store.messageCount(id)), std::optional<qint64>(0));
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        QSignalSpy unread(&store, &ChatStore::readFailed);
        store.closeFile().waitForFinished();
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

        QVERIFY_THROWS_EXCEPTION(StoreError, store.chatListEntry(id).waitForFinished());
        QVERIFY_THROWS_EXCEPTION(StoreError, store.loadChat(id).waitForFinished());
        QCoreApplication::processEvents();
        QCOMPARE(unread.count(), 0);
        QCOMPARE(failed.count(), 0);
    }

    void aReadNeverWaitsBehindAWriteThatWaitsForALock_data() {
        QTest::addColumn<bool>("change");
        QTest::newRow("a live chat's change") << true;
        QTest::newRow("an awaited write") << false;
    }

    // A write queued first waits for another program's lock: the reads queued after it answer
    // with what the file holds while it still waits, and none of them says a word of failure.
    // The write lands once the lock is gone.
    void aReadNeverWaitsBehindAWriteThatWaitsForALock() {
        QFETCH(bool, change);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        PersistantChat values;
        values.title = QStringLiteral("Trip");
        values.sortedMessages = {
            message(QStringLiteral("m1"), QStringLiteral("user"), QStringLiteral("Where?"), 1)};
        ChatStore store;
        // Far longer than the reads may take: they must not wait it out.
        store.open(path, 120'000);
        const qint64 id = result(store.keep(values));
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        QSignalSpy unread(&store, &ChatStore::readFailed);

        const QString name = QStringLiteral("other-program");
        // After the connection below has gone, also when a check fails.
        const auto forget = qScopeGuard([&name] { QSqlDatabase::removeDatabase(name); });
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            const auto release = qScopeGuard([&lock] { lock.exec(QStringLiteral("ROLLBACK")); });

            QFuture<void> writing;
            if (change) {
                store.enqueueChange(std::make_shared<const std::atomic<qint64>>(id),
                                    [](StoreConnection &c, qint64 chatId) {
                                        StoredChatWriter(c).saveTitle(chatId,
                                                                      QStringLiteral("Ours"));
                                    });
                writing = store.flush();
            } else {
                writing = store.saveTitle(id, QStringLiteral("Ours"));
            }
            QFuture<std::optional<PersistantChat>> loading = store.loadChat(id);
            QFuture<QList<ChatListEntry>> listing = store.chatList();
            QFuture<std::optional<qint64>> counting = store.messageCount(id);
            QTRY_VERIFY_WITH_TIMEOUT(
                loading.isFinished() && listing.isFinished() && counting.isFinished(), 30'000);
            QVERIFY(!writing.isFinished()); // still waiting for the lock
            QCOMPARE(loading.result()->title, std::optional<QString>("Trip"));
            QCOMPARE(ids(*loading.result()), QStringList{"m1"});
            QCOMPARE(listing.result().size(), 1);
            QCOMPARE(counting.result(), std::optional<qint64>(1));

            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            writing.waitForFinished();
        }
        QCOMPARE(result(store.loadChat(id))->title, std::optional<QString>("Ours"));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(unread.count(), 0);
        QCOMPARE(store.unsaved().changes, 0);
    }
};

QTEST_GUILESS_MAIN(tst_ChatStore)
#include "tst_ChatStore.moc"
