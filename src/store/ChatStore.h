#pragma once

#include "core/chat/PersistantChat.h"
#include "core/chat/PersistantChatActor.h"
#include "store/KeepsNotMade.h"
#include "store/LiveChats.h"
#include "store/StoreChange.h"
#include "store/StoreConnection.h"
#include "store/StoreError.h"
#include "store/StoreNotices.h"
#include "store/StoreReads.h"
#include "store/StoreWork.h"
#include "store/StoredChatReader.h"
#include "store/WaitingChanges.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class Chat;

// The chat store. One store thread owns the connection that writes the file; every operation is
// queued to it and runs there in the order it was queued, each in one transaction, so that
// reads queued there see every write queued before them. The reads the user waits for (a chat,
// the chat list, a knowledge file's text) go aside instead, on a road of their own (StoreReads):
// a write may wait seconds for another program's lock, and a chat clicked meanwhile must not. A
// read aside sees every write committed before it began; what the user did that the file may
// not hold yet is in the live chats (liveChats()). Only writes take the file's write lock: reads
// read on while another program writes. Results come back as futures (awaitable with QCoro);
// after each commit `chatChanged` tells the GUI thread which chat changed.
// It is also the container a stored chat is loaded from: each loaded chat gets a light actor
// that queues the chat's changes here.
class ChatStore final : public QObject, public PersistantChatContainer {
    Q_OBJECT
public:
    using Filter = StoredChatReader::Filter;

    explicit ChatStore(QObject *parent = nullptr);
    ~ChatStore() override;

    // When the check of the whole file that follows the open starts: at once, or once the app
    // asks for it with startCheck() (after its first window), or the first write comes.
    enum class CheckStart { now, later };
    // Opens (and if needed creates) the store file and waits for it; a write waits `busyWaitMs`
    // for another program's lock on the file. A file whose header or schema cannot be read is
    // not opened: throws StoreError. The rest of the file is checked after the open.
    void open(const QString &path, int busyWaitMs = StoreConnection::busyTimeoutMs,
              CheckStart check = CheckStart::now);
    bool isOpen() const;
    // Starts the check an open left for later; nothing when it runs or ran already.
    void startCheck();
    // After open(): the check of every page of the file, which reads on beside the store's
    // work. It ends once the file has read as sound, or with the StoreError that refuses it, or
    // without one when the file closes first (the close stops it: every write has waited for it,
    // or been refused, by then); until it has passed, writes wait for it, and after a failed
    // check every write is refused, so nothing is written to a damaged file. Housekeeping does
    // not wait for it, and once the store closes a write waits for it no longer than for another
    // program's lock. Reads do not wait for it. A failed check
    // is told here alone: what fails after it raises neither operationFailed, damageFound nor
    // readFailed, and its callers' own failures (a chat that could not be made) are not told.
    QFuture<void> checked() const;
    // Ends once every operation queued so far has run and the changes left have been tried
    // once more; it never fails. drain() waits for it.
    QFuture<void> flush();
    void drain();
    // The store's last work on its thread: the hook below runs, the changes left are tried once
    // more and the file closes; the future ends then. The same future every time it is asked.
    QFuture<void> closeFile();
    // Closes the file as above, waiting for it, and ends the store thread; quitting does it, and
    // so does the store's end.
    void close();
    // Whether the store has begun closing its file (GUI thread): what it could not make by then
    // is told with unsaved(), once it has closed.
    bool isClosing() const { return m_fileClosed.isValid(); }
    // From now on (the app quits) damage met by a read or a write ends the store's writes:
    // whatever is asked of it later is refused, and the file stays as the damage found it, its
    // log not folded in (StoreConnection::damageMet()). Any thread.
    void stopWritingOnDamage() { m_connection->stopWritingOnDamage(); }
    // Why the writes ended once the check had passed: damage met as the app quit. Any thread, also
    // once the store has closed: what the store met is known here before any signal of it comes.
    std::optional<StoreError> writesStoppedBy() const { return m_connection->writesStoppedBy(); }
    // Runs once on the calling thread when the store starts closing, before the queue drains:
    // the last changes of live chats (a reply still streaming) are queued there.
    void setBeforeClose(std::function<void()> hook);

