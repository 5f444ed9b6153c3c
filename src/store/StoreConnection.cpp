#include "store/StoreConnection.h"

#include "store/StoreError.h"
#include "store/StoreFileModes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPromise>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

namespace {

// Large bytes (images, attachment data, vectors) live in side tables keyed by their owner,
// so listing and counting never read them. Child columns that cascade are indexed, or a
// delete would scan the child table once per parent row.
const char *const schemaStatements[] = {
    R"(CREATE TABLE chats (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        uid TEXT,
        config_data BLOB,
        internal_system_message TEXT,
        user_system_message TEXT,
        memory_messages TEXT NOT NULL DEFAULT '[]',
        message_counter INTEGER DEFAULT 0,
        last_edit INTEGER,
        title TEXT,
        is_favourite INTEGER DEFAULT 0,
        last_user_message TEXT))",
    "CREATE INDEX chats_by_last_edit ON chats(last_edit)",
    R"(CREATE TABLE messages (
        row_id INTEGER PRIMARY KEY,
        chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
        id TEXT NOT NULL,
        role TEXT,
        content TEXT,
        timestamp INTEGER NOT NULL,
        number_in_chat INTEGER NOT NULL,
        hidden INTEGER NOT NULL DEFAULT 0,
        token_cost INTEGER,
        usage TEXT,
        generated_by_model TEXT,
        related_message_ids TEXT NOT NULL DEFAULT '[]',
        has_attachments INTEGER NOT NULL DEFAULT 0))",
    "CREATE UNIQUE INDEX messages_by_number ON messages(chat_id, number_in_chat)",
    "CREATE INDEX messages_by_id ON messages(chat_id, id)",
    R"(CREATE TABLE tool_calls (
        row_id INTEGER PRIMARY KEY,
        message_row INTEGER NOT NULL REFERENCES messages(row_id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        id TEXT NOT NULL,
        function_name TEXT,
        function_arguments TEXT,
        result TEXT,
        usage TEXT,
        verbose_output TEXT NOT NULL DEFAULT ''))",
    "CREATE INDEX tool_calls_by_message ON tool_calls(message_row, position)",
    R"(CREATE TABLE fragments (
        row_id INTEGER PRIMARY KEY,
        message_row INTEGER NOT NULL UNIQUE REFERENCES messages(row_id) ON DELETE CASCADE,
        uid TEXT,
        last_date INTEGER,
        fragment_type TEXT,
        name TEXT,
        content TEXT))",
    R"(CREATE TABLE fragment_images (
        fragment_row INTEGER PRIMARY KEY REFERENCES fragments(row_id) ON DELETE CASCADE,
        data BLOB NOT NULL))",
    R"(CREATE TABLE fragment_embeddings (
        fragment_row INTEGER PRIMARY KEY REFERENCES fragments(row_id) ON DELETE CASCADE,
        vector BLOB NOT NULL))",
    R"(CREATE TABLE attachments (
        row_id INTEGER PRIMARY KEY,
        message_row INTEGER NOT NULL REFERENCES messages(row_id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        uid TEXT,
        type TEXT,
        filename TEXT))",
    "CREATE INDEX attachments_by_message ON attachments(message_row, position)",
    R"(CREATE TABLE attachment_data (
        attachment_row INTEGER PRIMARY KEY REFERENCES attachments(row_id) ON DELETE CASCADE,
        data BLOB NOT NULL))",
    R"(CREATE TABLE documents (
        row_id INTEGER PRIMARY KEY,
        chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
        id TEXT,
        path TEXT))",
    "CREATE INDEX documents_by_chat ON documents(chat_id)",
    R"(CREATE TABLE document_chunks (
        row_id INTEGER PRIMARY KEY,
        document_row INTEGER NOT NULL REFERENCES documents(row_id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        text TEXT NOT NULL,
        vector BLOB NOT NULL))",
    "CREATE INDEX document_chunks_by_document ON document_chunks(document_row, position)",
};

