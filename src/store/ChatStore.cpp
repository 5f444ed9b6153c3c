#include "store/ChatStore.h"

#include "core/chat/Chat.h"
#include "store/StoredChatActor.h"
#include "store/StoredChatWriter.h"
#include "store/StoredDocumentTexts.h"

#include <QCoroFuture>

#include <QAtomicInteger>

#include <algorithm>
#include <vector>

namespace {

QString uniqueConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tavrin-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

ChatStore::ChatStore(QObject *parent)
    : QObject(parent)
    , m_connection(std::make_unique<StoreConnection>(uniqueConnectionName())) {
    m_thread.setObjectName(QStringLiteral("ChatStore"));
    m_threadContext = new QObject;
    m_threadContext->moveToThread(&m_thread);
    m_thread.start();
}

ChatStore::~ChatStore() {
    close();
}

void ChatStore::open(const QString &path, int busyWaitMs) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    const bool queued = post([this, promise, path, busyWaitMs] {
        try {
            m_connection->open(path, busyWaitMs);
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if (!queued)
        throw StoreError(QStringLiteral("The chat store is closed"));
    future.waitForFinished();
    QMutexLocker lock(&m_mutex);
    m_open = true;
    m_path = path;
}

bool ChatStore::isOpen() const {
    QMutexLocker lock(&m_mutex);
    return m_open;
}

QFuture<void> ChatStore::flush() {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // No transaction of its own: with nothing waiting, a file that takes no writes has nothing
    // to refuse.
    const bool queued = post([this, promise] {
        writeUnsavedChanges();
        promise->finish();
    });
    if (!queued)
        promise->finish();
    return done;
}

void ChatStore::drain() {
    flush().waitForFinished();
}

void ChatStore::setBeforeClose(std::function<void()> hook) {
    m_beforeClose = std::move(hook);
}

QFuture<void> ChatStore::closeFile() {
    if (m_fileClosed.isValid())
        return m_fileClosed;
    if (std::function<void()> hook = std::exchange(m_beforeClose, nullptr)) {
        try {
            hook();
        } catch (const std::exception &error) {
            // What it could not queue is lost either way; the file still closes.
            qWarning("Chat store: %s", qUtf8Printable(localizedDescription(error)));
        }
    }
    // Queued after every operation already posted, so those commit first.
    auto promise = std::make_shared<QPromise<void>>();
    m_fileClosed = promise->future();
    promise->start();
    const bool queued = post([this, promise] {
        // The last chance for the changes the file has not taken; those it still refuses are
        // lost with the store, and unsaved() tells of them.
        writeUnsavedChanges(true);
        noteTitlesOfUnsaved();
        m_unsavedChanges.clear();
        m_connection->close();
        promise->finish();
    });
    if (!queued)
        promise->finish();
    return m_fileClosed;
}

void ChatStore::close() {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_threadContext)
            return;
    }
    closeFile().waitForFinished();
    QObject *context = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        context = std::exchange(m_threadContext, nullptr);
        m_open = false;
    }
    m_thread.quit();
    m_thread.wait();
    delete context;
}

QFuture<qint64> ChatStore::createChat(const ChatConfig &config) {
    const QByteArray configData = config.toJsonData();
    return enqueue(
        [configData](StoreConnection &c) { return StoredChatWriter(c).insertChat(configData); },
        Failure::leftToCaller);
}

QFuture<qint64> ChatStore::createChat() {
    return createChat(ChatConfig::fromSettings(AppSettings::shared()));
}

QFuture<qint64> ChatStore::keep(const PersistantChat &values) {
    return enqueue([values](StoreConnection &c) { return StoredChatWriter(c).keep(values); },
                   Failure::leftToCaller);
}

namespace {

// Everything is copied here, on the chat's thread; the store thread never sees the chat.
PersistantChat valuesOf(const Chat &chat) {
    PersistantChat values;
    values.configData = chat.config().toJsonData();
    values.userSystemMessage = chat.userSystemMessage();
    values.memoryMessages = chat.memoryMessages();
    values.title = chat.title();
    for (const auto &message : chat.messages())
        values.sortedMessages.append(message->stored());
    for (const auto &document : chat.documents())
        values.documents.append(document->stored());
    return values;
}

} // namespace

QFuture<qint64> ChatStore::keep(const Chat &chat) {
    return keep(valuesOf(chat));
}

