#pragma once

#include "store/ChatStore.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

// A fresh store file in a temporary folder, closed and reopened on demand so that every check
// reads what reached the file, not what a connection still holds.
class StoreFixture {
public:
    StoreFixture()
        : m_path(m_dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"))) {
        reopen();
    }

    ChatStore &store() { return *m_store; }
    QString path() const { return m_path; }

    void reopen() {
        m_store.reset();
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_path);
    }

    void close() { m_store.reset(); }

    // Counts rows with a connection of its own; the store must be closed.
    qint64 count(const QString &table) const {
        return scalar(QStringLiteral("SELECT count(*) FROM ") + table).toLongLong();
    }

    // Runs one statement with a connection of its own; the store must be closed.
    bool exec(const QString &sql) const {
        const QString name = QStringLiteral("fixture-writer");
        bool done = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_path);
            if (db.open()) {
                QSqlQuery query(db);
                done = query.exec(sql);
            }
        }
        QSqlDatabase::removeDatabase(name);
        return done;
    }

    QVariant scalar(const QString &sql) const {
        const QString name = QStringLiteral("fixture-reader");
        QVariant result;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_path);
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(sql) && query.next())
                    result = query.value(0);
            }
        }
        QSqlDatabase::removeDatabase(name);
        return result;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<ChatStore> m_store;
};

// SQLite's page limit stands in for a full disk: set below the file's size, it holds the file at
// the size it has, and a write that needs a new page fails as on a full disk. The pragma answers
// with a row, which is let go: a statement left open holds a read of the file, and a write begun
// then is refused at once under another program's lock instead of waiting for it.
inline void fillTheDisk(ChatStore &store) {
    store.enqueue([](StoreConnection &c) { c.run("PRAGMA max_page_count = 1").finish(); })
        .waitForFinished();
}
inline void freeSpace(ChatStore &store) {
    store.enqueue([](StoreConnection &c) { c.run("PRAGMA max_page_count = 1073741823").finish(); })
        .waitForFinished();
}

// Captures what the code under test writes to standard output.
class StdoutCapture {
public:
    StdoutCapture() {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(1);
        ::dup2(m_file.handle(), 1);
    }
    ~StdoutCapture() { restore(); }

    QString take() {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// Small records for tests, dated from a fixed second.
inline QDateTime at(int second) {
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(second) * 1000);
}

inline PersistantChat::Message message(const QString &id, const QString &role,
                                       const QString &content, int second) {
    PersistantChat::Message m;
    m.id = id;
    m.role = role;
    m.content = content;
    m.timestamp = at(second);
    return m;
}

inline QStringList ids(const PersistantChat &chat) {
    QStringList out;
    for (const PersistantChat::Message &m : chat.sortedMessages)
        out.append(m.id);
    return out;
}

inline QList<qint64> numbers(const PersistantChat &chat) {
    QList<qint64> out;
    for (const PersistantChat::Message &m : chat.sortedMessages)
        out.append(m.numberInChat);
    return out;
}

// Overwrites the start of page `page` (1 is the first, -1 the last) of a store with 0xff bytes,
// as a failing disk might: a page of the tables' trees no longer reads as one, and the link from an
// overflow page to the next points past the file's end.
inline void damagePage(const QString &path, qint64 page) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray header = file.read(100);
    QCOMPARE(header.left(15), QByteArray("SQLite format 3"));
    const int pageSize = (quint8(header[16]) << 8) | quint8(header[17]);
    if (page < 0)
        page = file.size() / pageSize + 1 + page;
    QVERIFY(file.seek((page - 1) * pageSize));
    file.write(QByteArray(16, char(0xff)));
}

// Waits for a store operation; rethrows its failure.
template<typename T> T result(QFuture<T> future) {
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}