// Tables added since the version above was fixed, made in a store that lacks them each time it
// opens. An older Tavrin reads such a store as before (it never asks for them, and a document it
// deletes takes its rows along through the foreign key), so they need no new version that would
// lock it out of the file.
struct AddedTable {
    const char *name;
    const char *statement;
};
const AddedTable addedTables[] = {
    // The text a document's chunks were cut from: the chunks leave out the separators they
    // were cut at, so only this reads back as the file.
    {"document_texts", R"(CREATE TABLE IF NOT EXISTS document_texts (
        document_row INTEGER PRIMARY KEY REFERENCES documents(row_id) ON DELETE CASCADE,
        text TEXT NOT NULL))"},
};

// What a failure of SQLite means for the operation, by its primary result code (the low byte
// of an extended one). A file that takes no write at all now (another program's lock, a
// read-only file) refuses every change alike; one that cannot take this write (a full disk, an
// I/O error) may take a smaller one. Anything else (a constraint, a bad statement) fails the
// same way every time.
StoreError::Cause causeOf(const QSqlError &error) {
    enum : int {
        perm = 3,
        busy = 5,
        locked = 6,
        noMemory = 7,
        readOnly = 8,
        ioError = 10,
        corrupt = 11,
        full = 13,
        cantOpen = 14,
        notADatabase = 26
    };
    bool known = false;
    const int code = error.nativeErrorCode().toInt(&known) & 0xff;
    if (!known)
        return StoreError::Cause::refused;
    switch (code) {
    case perm:
    case busy:
    case locked:
    case readOnly:
    case cantOpen:
        return StoreError::Cause::fileRefusedEveryWrite;
    case noMemory:
    case ioError:
    case full:
        return StoreError::Cause::fileRefusedChange;
    case corrupt:
    case notADatabase:
        return StoreError::Cause::damaged;
    default:
        return StoreError::Cause::refused;
    }
}

// SQLite's own words; the driver's ("Unable to fetch row") only where SQLite gave none.
QString reasonOf(const QSqlError &error) {
    const QString database = error.databaseText().trimmed();
    return database.isEmpty() ? error.driverText().trimmed() : database;
}

} // namespace

// The check that follows the open, shared by the connection's thread and the check's own.
struct StoreConnection::Check {
    QMutex mutex;
    QWaitCondition over;
    bool done = false;
    std::optional<StoreError> failure; // after a failed check: the reason every write is refused
    QPromise<void> promise;
    // Due once the open is over, until its thread starts; the thread ends before the file closes.
    std::function<void()> due;
    std::unique_ptr<QThread> thread;
    // The file closes: the check ends where it is, so that a quit does not wait for a whole
    // large file to be read for nothing. Looked at by the check's own connection as it reads;
    // `reading` is that connection while its check runs, interrupted at once by a stop.
    std::atomic<bool> stopped{false};
    sqlite3 *reading = nullptr;
    // Runs from the moment the store begins closing: from then on a write waits for the check
    // no longer than for another program's lock, counted from that moment.
    QElapsedTimer closing;
    // From the start of the quit, damage met ends the writes (damageMet()).
    bool stopWritingOnDamage = false;
    // Damage met before the check passed, while the app ran: the quit takes it for the check's.
    std::optional<StoreError> damageMetUnchecked;
    // Damage met once the check had passed, as the app quit: no write followed it.
    std::optional<StoreError> writesStoppedBy;
    // The first end taken: the check's own, or damage met elsewhere, whichever comes first.
    bool ending = false;

    Check() { promise.start(); }

    // With the mutex held: waits for an end under way, if any. Whether the check is still to
    // end.
    bool waitForAnEndUnderWay() {
        while (ending && !done)
            over.wait(&mutex);
        return !done;
    }

    // With the mutex held, the check not ended: it is to end with damage met elsewhere, which
    // is what it looks for. It stops where it is (one not started never starts); settle() ends
    // it then.
    void takeEndForDamage() {
        ending = true;
        due = nullptr;
        stopped.store(true);
        if (reading)
            sqlite3_interrupt(reading);
    }

    void end(std::optional<StoreError> found) {
        {
            QMutexLocker lock(&mutex);
            if (std::exchange(ending, true))
                return;
        }
        settle(std::move(found));
    }

