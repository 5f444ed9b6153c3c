#include "store/ChatStore.h"

#include "core/chat/Chat.h"
#include "store/StoredChatActor.h"
#include "store/StoredChatWriter.h"

#include <QCoroFuture>

#include <QAtomicInteger>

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

void ChatStore::open(const QString &path) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    const bool queued = post([this, promise, path] {
        try {
            m_connection->open(path);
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

void ChatStore::drain() {
    QFuture<void> done = enqueue([](StoreConnection &) {});
    done.waitForFinished();
}

void ChatStore::setBeforeClose(std::function<void()> hook) {
    m_beforeClose = std::move(hook);
}

void ChatStore::close() {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_threadContext)
            return;
    }
    if (std::function<void()> hook = std::exchange(m_beforeClose, nullptr))
        hook();
    // Queued after every operation already posted, so those commit first.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> closed = promise->future();
    promise->start();
    post([this, promise] {
        // The last chance for the changes the file has not taken; those it still refuses are
        // lost with the store, and unsaved() tells of them.
        writeUnsavedChanges();
        m_unsavedChanges.clear();
        m_connection->close();
        promise->finish();
    });
    closed.waitForFinished();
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
    enqueue([made, chatId](StoreConnection &c) {
        if (*made && StoredChatReader(c).messageCount(*made).has_value())
            chatId->store(*made);
    });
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

QFuture<std::optional<PersistantChat>> ChatStore::loadChat(qint64 chatId) {
    return enqueue([chatId](StoreConnection &c) { return StoredChatReader(c).loadChat(chatId); });
}

QFuture<bool> ChatStore::deleteChat(qint64 chatId) {
    return enqueue([chatId](StoreConnection &c) { return StoredChatWriter(c).deleteChat(chatId); });
}

QFuture<QList<ChatListEntry>> ChatStore::chatList(Filter filter) {
    return enqueue([filter](StoreConnection &c) { return StoredChatReader(c).chatList(filter); });
}

QFuture<std::optional<qint64>> ChatStore::messageCount(qint64 chatId) {
    return enqueue(
        [chatId](StoreConnection &c) { return StoredChatReader(c).messageCount(chatId); });
}

QFuture<std::optional<ChatListEntry>> ChatStore::chatListEntry(qint64 chatId) {
    return enqueue(
        [chatId](StoreConnection &c) { return StoredChatReader(c).chatListEntry(chatId); });
}

QFuture<qint64> ChatStore::chatCount(Filter filter) {
    return enqueue([filter](StoreConnection &c) { return StoredChatReader(c).chatCount(filter); });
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

void ChatStore::enqueueChange(ChatIdRef chatId, ChatWrite write) {
    post([this, change = Change{std::move(chatId), std::move(write)}]() mutable {
        m_unsavedChanges.push_back(std::move(change));
        writeUnsavedChanges();
    });
}

bool ChatStore::writeUnsavedChanges() {
    if (m_unsavedChanges.empty() && !m_writeFailing)
        return true;
    StoreConnection &connection = *m_connection;
    if (!connection.isOpen())
        return m_unsavedChanges.empty();
    while (!m_unsavedChanges.empty()) {
        const Change &change = m_unsavedChanges.front();
        try {
            connection.begin();
            // A chat whose making failed takes nothing.
            if (const qint64 chatId = change.chatId->load())
                change.write(connection, chatId);
            connection.commit();
            announce(connection.takeChanges());
        } catch (const StoreError &error) {
            // The transaction leaves the file as it was: made again later, the change lands once.
            connection.rollback();
            if (error.fileRefusedWrite()) {
                // Said once as the file starts refusing, not on every retry.
                if (!std::exchange(m_writeFailing, true))
                    reportFailure(std::current_exception());
                noteUnsaved(error.text());
                return false;
            }
            reportFailure(std::current_exception());
        } catch (...) {
            connection.rollback();
            reportFailure(std::current_exception());
        }
        m_unsavedChanges.pop_front();
    }
    m_writeFailing = false;
    noteUnsaved({});
    return true;
}

void ChatStore::noteUnsaved(const QString &reason) {
    Unsaved unsaved;
    unsaved.changes = qsizetype(m_unsavedChanges.size());
    unsaved.reason = reason;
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

void ChatStore::reportFailure(const std::exception_ptr &error) {
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        message = localizedDescription(failure);
    } catch (...) {
        message = QStringLiteral("A chat store operation failed.");
    }
    qWarning("Chat store: %s", qUtf8Printable(message));
    QMetaObject::invokeMethod(
        this, [this, message] { emit operationFailed(message); }, Qt::QueuedConnection);
}