QFuture<qint64> ChatStore::keepInPlace(Chat &chat) {
    auto made = std::make_shared<qint64>(0); // on the store thread only
    auto chatId = std::make_shared<std::atomic<qint64>>(0);
    QFuture<qint64> kept = enqueue(
        [values = valuesOf(chat), made](StoreConnection &c) {
            *made = StoredChatWriter(c).keep(values);
            return *made;
        },
        Failure::leftToCaller);
    // Published once the chat is committed, by the next work in the queue: the id of a chat
    // rolled back is the next new chat's, whose record the changes must never reach.
    enqueueRead(
        [made, chatId](StoreConnection &c) {
            if (*made && StoredChatReader(c).messageCount(*made).has_value())
                chatId->store(*made);
        },
        QStringLiteral("The chat kept could not be read back, so its next changes are not "
                       "saved"));
    // In the same turn as the copy: no change of the chat falls between the two.
    chat.setPersistantBacking(std::make_shared<StoredChatActor>(this, chatId));
    return kept;
}

// Every awaited value is held in a named variable: g++ 12 can end the life of an awaited
// temporary before the coroutine resumes.
QCoro::Task<std::shared_ptr<Chat>> ChatStore::makePersistent(const Chat &chat) {
    QPointer<ChatStore> self(this);
    QFuture<qint64> kept = keep(chat);
    const qint64 chatId = co_await kept;
    if (!self)
        co_return std::shared_ptr<Chat>();
    QCoro::Task<std::shared_ptr<Chat>> opening = self->openChat(PersistentIdentifier{chatId});
    std::shared_ptr<Chat> opened = co_await opening;
    co_return opened;
}

QCoro::Task<std::shared_ptr<Chat>> ChatStore::openChat(PersistentIdentifier identifier) {
    QPointer<ChatStore> self(this);
    QFuture<std::optional<PersistantChat>> loading = loadChat(identifier.rowID);
    const std::optional<PersistantChat> stored = co_await loading;
    if (!stored || !self)
        co_return std::shared_ptr<Chat>();
    co_return Chat::initFromPersistant(*stored, *self);
}

std::shared_ptr<PersistantChatActor> ChatStore::makeChatActor() {
    return std::make_shared<StoredChatActor>(this);
}

std::shared_ptr<const ChatDocumentTexts> ChatStore::documentTexts(qint64 storeRow,
                                                                  const QString &documentId) {
    return std::make_shared<StoredDocumentTexts>(this, storeRow, documentId);
}

QFuture<std::optional<PersistantChat>> ChatStore::loadChat(qint64 chatId) {
    return enqueueRead(
        [chatId](StoreConnection &c) { return StoredChatReader(c).loadChat(chatId); },
        QStringLiteral("The chat could not be opened"));
}

QFuture<bool> ChatStore::deleteChat(qint64 chatId) {
    return enqueue([chatId](StoreConnection &c) { return StoredChatWriter(c).deleteChat(chatId); });
}

QFuture<bool> ChatStore::deleteIfEmpty(qint64 chatId) {
    return enqueue([this, chatId](StoreConnection &c) {
        // The changes waiting were tried just before (as before any operation): those still
        // waiting are not in the file, and the file alone would call the chat empty.
        if (hasWaitingChanges(chatId) || StoredChatReader(c).messageCount(chatId) != 0)
            return false;
        return StoredChatWriter(c).deleteChat(chatId);
    });
}

bool ChatStore::hasWaitingChanges(qint64 chatId) const {
    return std::any_of(m_unsavedChanges.begin(), m_unsavedChanges.end(),
                       [chatId](const Change &change) { return change.chatId->load() == chatId; });
}

QFuture<QList<ChatListEntry>> ChatStore::chatList(Filter filter) {
    return enqueueRead(
        [filter](StoreConnection &c) { return StoredChatReader(c).chatList(filter); },
        QStringLiteral("The chat list could not be read"));
}

QFuture<std::optional<qint64>> ChatStore::messageCount(qint64 chatId) {
    // Nothing the user asked for: a chat that could not be counted is kept, without a word.
    return enqueueRead(
        [chatId](StoreConnection &c) { return StoredChatReader(c).messageCount(chatId); });
}

QFuture<std::optional<ChatListEntry>> ChatStore::chatListEntry(qint64 chatId) {
    return enqueueRead(
        [chatId](StoreConnection &c) { return StoredChatReader(c).chatListEntry(chatId); },
        QStringLiteral("A chat of the chat list could not be read"));
}

QFuture<qint64> ChatStore::chatCount(Filter filter) {
    return enqueueRead(
        [filter](StoreConnection &c) { return StoredChatReader(c).chatCount(filter); },
        QStringLiteral("The chats could not be counted"));
}

QFuture<void> ChatStore::syncMessages(qint64 chatId, const QList<PersistantChat::Message> &added,
                                      const QStringList &removedIds) {
    return enqueue(
        [=](StoreConnection &c) { StoredChatWriter(c).syncMessages(chatId, added, removedIds); });
}