    // A new, empty chat with its own copy of `config`; without one, of the configuration the
    // application settings give a new chat now. Later changes of the settings leave it as it is.
    // Making a chat (a new one, or one kept) is awaited by whoever asked for it, who tells the
    // user when it fails: the store does not report it.
    QFuture<qint64> createChat(const ChatConfig &config);
    QFuture<qint64> createChat();
    QFuture<qint64> keep(const PersistantChat &values);
    // Makes a temporary chat persistent: its values are taken now, on the calling thread, and
    // stored as a new chat in one transaction (messages numbered 1, 2, … in the live order).
    QFuture<qint64> keep(const Chat &chat);
    // Makes a temporary chat persistent in place: its values are stored as keep stores them,
    // and the chat itself is given the new stored chat's actor at once. So whatever changes in
    // it from now on (a reply still streaming into it) is queued after its values and lands in
    // the stored chat, though its id is not known here yet.
    QFuture<qint64> keepInPlace(Chat &chat);
    // Keeps the chat, then loads the stored chat as the live chat to show from now on.
    QCoro::Task<std::shared_ptr<Chat>> makePersistent(const Chat &chat);
    // Loads a stored chat as a live chat with its actor; nothing when there is no such chat.
    QCoro::Task<std::shared_ptr<Chat>> openChat(PersistentIdentifier identifier);
    QFuture<std::optional<PersistantChat>> loadChat(qint64 chatId);
    QFuture<bool> deleteChat(qint64 chatId);
    // Deletes a chat left without messages: one that holds none in the file and has no change
    // waiting for the file (what waits may be its first prompt, refused by a full disk). Whether
    // it deleted it; the look and the delete are one step. Housekeeping, as enqueueHousekeeping
    // runs it: a file that does not take it at once keeps the empty chat.
    QFuture<bool> deleteIfEmpty(qint64 chatId);
    QFuture<QList<ChatListEntry>> chatList(Filter filter = Filter::All);
    QFuture<qint64> chatCount(Filter filter = Filter::All);
    QFuture<std::optional<ChatListEntry>> chatListEntry(qint64 chatId);
    QFuture<std::optional<qint64>> messageCount(qint64 chatId);

    QFuture<void> syncMessages(qint64 chatId, const QList<PersistantChat::Message> &added,
                               const QStringList &removedIds);
    QFuture<void> syncDocuments(qint64 chatId, const QList<PersistantChat::Document> &added,
                                const QStringList &removedIds);
    QFuture<void> updateMessage(qint64 chatId, const PersistantChat::Message &message);
    QFuture<void> saveConfig(qint64 chatId, const std::optional<QByteArray> &configData);
    QFuture<void> saveTitle(qint64 chatId, const std::optional<QString> &title);
    QFuture<void> saveUserSystemMessage(qint64 chatId, const std::optional<QString> &text);
    QFuture<void> saveMemoryMessages(qint64 chatId, const QStringList &lines);
    QFuture<void> saveFavourite(qint64 chatId, bool favourite);

    std::shared_ptr<PersistantChatActor> makeChatActor() override;
    std::shared_ptr<const ChatDocumentTexts> documentTexts(qint64 storeRow,
                                                           const QString &documentId) override;

    // The live chats loaded from this store, and the windows showing them (GUI thread only).
    LiveChats &liveChats() { return m_liveChats; }
    // The keeps the user asked for that the file has not taken (GUI thread only): the store
    // makes them once more as it closes.
    KeepsNotMade &keepsNotMade() { return m_keepsNotMade; }

