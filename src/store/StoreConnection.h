#pragma once

#include "store/StoreChange.h"
#include "store/StoreError.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>

class QSqlError;
struct sqlite3;

// The one connection to the store file. It is made, used and closed on one thread (the store
// thread in the app). Statements are prepared once and reused; every value is bound.
class StoreConnection final {
public:
    static constexpr int schemaVersion = 1;
    // How long a statement waits for another process's lock on the file before it fails.
    static constexpr int busyTimeoutMs = 5000;

    explicit StoreConnection(const QString &connectionName);
    ~StoreConnection();
    StoreConnection(const StoreConnection &) = delete;
    StoreConnection &operator=(const StoreConnection &) = delete;

    // Creates the folder and the file when missing, private to the user (an existing one loses
    // what others may do with it and gains nothing), then opens it with WAL and foreign keys and
    // brings the schema up to date; a statement waits `busyWaitMs` for another process's lock.
    // A store already up to date is only read: it opens while another program holds its write
    // lock. A file whose header or schema cannot be read, or of a schema this Tavrin does not
    // read, is not opened, and nothing is written to it: it is looked at first on a connection
    // of its own that only reads, folds no log in and, where no other program has the file open,
    // makes no file beside it, so that such a file and the log beside it stay byte for byte as
    // they were, whatever journal mode it is in. Throws StoreError.
    // The rest of the file is checked after the open, on a thread and a read-only connection of
    // its own (see checked()), so that opening costs the same whatever the file holds; the check
    // starts with startCheck(), or with the first write.
    // An existing file loses what others may do only once it has read as a store. A link at the
    // folder's or the file's place, and what stands at the file's place and is no store, keep
    // their modes: what they are or point to is not Tavrin's to change.
    void open(const QString &path, int busyWaitMs = busyTimeoutMs);
    // Opens the file another connection's open() made and brought up to date, to read it only:
    // it reads on while a writer holds the write lock, and is not checked. Throws StoreError.
    void openToRead(const QString &path, int busyWaitMs = busyTimeoutMs);
    // Starts the check the open left due; nothing when it runs or ran already. Any thread.
    void startCheck();
    // Stops the check (one that never started does not start), waits for its thread, then
    // closes the file. SQLite folds the log into the file only as the last connection of the
    // process to the file closes, and only if that one may write: a reader closes first. A file
    // refused (by its check, or for damage met) keeps the log it had, or the one this connection
    // wrote, as it is: folded in, it would be written to after all.
    void close();
    bool isOpen() const;
    // The check of every page of the file that follows the open: it ends once the file has
    // read as sound, or with the StoreError that refuses it, or without one when the file
    // closes before it is over. Until it has passed nothing is written: begin() waits for it,
    // and after a failed check refuses every write. A new store has nothing to check.
    QFuture<void> checked() const;
    // Whether the check is over, passed or failed: a write would not wait for it.
    bool isChecked() const;
    // Whether the check is over and refused the file, or writing stopped on damage since.
    bool checkFailed() const;
    // Damage met by a read or a write of the store, on any of its connections; any thread.
    // Once writing stops on damage (stopWritingOnDamage(): the app quits), no write follows it:
    // before the check has passed, it is the check's own refusal (the check ends with it, and
    // stops where it is, as it has found what it looks for), every write is refused, and
    // checked() alone tells it; after, each write asked for later is refused, and the file stays
    // as the damage found it. Whether it is still to be told (as damage met): not when the check
    // or an earlier damage told it.
    bool damageMet(const StoreError &damage);
    // From now on (the app quits) damage met ends the writes, as above; so does damage met
    // before, while the check had not passed (nor has it now). Any thread.
    void stopWritingOnDamage();
    bool writesStopOnDamage() const;
    // The damage that ended the writes once the check had passed, if any (a refusal of the check
    // is told through checked()). Any thread.
    std::optional<StoreError> writesStoppedBy() const;

    // Runs a prepared statement with the given values bound in order; throws StoreError.
    // The returned query stays valid until the same statement runs again. It holds the values
    // bound and the rows read until then too.
    QSqlQuery &run(const char *sql, std::initializer_list<QVariant> values = {});
    // The same for a statement that binds or reads a large value (a knowledge file's text),
    // prepared for this run alone: once the caller lets the query go, nothing of the value stays
    // in memory. A cached statement would hold it until it next ran, long after its chat is gone.
    QSqlQuery runOnce(const char *sql, std::initializer_list<QVariant> values = {});
    qint64 lastInsertId(const QSqlQuery &query) const;