QFuture<void> ChatStore::syncDocuments(qint64 chatId, const QList<PersistantChat::Document> &added,
                                       const QStringList &removedIds) {
    return enqueue(
        [=](StoreConnection &c) { StoredChatWriter(c).syncDocuments(chatId, added, removedIds); });
}

QFuture<void> ChatStore::updateMessage(qint64 chatId, const PersistantChat::Message &message) {
    return enqueue([=](StoreConnection &c) { StoredChatWriter(c).updateMessage(chatId, message); });
}

QFuture<void> ChatStore::saveConfig(qint64 chatId, const std::optional<QByteArray> &configData) {
    return enqueue([=](StoreConnection &c) { StoredChatWriter(c).saveConfig(chatId, configData); });
}

QFuture<void> ChatStore::saveTitle(qint64 chatId, const std::optional<QString> &title) {
    return enqueue([=](StoreConnection &c) { StoredChatWriter(c).saveTitle(chatId, title); });
}

QFuture<void> ChatStore::saveUserSystemMessage(qint64 chatId, const std::optional<QString> &text) {
    return enqueue(
        [=](StoreConnection &c) { StoredChatWriter(c).saveUserSystemMessage(chatId, text); });
}

QFuture<void> ChatStore::saveMemoryMessages(qint64 chatId, const QStringList &lines) {
    return enqueue(
        [=](StoreConnection &c) { StoredChatWriter(c).saveMemoryMessages(chatId, lines); });
}

QFuture<void> ChatStore::saveFavourite(qint64 chatId, bool favourite) {
    return enqueue(
        [=](StoreConnection &c) { StoredChatWriter(c).saveFavourite(chatId, favourite); });
}

bool ChatStore::sameChat(const ChatIdRef &a, const ChatIdRef &b) {
    if (a == b)
        return true;
    const qint64 id = a->load();
    return id != 0 && id == b->load();
}

void ChatStore::enqueueChange(ChatIdRef chatId, ChatWrite write, QString record) {
    post([this, change = Change{std::move(chatId), std::move(write), std::move(record)}]() mutable {
        // A later copy of a record still waiting takes its place: the list keeps one change per
        // record, where its first change came.
        const auto waiting = change.record.isEmpty()
                                 ? m_unsavedChanges.end()
                                 : std::find_if(m_unsavedChanges.begin(), m_unsavedChanges.end(),
                                                [&change](const Change &earlier) {
                                                    return earlier.record == change.record &&
                                                           sameChat(earlier.chatId, change.chatId);
                                                });
        if (waiting != m_unsavedChanges.end())
            *waiting = std::move(change);
        else
            m_unsavedChanges.push_back(std::move(change));
        writeUnsavedChanges();
    });
}

bool ChatStore::writeUnsavedChanges(bool last, bool waitForLock) {
    if (m_unsavedChanges.empty() && !m_writeFailing)
        return true;
    StoreConnection &connection = *m_connection;
    if (!connection.isOpen())
        return m_unsavedChanges.empty();
    if (m_writeFailing && !last && m_queued.load() > 0)
        return false;
    // A read tries them only if the file takes writes now, and goes on at once if it does not.
    struct LockWait {
        StoreConnection &connection;
        bool changed = false;
        LockWait(StoreConnection &c, bool wait)
            : connection(c) {
            if (wait)
                return;
            try {
                connection.setWaitForLocks(false);
                changed = true;
            } catch (const StoreError &) {
                // Tried with the usual wait, then.
            }
        }
        ~LockWait() {
            if (!changed)
                return;
            try {
                connection.setWaitForLocks(true);
            } catch (const StoreError &error) {
                qWarning("Chat store: %s", qUtf8Printable(error.text()));
            }
        }
    } lockWait(connection, waitForLock);
    // The changes of a chat wait behind its first refused one, in order; the other chats' go on.
    std::vector<ChatIdRef> held;
    QList<StoreChange> made;
    bool refused = false;
    for (auto it = m_unsavedChanges.begin(); it != m_unsavedChanges.end();) {
        const Change &change = *it;
        if (std::any_of(held.begin(), held.end(), [&change](const ChatIdRef &chat) {
                return sameChat(chat, change.chatId);
            })) {
            ++it;
            continue;
        }
        try {
            connection.begin();
            // A chat whose making failed takes nothing.
            if (const qint64 chatId = change.chatId->load())
                change.write(connection, chatId);
            connection.commit();
            const QList<StoreChange> changes = connection.takeChanges();
            announce(changes);
            made.append(changes);
        } catch (const StoreError &error) {
            // The transaction leaves the file as it was: made again later, the change lands once.
            connection.rollback();
            if (error.fileRefusedWrite()) {
                // Said once as the file starts refusing, not on every retry.
                if (!std::exchange(m_writeFailing, true))
                    reportFailure(std::current_exception(), true);
                m_refusal = error.text();
                refused = true;
                // Every later write would wait out the same lock, or fail alike.
                if (error.cause() == StoreError::Cause::fileRefusedEveryWrite)
                    break;
                held.push_back(change.chatId);
                ++it;
                continue;
            }
            reportFailure(std::current_exception());
        } catch (...) {
            connection.rollback();
            reportFailure(std::current_exception());
        }
        it = m_unsavedChanges.erase(it);
    }
    if (!refused) {
        m_writeFailing = false;
        m_refusal.clear();
    }
    forgetDeleted(made);
    noteUnsaved();
    return !refused;
}