    // Whether a failed operation is reported through operationFailed, or left to its caller,
    // who awaits it and tells the user what happened.
    enum class Failure { reported, leftToCaller };
    // Queues `work(connection)` to run in one transaction after everything queued before it.
    template<typename Work> auto enqueue(Work work, Failure failure = Failure::reported);
    // Queues `work(connection)`, which only reads, the same way, in a transaction that takes no
    // write lock and so never waits for another program's. Its failure goes to its caller;
    // damage met is reported as damageFound, and any other failure through readFailed when
    // `unreadable` names what could not be read ("The chat could not be opened").
    template<typename Work> auto enqueueRead(Work work, QString unreadable = {});
    // Queues `work(connection)`, which only reads, as enqueueRead does, but aside: behind the
    // reads aside queued before it alone, never behind a write, and on a connection of its own.
    // It sees what the file holds as it begins. Changes waiting for the file are tried once more
    // meanwhile, without waiting for them.
    template<typename Work> auto readAside(Work work, QString unreadable = {});
    // Queues `work(connection)`, a write nobody asked for (the clean-up of an empty chat), the
    // same way, without waiting for another program's lock or for the check: when the file does
    // not take it at once, it fails to its caller and is left undone without a word (damage met
    // is reported as damageFound). Nothing may be lost by leaving it undone.
    template<typename Work> auto enqueueHousekeeping(Work work);

    // A change's chat id cell, its write and whose it is, as WaitingChanges tells them.
    using ChatIdRef = WaitingChanges::ChatIdRef;
    using ChatWrite = WaitingChanges::ChatWrite;
    using ChangeOf = WaitingChanges::ChangeOf;
    // Queues a change of a live chat, which nobody awaits, behind everything queued before it;
    // it is made in a transaction of its own. Called on the GUI thread: until the store is done
    // with the change, the live chat stays loaded (liveChats()). When the file cannot take it (a
    // full disk, a read-only or locked file), it stays to be made: before later operations, and
    // as the store closes, the changes left are made again in the order they came, each once. A
    // change that waits holds back the later changes of its chat only; another chat's that fit
    // are made. A change the store refuses for any other reason fails the same way each time:
    // it is reported and dropped, so that it never holds back the changes after it.
    // `record` names what the change writes whole (a message's copy, the title); a change of
    // the same record of the chat takes the place of one still waiting, so that a streaming
    // reply's saves wait as one, and it is the user's if either was. None: the change is never
    // merged (messages added or removed).
    // Housekeeping never waits for another program's lock and is never reported: when the file
    // does not take it at once it is dropped, and unsaved() never counts it.
    void enqueueChange(ChatIdRef chatId, ChatWrite write, QString record = {},
                       ChangeOf of = ChangeOf::user);

    // The user's changes the file has not taken: how many records, of which stored chats, and
    // why. After close(), what was lost with it. A chat deleted meanwhile has none.
    struct Unsaved {
        qsizetype changes = 0;
        QList<qint64> chatIds;
        QString reason;
        // After close(): the titles the file holds for those chats, read as it closed, so that
        // a chat no window holds can be named too. A chat without a title has none here.
        QHash<qint64, QString> storedTitles;
        // After close(): the temporary chats whose keep the file refused to the last, by the
        // titles they had then (none for a chat without one).
        QList<std::optional<QString>> notKept;
    };
    Unsaved unsaved() const;
    // The file the store opened.
    QString path() const;

signals:
    void chatChanged(qint64 chatId, StoreChange::Kind kind);
    // An operation failed and was rolled back (on the GUI thread): a change nobody awaits
    // would otherwise be lost without a word. `changeWaits`: the file refused a change that
    // stays to be written (unsaved() names it while it waits), so nothing is lost yet.
    void operationFailed(const QString &message, bool changeWaits);
    // An operation met damage in the file (on the GUI thread), instead of operationFailed: what
    // the damaged part holds cannot be read or written, whatever the user does.
    void damageFound(const QString &reason);
    // A read failed (on the GUI thread): what could not be read, and why.
    void readFailed(const QString &message);
    // What unsaved() tells changed: changes were left unwritten, or written at last.
    void unsavedChanged();

private:
    template<typename Task> bool post(Task task);
    // Has the changes that wait for the file tried once more, without waiting for another
    // program's lock, unless such a try is queued already: a read aside does so, since the file
    // may take them now, yet never waits for them.
    void nudgeWaitingChanges();
    void announce(const QList<StoreChange> &changes) { m_notices.announce(changes); }
    void handBack(QList<ChatIdRef> done) { m_notices.handBack(std::move(done)); }
    // On the store thread: makes the changes left, in order (WaitingChanges::write()).
    bool writeUnsavedChanges(bool last = false, bool waitForLock = true) {
        return m_unsavedChanges.write(last, waitForLock);
    }
    void noteUnsaved();
    // On the store thread, as the file closes: reads the titles of the chats whose changes it
    // did not take into unsaved(). A read: another program's write lock does not stop it.
    void noteTitlesOfUnsaved();
    // A keep the store makes as its file closes, of the chat as it stood then.
    struct KeepLeft {
        PersistantChat values;
        QFuture<qint64> attempt;
        bool underWay = false;
    };
    // On the store thread, as the file closes: makes the keeps whose own try did not, after the
    // changes left. `waited`: this close has waited out a refusal already.
    void makeKeepsLeft(const QList<KeepLeft> &keeps, bool waited);