    // Ends it, once `ending` is taken.
    void settle(std::optional<StoreError> found) {
        // The future ends first: whoever waits for it hears of a failure before any write
        // refused for it is reported.
        if (found)
            promise.setException(std::make_exception_ptr(*found));
        promise.finish();
        QMutexLocker lock(&mutex);
        failure = std::move(found);
        done = true;
        over.wakeAll();
    }
};

StoreConnection::StoreConnection(const QString &connectionName)
    : m_name(connectionName) {}

StoreConnection::~StoreConnection() {
    close();
}

void StoreConnection::open(const QString &path, int busyWaitMs) {
    close();
    m_busyWaitMs = busyWaitMs;
    m_waitsForLocks = true;
    m_waitOnlyOnce.store(false);
    m_wrote = false;
    m_check = std::make_shared<Check>();
    const QString folder = QFileInfo(path).absolutePath();
    const auto refuse = [this](const StoreError &error) {
        m_check->end(error);
        throw error;
    };
    if (!QDir().mkpath(folder))
        refuse(StoreError(QStringLiteral("Could not create the folder %1").arg(folder)));
    StoreFileModes::keepPrivate(folder, StoreFileModes::Kind::folder);
    if (!QFile::exists(path)) {
        // Made before SQLite sees it: SQLite gives its -wal and -shm files the mode of this file.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            refuse(StoreError(
                QStringLiteral("Could not create %1: %2").arg(path, file.errorString())));
    }
    // Where SQLite keeps the log: beside the file a link leads to. Looked at by name.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    m_logWasThere = !resolved.isEmpty() && QFileInfo::exists(resolved + QStringLiteral("-wal"));

    try {
        // Read before anything is written, and on a connection of its own that only reads:
        // a file this Tavrin does not read (another program's, a later Tavrin's) is refused as
        // it was, with the log beside it. Even the switch to write-ahead logging writes the
        // file's header.
        lookAt(path, busyWaitMs);
        // Only once the file has read as a store this Tavrin uses, and before a table is made in
        // it: anything else at the path (a folder, a file that is no database, a link to nothing)
        // was refused above with its mode as it was. A link to a store is used, not followed
        // here: the file it points to keeps its mode. Its mode is changed through a descriptor
        // of its own, whose close would drop the locks SQLite holds on the file: the look has
        // closed, and no connection of this store is open yet; where another connection of the
        // process has the file open still, its locks come first and the modes stay for this
        // run. The files SQLite makes beside the store from now on take the mode the store has;
        // those left from before are made private with it.
        if (StoreFileModes::sharedWithOthers(path) && !StoreFileModes::openInThisProcess(path) &&
            StoreFileModes::keepPrivate(path, StoreFileModes::Kind::file))
            for (const QLatin1StringView side : StoreFileModes::sideFiles)
                StoreFileModes::keepPrivate(path + side, StoreFileModes::Kind::file);
        connectTo(path, busyWaitMs);
        const int found = readSchemaVersion(path);
        QSqlQuery &mode = run("PRAGMA journal_mode=WAL");
        if (!mode.next() || mode.value(0).toString().compare(u"wal", Qt::CaseInsensitive) != 0)
            throw StoreError(
                QStringLiteral("Could not switch %1 to write-ahead logging").arg(path));
        mode.finish();
        // Not kept in the file: every connection has to ask for it.
        execPlain(QStringLiteral("PRAGMA foreign_keys=ON"));
        // With write-ahead logging a commit without a sync survives a crash of the app;
        // only a power loss can take back the last commits, never corrupt the file.
        execPlain(QStringLiteral("PRAGMA synchronous=NORMAL"));
        if (found == 0) {
            // Made just now: there is nothing in it to check.
            m_check->end(std::nullopt);
            createSchema();
            addTables(false);
        } else if (!addTables(true)) {
            dueCheck(path);
        }
    } catch (const StoreError &failure) {
        if (!isChecked())
            m_check->end(failure);
        close();
        throw;
    } catch (...) {
        if (!isChecked())
            m_check->end(StoreError(QStringLiteral("Could not open %1").arg(path)));
        close();
        throw;
    }
}

void StoreConnection::connectTo(const QString &path, int busyWaitMs, const QString &name) {
    const QString connection = name.isEmpty() ? m_name : name;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyWaitMs));
    if (db.open())
        return;
    const QSqlError error = db.lastError();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
    fail(QStringLiteral("Could not open %1").arg(path), error);
}