    // A transaction that may write: it takes the write lock at once, once the file has passed
    // its check. What does not wait for another process's lock (setWaitForLocks(false)) does
    // not wait for the check either: it is refused at once while the check runs, as the lock
    // would refuse it.
    void begin();
    // A transaction that only reads: it takes no write lock, so it reads on while another
    // program writes (the file is in write-ahead-log mode) and never waits for that program.
    void beginRead();
    void commit();
    void rollback();
    // Whether a statement waits for another process's lock (the wait given to open) or is
    // refused at once.
    void setWaitForLocks(bool wait);
    // From now on, once a write has waited out another process's lock and been refused, no
    // later write waits for it: each of the store's last writes as it closes would otherwise
    // wait for the same lock again. A write waits for the check no longer than for a lock
    // either, counted from this call, and the one that waits now is told so. Any thread.
    void waitForLocksOnlyOnce();

    // Changes made by the running transaction, announced once it has committed.
    void noteChange(qint64 chatId, StoreChange::Kind kind);
    QList<StoreChange> takeChanges();

private:
    QSqlQuery prepare(const char *sql) const;
    // Binds the values in order and runs the statement; throws StoreError.
    void execute(QSqlQuery &query, std::initializer_list<QVariant> values) const;
    void execPlain(const QString &sql, const QString &connection = {});
    // Opens the connection `name` (this one's by default) to `path`; throws StoreError.
    void connectTo(const QString &path, int busyWaitMs, const QString &name = {});
    // The schema version of the open file, read without writing anything; throws StoreError for
    // a version this Tavrin does not read.
    int readSchemaVersion(const QString &path);
    // Reads the schema version of the file at `path` as readSchemaVersion() does, and refuses it
    // the same, on a connection of its own that only reads and folds no log in.
    void lookAt(const QString &path, int busyWaitMs);
    // The schema version of the file open on the connection `name`; throws StoreError.
    static int versionOn(const QString &path, const QString &name);
    // Throws StoreError for a version this Tavrin does not read.
    static void refuseLaterSchema(const QString &path, int found);
    // The close of the connection `name` leaves the write-ahead log as it is, not folded in.
    void keepLogAsItIs(const QString &name = {});
    // Closes the connection `name` (this one's by default), with no regard for the check.
    void disconnect(const QString &name = {});
    // What begin() waits for the check of the file; throws StoreError where it refuses the write.
    void waitForCheck();
    void createSchema();
    // Adds the tables the store lacks; whether it wrote any. `checkFirst`: the file is checked
    // before the write, and the check is over once it returns.
    bool addTables(bool checkFirst);
    // Makes the check of the file at `path` due, on a thread of its own.
    void dueCheck(const QString &path);
    // SQLite's connection under `db`, or null.
    static sqlite3 *handleOf(const QSqlDatabase &db);
    // From now on the statements of `db` end once `stop` holds true; its SQLite connection, for
    // a stop that comes while one runs to interrupt it.
    static sqlite3 *stopsWhenAsked(const QSqlDatabase &db, const std::atomic<bool> &stop);
    // Checks every page of every table and index, the cells they hold and the pages of long
    // values, through the connection `name`; throws StoreError where the file is damaged.
    static void checkReadable(const QString &name);
    [[noreturn]] static void fail(const QString &what, const QSqlError &error);

    struct Check;
    QString m_name;
    std::shared_ptr<Check> m_check;
    int m_busyWaitMs = busyTimeoutMs;
    bool m_waitsForLocks = true;
    std::atomic<bool> m_waitOnlyOnce{false};
    // The log beside the file was there before the open: it is not this connection's to fold in
    // when the file is refused.
    bool m_logWasThere = false;
    // A transaction that may write is under way; one has committed since the open.
    bool m_writing = false;
    bool m_wrote = false;
    QHash<QByteArray, QSqlQuery> m_statements;
    QList<StoreChange> m_changes;
};