    using Change = WaitingChanges::Change;

    QThread m_thread;
    QObject *m_threadContext = nullptr; // lives on m_thread; receives the queued operations
    std::unique_ptr<StoreConnection> m_connection; // used on m_thread only
    mutable QMutex m_mutex;
    bool m_open = false;
    QString m_path;
    QFuture<void> m_checked;                // guarded by m_mutex
    Unsaved m_unsaved;                      // guarded by m_mutex
    std::atomic<int> m_queued{0};           // posted and not yet run
    std::atomic<bool> m_changesWait{false}; // m_unsavedChanges holds any
    std::atomic<bool> m_nudged{false};      // a try of the waiting changes is queued
    StoreNotices m_notices{*this, *m_connection};
    WaitingChanges m_unsavedChanges{*m_connection, m_queued, m_notices,
                                    [this] { noteUnsaved(); }};   // store thread only
    StoreWork m_work{*m_connection, m_unsavedChanges, m_notices}; // store thread only
    std::function<void()> m_beforeClose;
    QFuture<void> m_fileClosed; // GUI thread
    LiveChats m_liveChats{this};
    KeepsNotMade m_keepsNotMade; // GUI thread
    StoreReads m_reads;
};

template<typename Task> bool ChatStore::post(Task task) {
    QMutexLocker lock(&m_mutex);
    if (!m_threadContext)
        return false;
    ++m_queued;
    QMetaObject::invokeMethod(
        m_threadContext,
        [this, task = std::move(task)]() mutable {
            --m_queued;
            task();
        },
        Qt::QueuedConnection);
    return true;
}

template<typename Work> auto ChatStore::enqueue(Work work, Failure failure) {
    using R = std::invoke_result_t<Work &, StoreConnection &>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    const bool queued = post([this, promise, work = std::move(work), failure]() mutable {
        m_work.runInTransaction(*promise, work, failure == Failure::reported);
    });
    if (!queued) {
        promise->setException(
            std::make_exception_ptr(StoreError(QStringLiteral("The chat store is closed"))));
        promise->finish();
    }
    return future;
}

template<typename Work> auto ChatStore::enqueueRead(Work work, QString unreadable) {
    using R = std::invoke_result_t<Work &, StoreConnection &>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    const bool queued =
        post([this, promise, work = std::move(work), unreadable = std::move(unreadable)]() mutable {
            m_work.runRead(*promise, work, unreadable);
        });
    if (!queued) {
        promise->setException(
            std::make_exception_ptr(StoreError(QStringLiteral("The chat store is closed"))));
        promise->finish();
    }
    return future;
}

template<typename Work> auto ChatStore::readAside(Work work, QString unreadable) {
    nudgeWaitingChanges();
    return m_reads.enqueue(std::move(work),
                           [this, unreadable = std::move(unreadable)](std::exception_ptr error) {
                               m_notices.reportReadFailure(error, unreadable);
                           });
}

template<typename Work> auto ChatStore::enqueueHousekeeping(Work work) {
    using R = std::invoke_result_t<Work &, StoreConnection &>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    const bool queued = post([this, promise, work = std::move(work)]() mutable {
        m_work.runHousekeeping(*promise, work);
    });
    if (!queued) {
        promise->setException(
            std::make_exception_ptr(StoreError(QStringLiteral("The chat store is closed"))));
        promise->finish();
    }
    return future;
}
