#pragma once

#include "store/StoreChange.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>

class QSqlError;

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

    // Creates the folder (0700) and the file (0600) when missing, then opens it with WAL and
    // foreign keys and brings the schema up to date; a statement waits `busyWaitMs` for another
    // process's lock. A store already up to date is only read: it opens while another program
    // holds its write lock. A file that is damaged inside is not opened. Throws StoreError.
    void open(const QString &path, int busyWaitMs = busyTimeoutMs);
    void close();
    bool isOpen() const;

    // Runs a prepared statement with the given values bound in order; throws StoreError.
    // The returned query stays valid until the same statement runs again. It holds the values
    // bound and the rows read until then too.
    QSqlQuery &run(const char *sql, std::initializer_list<QVariant> values = {});
    // The same for a statement that binds or reads a large value (a knowledge file's text),
    // prepared for this run alone: once the caller lets the query go, nothing of the value stays
    // in memory. A cached statement would hold it until it next ran, long after its chat is gone.
    QSqlQuery runOnce(const char *sql, std::initializer_list<QVariant> values = {});
    qint64 lastInsertId(const QSqlQuery &query) const;

    // A transaction that may write: it takes the write lock at once.
    void begin();
    // A transaction that only reads: it takes no write lock, so it reads on while another
    // program writes (the file is in write-ahead-log mode) and never waits for that program.
    void beginRead();
    void commit();
    void rollback();
    // Whether a statement waits for another process's lock (the wait given to open) or is
    // refused at once.
    void setWaitForLocks(bool wait);

    // Changes made by the running transaction, announced once it has committed.
    void noteChange(qint64 chatId, StoreChange::Kind kind);
    QList<StoreChange> takeChanges();

private:
    QSqlQuery prepare(const char *sql) const;
    // Binds the values in order and runs the statement; throws StoreError.
    void execute(QSqlQuery &query, std::initializer_list<QVariant> values) const;
    void execPlain(const QString &sql);
    void createSchema();
    void addTables();
    // Checks every page of every table and index, the cells they hold and the pages of long
    // values; throws StoreError where the file is damaged.
    void checkReadable();
    [[noreturn]] void fail(const QString &what, const QSqlError &error) const;

    QString m_name;
    int m_busyWaitMs = busyTimeoutMs;
    QHash<QByteArray, QSqlQuery> m_statements;
    QList<StoreChange> m_changes;
};