void StoreConnection::lookAt(const QString &path, int busyWaitMs) {
    const QString name = m_name + QStringLiteral("-look");
    // Its close folds no log in. Alone with the file, in SQLite's exclusive locking mode, it
    // keeps the log's index in its own memory: no index file is made beside a log that has none
    // (another program's file copied with its log). Where another connection has the file open,
    // that one has made the index already, and the look shares it as readers do.
    const auto look = [&](bool alone) {
        connectTo(path, alone ? 0 : busyWaitMs, name);
        const auto closed = qScopeGuard([&] { disconnect(name); });
        keepLogAsItIs(name);
        if (alone)
            execPlain(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"), name);
        return versionOn(path, name);
    };
    int found = 0;
    try {
        found = look(true);
    } catch (const StoreError &) {
        // What the look alone met (another connection's lock, a file it may only read) is for
        // the look beside others to say.
        found = look(false);
    }
    refuseLaterSchema(path, found);
}

int StoreConnection::readSchemaVersion(const QString &path) {
    const int found = versionOn(path, m_name);
    refuseLaterSchema(path, found);
    return found;
}

int StoreConnection::versionOn(const QString &path, const QString &name) {
    QSqlQuery version(QSqlDatabase::database(name, false));
    if (!version.exec(QStringLiteral("PRAGMA user_version")))
        fail(QStringLiteral("Could not read %1").arg(path), version.lastError());
    const int found = version.next() ? version.value(0).toInt() : 0;
    if (version.lastError().isValid())
        fail(QStringLiteral("Could not read %1").arg(path), version.lastError());
    return found;
}

void StoreConnection::refuseLaterSchema(const QString &path, int found) {
    if (found > schemaVersion)
        throw StoreError(QStringLiteral("%1 has schema version %2; this Tavrin reads version %3")
                             .arg(path)
                             .arg(found)
                             .arg(schemaVersion));
}

void StoreConnection::keepLogAsItIs(const QString &name) {
    if (sqlite3 *connection =
            handleOf(QSqlDatabase::database(name.isEmpty() ? m_name : name, false)))
        sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void StoreConnection::disconnect(const QString &name) {
    const QString connection = name.isEmpty() ? m_name : name;
    if (!QSqlDatabase::contains(connection))
        return;
    if (connection == m_name)
        m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

void StoreConnection::dueCheck(const QString &path) {
    // Read only, on a connection of its own: nothing it does can write to the file, and it reads
    // on while another program holds the write lock.
    const QString name = m_name + QStringLiteral("-check");
    const int busyWaitMs = m_busyWaitMs;
    QMutexLocker lock(&m_check->mutex);
    m_check->due = [check = std::weak_ptr<Check>(m_check), name, path, busyWaitMs] {
        const std::shared_ptr<Check> shared = check.lock();
        shared->thread.reset(QThread::create([check = shared, name, path, busyWaitMs] {
            std::optional<StoreError> found;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(path);
                db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1")
                                         .arg(busyWaitMs));
                try {
                    if (!db.open())
                        fail(QStringLiteral("Could not check the store"), db.lastError());
                    sqlite3 *reading = stopsWhenAsked(db, check->stopped);
                    {
                        QMutexLocker lock(&check->mutex);
                        check->reading = reading;
                    }
                    checkReadable(name);
                } catch (const StoreError &failure) {
                    // Stopped, it found nothing: the file closes, and nothing is written to it.
                    if (!check->stopped.load())
                        found = failure;
                }
                {
                    QMutexLocker lock(&check->mutex);
                    check->reading = nullptr;
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
            check->end(std::move(found));
        }));
        shared->thread->setObjectName(QStringLiteral("ChatStoreCheck"));
        shared->thread->start();
    };
}

void StoreConnection::startCheck() {
    if (!m_check)
        return;
    QMutexLocker lock(&m_check->mutex);
    if (const std::function<void()> start = std::exchange(m_check->due, nullptr))
        start();
}

QFuture<void> StoreConnection::checked() const {
    if (m_check)
        return m_check->promise.future();
    QPromise<void> never;
    never.start();
    never.setException(
        std::make_exception_ptr(StoreError(QStringLiteral("The chat store is not open"))));
    never.finish();
    return never.future();
}

bool StoreConnection::isChecked() const {
    if (!m_check)
        return true;
    QMutexLocker lock(&m_check->mutex);
    return m_check->done;
}

bool StoreConnection::checkFailed() const {
    if (!m_check)
        return false;
    QMutexLocker lock(&m_check->mutex);
    return m_check->failure.has_value();
}

bool StoreConnection::damageMet(const StoreError &damage) {
    if (!m_check)
        return true;
    {
        QMutexLocker lock(&m_check->mutex);
        // An end under way is waited for: a pass ending now would leave the damage untold.
        const bool unchecked = m_check->waitForAnEndUnderWay();
        if (m_check->failure)
            return false;
        // While the app runs, damage met is told as such, and what the rest of the file holds is
        // read and written as before; the check, where it still runs, goes on.
        if (!m_check->stopWritingOnDamage) {
            if (unchecked && !m_check->damageMetUnchecked)
                m_check->damageMetUnchecked = damage;
            return true;
        }
        if (!unchecked) {
            // Passed: the damage is told as met, and no write follows it.
            m_check->failure = damage;
            m_check->writesStoppedBy = damage;
            m_check->over.wakeAll();
            return true;
        }
        m_check->takeEndForDamage();
    }
    m_check->settle(damage);
    return false;
}

void StoreConnection::stopWritingOnDamage() {
    if (!m_check)
        return;
    StoreError met(QString{});
    {
        QMutexLocker lock(&m_check->mutex);
        m_check->stopWritingOnDamage = true;
        // Damage met before, while the check had not passed (nor has it now), was what the check
        // looks for: the check, stopped by the quit, would not say so.
        if (!m_check->waitForAnEndUnderWay() || !m_check->damageMetUnchecked)
            return;
        met = *m_check->damageMetUnchecked;
        m_check->takeEndForDamage();
    }
    m_check->settle(met);
}

std::optional<StoreError> StoreConnection::writesStoppedBy() const {
    if (!m_check)
        return std::nullopt;
    QMutexLocker lock(&m_check->mutex);
    return m_check->writesStoppedBy;
}

bool StoreConnection::writesStopOnDamage() const {
    if (!m_check)
        return false;
    QMutexLocker lock(&m_check->mutex);
    return m_check->stopWritingOnDamage;
}

void StoreConnection::createSchema() {
    begin();
    try {
        for (const char *statement : schemaStatements)
            execPlain(QString::fromUtf8(statement));
        execPlain(QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion));
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

bool StoreConnection::addTables(bool checkFirst) {
    // Looked up first: a store that has them all is only read, so that a start beside another
    // program's write lock does not wait for it.
    QStringList missing;
    for (const AddedTable &table : addedTables) {
        QSqlQuery &found = run("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?",
                               {QString::fromUtf8(table.name)});
        const bool exists = found.next();
        found.finish();
        if (!exists)
            missing.append(QString::fromUtf8(table.statement));
    }
    if (missing.isEmpty())
        return false;
    if (checkFirst) {
        checkReadable(m_name);
        m_check->end(std::nullopt);
    }
    begin();
    try {
        for (const QString &statement : std::as_const(missing))
            execPlain(statement);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
    return true;
}

void StoreConnection::close() {
    // Every write made on this connection has waited for the check already, or been refused
    // for it, so nothing is left that needs it: a check that has not started never does, and
    // one that runs stops (a quit right after the start would otherwise wait for the whole file
    // to be read). Its thread ends before the file closes, and its future ends either way.
    if (m_check) {
        std::unique_ptr<QThread> thread;
        {
            QMutexLocker lock(&m_check->mutex);
            m_check->due = nullptr;
            m_check->stopped.store(true);
            if (m_check->reading)
                sqlite3_interrupt(m_check->reading);
            thread = std::move(m_check->thread);
        }
        if (thread)
            thread->wait();
        if (!isChecked())
            m_check->end(std::nullopt);
        // A refused file is written to no more, not even by folding in a log: the one it had
        // stays as it was, and so does the one holding what was written before the refusal. A
        // log made empty by the open goes as usual, with its index.
        if (checkFailed() && (m_logWasThere || m_wrote))
            keepLogAsItIs();
    }
    disconnect();
}

bool StoreConnection::isOpen() const {
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlQuery StoreConnection::prepare(const char *sql) const {
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromUtf8(sql)))
        fail(QStringLiteral("Could not prepare a statement"), query.lastError());
    return query;
}

void StoreConnection::execute(QSqlQuery &query, std::initializer_list<QVariant> values) const {
    int index = 0;
    for (const QVariant &value : values)
        query.bindValue(index++, value);
    if (!query.exec())
        fail(QStringLiteral("A statement failed"), query.lastError());
}

QSqlQuery &StoreConnection::run(const char *sql, std::initializer_list<QVariant> values) {
    const QByteArray key = QByteArray::fromRawData(sql, qsizetype(qstrlen(sql)));
    auto it = m_statements.find(key);
    if (it == m_statements.end())
        it = m_statements.insert(QByteArray(sql), prepare(sql));
    execute(*it, values);
    return *it;
}

QSqlQuery StoreConnection::runOnce(const char *sql, std::initializer_list<QVariant> values) {
    QSqlQuery query = prepare(sql);
    execute(query, values);
    return query;
}

qint64 StoreConnection::lastInsertId(const QSqlQuery &query) const {
    return query.lastInsertId().toLongLong();
}

void StoreConnection::execPlain(const QString &sql, const QString &connection) {
    QSqlQuery query(QSqlDatabase::database(connection.isEmpty() ? m_name : connection, false));
    if (!query.exec(sql))
        fail(QStringLiteral("A statement failed"), query.lastError());
}

void StoreConnection::begin() {
    m_changes.clear();
    // Nothing is written to a file before it has been read as sound: that would bury damage in
    // it under new pages, or spread it. A write that comes before the check was started (before
    // the first window) starts it.
    if (m_check)
        waitForCheck();
    // Takes the write lock at once, waiting out another process's lock for the busy timeout. A
    // deferred transaction that has read first cannot wait when it comes to write: it fails at
    // once and the change is lost.
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const QSqlError error = query.lastError();
        // Refused after a wait: one refused at once (housekeeping) has not waited anything out.
        if (m_waitOnlyOnce.load() && (error.nativeErrorCode().toInt() & 0xff) == SQLITE_BUSY &&
            m_waitsForLocks && m_busyWaitMs > 0) {
            m_busyWaitMs = 0;
            try {
                setWaitForLocks(false);
            } catch (const StoreError &failure) {
                qWarning("Chat store: %s", qUtf8Printable(failure.text()));
            }
        }
        fail(QStringLiteral("Could not begin a transaction"), error);
    }
    m_writing = true;
}

void StoreConnection::waitForCheck() {
    // The check of a large file not in memory takes a minute or more, and a write that waits for
    // it would hold a quit that long. So one waits for it as for another program's lock: a
    // write that does not wait for a lock (housekeeping, the last tries of a close that has
    // waited once) is refused at once, as the lock would refuse it, and once the store closes a
    // write waits no longer than for a lock, counted from the start of the close. Refused so,
    // a change of a live chat stays to be made, and the close names it among what is lost.
    const auto refused = [] {
        return StoreError(QStringLiteral("Could not begin a transaction: the chat store was still "
                                         "being checked after the start"),
                          StoreError::Cause::fileRefusedEveryWrite);
    };
    QMutexLocker lock(&m_check->mutex);
    // Started under the lock that the wait lets go of: the check's thread takes it before its
    // first read, so a check this write started reads only once the write waits for it.
    if (const std::function<void()> start = std::exchange(m_check->due, nullptr))
        start();
    while (!m_check->done) {
        if (!m_waitsForLocks)
            throw refused();
        if (!m_check->closing.isValid()) {
            m_check->over.wait(&m_check->mutex);
            continue;
        }
        const qint64 left = qint64(m_busyWaitMs) - m_check->closing.elapsed();
        if (left <= 0)
            throw refused();
        m_check->over.wait(&m_check->mutex, QDeadlineTimer(left));
    }
    // Refused as the file was, or for damage met since: the change is not kept to be tried
    // again.
    if (m_check->failure)
        throw StoreError(m_check->failure->text(), m_check->failure->damaged()
                                                       ? StoreError::Cause::damaged
                                                       : StoreError::Cause::refused);
}

void StoreConnection::waitForLocksOnlyOnce() {
    m_waitOnlyOnce.store(true);
    if (!m_check)
        return;
    QMutexLocker lock(&m_check->mutex);
    if (!m_check->closing.isValid())
        m_check->closing.start();
    // A write waiting for the check now waits no longer than for a lock.
    m_check->over.wakeAll();
}

void StoreConnection::beginRead() {
    m_changes.clear();
    // Deferred: the first read takes a snapshot of the file, and no write lock is asked for.
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    if (!query.exec(QStringLiteral("BEGIN DEFERRED")))
        fail(QStringLiteral("Could not begin reading"), query.lastError());
}

void StoreConnection::setWaitForLocks(bool wait) {
    execPlain(QStringLiteral("PRAGMA busy_timeout = %1").arg(wait ? m_busyWaitMs : 0));
    m_waitsForLocks = wait;
}

void StoreConnection::commit() {
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    if (!query.exec(QStringLiteral("COMMIT")))
        fail(QStringLiteral("Could not commit"), query.lastError());
    m_wrote = m_wrote || std::exchange(m_writing, false);
}

void StoreConnection::rollback() {
    m_changes.clear();
    m_writing = false;
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.exec(QStringLiteral("ROLLBACK"));
}

void StoreConnection::noteChange(qint64 chatId, StoreChange::Kind kind) {
    const StoreChange change{chatId, kind};
    if (!m_changes.contains(change))
        m_changes.append(change);
}

QList<StoreChange> StoreConnection::takeChanges() {
    return std::exchange(m_changes, {});
}

void StoreConnection::openToRead(const QString &path, int busyWaitMs) {
    close();
    m_check.reset();
    m_busyWaitMs = busyWaitMs;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(busyWaitMs));
        if (db.open())
            return;
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        fail(QStringLiteral("Could not open %1").arg(path), error);
    }
}

sqlite3 *StoreConnection::handleOf(const QSqlDatabase &db) {
    if (!db.isValid())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

sqlite3 *StoreConnection::stopsWhenAsked(const QSqlDatabase &db, const std::atomic<bool> &stop) {
    sqlite3 *connection = handleOf(db);
    if (!connection)
        return nullptr;
    // A stop that comes before the statement runs ends it at its first steps; one that comes
    // while it runs interrupts it (the page-by-page check is one step that looks for that alone).
    sqlite3_progress_handler(
        connection, 1,
        [](void *flag) { return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool> *>(&stop));
    return connection;
}

void StoreConnection::checkReadable(const QString &name) {
    // Every page of every table and index with the cells it holds, and every page of the long
    // values (texts, images) they point to: a store damaged inside is found here, before anything
    // is written to it. It only reads, so it runs while another program writes.
    QSqlQuery check(QSqlDatabase::database(name, false));
    check.setForwardOnly(true);
    // The first fault found ends the check: one is enough to refuse the file.
    if (!check.exec(QStringLiteral("PRAGMA quick_check(1)")))
        fail(QStringLiteral("Could not check the store"), check.lastError());
    const QString verdict = check.next() ? check.value(0).toString() : QString();
    if (check.lastError().isValid())
        fail(QStringLiteral("Could not check the store"), check.lastError());
    check.finish();
    if (verdict != u"ok") {
        // Where the check met it is for whoever looks at the file, not for the user's box.
        qWarning("Chat store: %s", qUtf8Printable(verdict));
        throw StoreError(QStringLiteral("database disk image is malformed"),
                         StoreError::Cause::damaged);
    }
}

void StoreConnection::fail(const QString &what, const QSqlError &error) {
    const StoreError::Cause cause = causeOf(error);
    // Damage is said by what it is; where it was met tells the user nothing.
    if (cause == StoreError::Cause::damaged)
        throw StoreError(reasonOf(error), cause);
    throw StoreError(what + QStringLiteral(": ") + reasonOf(error), cause);
}