void ChatStore::forgetDeleted(const QList<StoreChange> &changes) {
    QList<qint64> deleted;
    for (const StoreChange &change : changes)
        if (change.kind == StoreChange::Kind::Deleted)
            deleted.append(change.chatId);
    if (deleted.isEmpty() || m_unsavedChanges.empty())
        return;
    std::erase_if(m_unsavedChanges, [&deleted](const Change &change) {
        return deleted.contains(change.chatId->load());
    });
    noteUnsaved();
}

void ChatStore::noteUnsaved() {
    Unsaved unsaved;
    unsaved.changes = qsizetype(m_unsavedChanges.size());
    unsaved.reason = unsaved.changes > 0 ? m_refusal : QString();
    for (const Change &change : m_unsavedChanges)
        if (const qint64 chatId = change.chatId->load();
            chatId && !unsaved.chatIds.contains(chatId))
            unsaved.chatIds.append(chatId);
    {
        QMutexLocker lock(&m_mutex);
        if (unsaved.changes == m_unsaved.changes && unsaved.chatIds == m_unsaved.chatIds)
            return;
        m_unsaved = std::move(unsaved);
    }
    QMetaObject::invokeMethod(
        this, [this] { emit unsavedChanged(); }, Qt::QueuedConnection);
}

void ChatStore::noteTitlesOfUnsaved() {
    if (m_unsavedChanges.empty() || !m_connection->isOpen())
        return;
    QHash<qint64, QString> titles;
    for (const qint64 chatId : unsaved().chatIds) {
        try {
            if (const std::optional<ChatListEntry> entry =
                    StoredChatReader(*m_connection).chatListEntry(chatId);
                entry && entry->title)
                titles.insert(chatId, *entry->title);
        } catch (const StoreError &error) {
            // The chat is named as untitled; what is lost is said all the same.
            qWarning("Chat store: %s", qUtf8Printable(error.text()));
        }
    }
    QMutexLocker lock(&m_mutex);
    m_unsaved.storedTitles = std::move(titles);
}

ChatStore::Unsaved ChatStore::unsaved() const {
    QMutexLocker lock(&m_mutex);
    return m_unsaved;
}

QString ChatStore::path() const {
    QMutexLocker lock(&m_mutex);
    return m_path;
}

void ChatStore::announce(const QList<StoreChange> &changes) {
    if (changes.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, changes] {
            for (const StoreChange &change : changes)
                emit chatChanged(change.chatId, change.kind);
        },
        Qt::QueuedConnection);
}

void ChatStore::reportReadFailure(const std::exception_ptr &error, const QString &unreadable) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &failure) {
        if (failure.damaged()) {
            reportFailure(error);
            return;
        }
        if (unreadable.isEmpty())
            return;
        const QString message = unreadable + QStringLiteral(": ") + failure.text();
        qWarning("Chat store: %s", qUtf8Printable(message));
        QMetaObject::invokeMethod(
            this, [this, message] { emit readFailed(message); }, Qt::QueuedConnection);
    } catch (...) {
        if (!unreadable.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, unreadable] { emit readFailed(unreadable + u'.'); },
                Qt::QueuedConnection);
    }
}

void ChatStore::reportFailure(const std::exception_ptr &error, bool changeWaits) {
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &failure) {
        if (failure.damaged()) {
            qWarning("Chat store: %s is damaged: %s", qUtf8Printable(path()),
                     qUtf8Printable(failure.text()));
            QMetaObject::invokeMethod(
                this, [this, reason = failure.text()] { emit damageFound(reason); },
                Qt::QueuedConnection);
            return;
        }
        message = failure.text();
    } catch (const std::exception &failure) {
        message = localizedDescription(failure);
    } catch (...) {
        message = QStringLiteral("A chat store operation failed.");
    }
    qWarning("Chat store: %s", qUtf8Printable(message));
    QMetaObject::invokeMethod(
        this, [this, message, changeWaits] { emit operationFailed(message, changeWaits); },
        Qt::QueuedConnection);
}
