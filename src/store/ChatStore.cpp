#include "store/ChatStore.h"

#include "core/chat/Chat.h"
#include "store/StoredChatActor.h"
#include "store/StoredChatWriter.h"
#include "store/StoredDocumentTexts.h"

#include <QCoroFuture>

#include <QAtomicInteger>

#include <algorithm>

namespace {

QString uniqueConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tavrin-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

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

ChatStore::ChatStore(QObject *parent)
    : QObject(parent)
    , m_connection(std::make_unique<StoreConnection>(uniqueConnectionName()))
    , m_reads(uniqueConnectionName()) {
    m_thread.setObjectName(QStringLiteral("ChatStore"));
    m_threadContext = new QObject;
    m_threadContext->moveToThread(&m_thread);
    m_thread.start();
}

ChatStore::~ChatStore() {
    close();
}

void ChatStore::open(const QString &path, int busyWaitMs, CheckStart check) {
    struct Opening {
        QPromise<void> done;
        std::exception_ptr failure;
        QFuture<void> checked;
    };
    auto opening = std::make_shared<Opening>();
    QFuture<void> done = opening->done.future();
    opening->done.start();
    const bool queued = post([this, opening, path, busyWaitMs, check] {
        try {
            m_connection->open(path, busyWaitMs);
            if (check == CheckStart::now)
                m_connection->startCheck();
        } catch (...) {
            opening->failure = std::current_exception();
        }
        // A failed open's check has ended with its failure.
        opening->checked = m_connection->checked();
        opening->done.finish();
    });
    if (!queued)
        throw StoreError(QStringLiteral("The chat store is closed"));
    done.waitForFinished();
    QMutexLocker lock(&m_mutex);
    m_checked = opening->checked;
    if (opening->failure)
        std::rethrow_exception(opening->failure);
    m_open = true;
    m_path = path;
    lock.unlock();
    m_reads.open(path, busyWaitMs);
}

void ChatStore::startCheck() {
    // Not through the queue: a write queued meanwhile waits for the check, and would hold the
    // start behind it. The connection's check takes starts from any thread.
    if (isOpen())
        m_connection->startCheck();
}

QFuture<void> ChatStore::checked() const {
    QMutexLocker lock(&m_mutex);
    return m_checked;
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
    // What is queued from here on (keeps and changes still to be made, then the last try) meets
    // another program's lock once, not once each: the quit under a lock takes one wait.
    m_connection->waitForLocksOnlyOnce();
    if (std::function<void()> hook = std::exchange(m_beforeClose, nullptr)) {
        try {
            hook();
        } catch (const std::exception &error) {
            // What it could not queue is lost either way; the file still closes.
            qWarning("Chat store: %s", qUtf8Printable(localizedDescription(error)));
        }
    }
    // The temporary chats the user asked to keep and the file has not taken are kept as they
    // stand now, the replies still streaming included.
    QList<KeepLeft> keeps;
    for (const KeepsNotMade::Left &left : m_keepsNotMade.take())
        keeps.append({valuesOf(*left.chat), left.attempt, left.underWay});
    // Queued after every operation already posted, so those commit first.
    auto promise = std::make_shared<QPromise<void>>();
    m_fileClosed = promise->future();
    promise->start();
    const bool queued = post([this, promise, keeps = std::move(keeps)] {
        // A keep under way as the store began closing that the file refused has waited out the
        // refusal once in this close already: nothing here waits for it again.
        const bool waited = std::any_of(keeps.begin(), keeps.end(), [](const KeepLeft &keep) {
            return keep.underWay && keep.attempt.resultCount() == 0;
        });
        // The last chance for the changes the file has not taken; those it still refuses are
        // lost with the store, and unsaved() tells of them.
        const bool written = writeUnsavedChanges(true, !waited);
        makeKeepsLeft(keeps, waited || !written);
        noteTitlesOfUnsaved();
        QList<ChatIdRef> lost;
        for (const Change &change : m_unsavedChanges)
            lost.append(change.chatId);
        m_unsavedChanges.clear();
        handBack(std::move(lost));
        m_changesWait = false;
        // The reads' connection closes first: SQLite folds the log into the file and deletes it
        // only as the last connection to close does, and only if that one may write. The file
        // alone then holds every change, for a copy or a backup of it.
        m_reads.closeFile();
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
    m_reads.stop();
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
    return readAside([chatId](StoreConnection &c) { return StoredChatReader(c).loadChat(chatId); },
                     QStringLiteral("The chat could not be opened"));
}

QFuture<bool> ChatStore::deleteChat(qint64 chatId) {
    return enqueue([chatId](StoreConnection &c) { return StoredChatWriter(c).deleteChat(chatId); });
}

QFuture<bool> ChatStore::deleteIfEmpty(qint64 chatId) {
    // Nobody asked for it: an empty chat left in the list loses nothing, while a wait for
    // another program's lock would hold up every change queued behind it.
    return enqueueHousekeeping([this, chatId](StoreConnection &c) {
        // The changes waiting were tried just before (as before any operation): those still
        // waiting are not in the file, and the file alone would call the chat empty.
        if (m_unsavedChanges.hasChangesOf(chatId) || StoredChatReader(c).messageCount(chatId) != 0)
            return false;
        return StoredChatWriter(c).deleteChat(chatId);
    });
}

QFuture<QList<ChatListEntry>> ChatStore::chatList(Filter filter) {
    return readAside([filter](StoreConnection &c) { return StoredChatReader(c).chatList(filter); },
                     QStringLiteral("The chat list could not be read"));
}

QFuture<std::optional<qint64>> ChatStore::messageCount(qint64 chatId) {
    // Nothing the user asked for: a chat that could not be counted is kept, without a word.
    return readAside(
        [chatId](StoreConnection &c) { return StoredChatReader(c).messageCount(chatId); });
}

QFuture<std::optional<ChatListEntry>> ChatStore::chatListEntry(qint64 chatId) {
    return readAside(
        [chatId](StoreConnection &c) { return StoredChatReader(c).chatListEntry(chatId); },
        QStringLiteral("A chat of the chat list could not be read"));
}

QFuture<qint64> ChatStore::chatCount(Filter filter) {
    return readAside([filter](StoreConnection &c) { return StoredChatReader(c).chatCount(filter); },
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

void ChatStore::enqueueChange(ChatIdRef chatId, ChatWrite write, QString record, ChangeOf of) {
    // The live chat stays loaded from now on until the store is done with the change: opened
    // again meanwhile, it is the chat as the user left it, not the file's older copy.
    m_liveChats.changeHandedOver(chatId);
    const bool queued =
        post([this, change = Change{chatId, std::move(write), std::move(record), of}]() mutable {
            // Housekeeping asks for no wait: the user's changes waiting are tried as a read tries
            // them.
            const bool wait = change.of == ChangeOf::user;
            m_unsavedChanges.add(std::move(change));
            writeUnsavedChanges(false, wait);
        });
    if (!queued)
        m_liveChats.changesDone({chatId});
}

void ChatStore::nudgeWaitingChanges() {
    if (!m_changesWait.load() || m_nudged.exchange(true))
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_threadContext) {
        m_nudged = false;
        return;
    }
    // Not counted as queued work: the changes' own tries ahead of it still wait for the lock.
    QMetaObject::invokeMethod(
        m_threadContext,
        [this] {
            m_nudged = false;
            writeUnsavedChanges(false, false);
        },
        Qt::QueuedConnection);
}

void ChatStore::noteUnsaved() {
    m_changesWait = !m_unsavedChanges.empty();
    Unsaved unsaved;
    for (const Change &change : m_unsavedChanges) {
        // Housekeeping left waiting behind a chat's refused change is nothing of the user's.
        if (change.of == ChangeOf::housekeeping)
            continue;
        ++unsaved.changes;
        if (const qint64 chatId = change.chatId->load();
            chatId && !unsaved.chatIds.contains(chatId))
            unsaved.chatIds.append(chatId);
    }
    unsaved.reason = unsaved.changes > 0 ? m_unsavedChanges.refusal() : QString();
    {
        QMutexLocker lock(&m_mutex);
        if (unsaved.changes == m_unsaved.changes && unsaved.chatIds == m_unsaved.chatIds)
            return;
        m_unsaved = std::move(unsaved);
    }
    QMetaObject::invokeMethod(
        this, [this] { emit unsavedChanged(); }, Qt::QueuedConnection);
}

void ChatStore::makeKeepsLeft(const QList<KeepLeft> &keeps, bool waited) {
    StoreConnection &connection = *m_connection;
    QList<std::optional<QString>> notKept;
    QString refusal;
    for (const KeepLeft &keep : keeps) {
        // Made by its own try: its chat's later changes were made after it, with the rest.
        if (keep.attempt.resultCount() > 0)
            continue;
        // A file that refused a moment ago is not waited for again: the quit goes on. (The
        // connection closes next: what it waits for need not be set back.)
        if (std::exchange(waited, false)) {
            try {
                connection.setWaitForLocks(false);
            } catch (const StoreError &error) {
                qWarning("Chat store: %s", qUtf8Printable(error.text()));
            }
        }
        try {
            connection.begin();
            StoredChatWriter(connection).keep(keep.values);
            connection.commit();
            announce(connection.takeChanges());
            continue;
        } catch (const StoreError &error) {
            connection.rollback();
            refusal = error.text();
            if (error.damaged())
                m_notices.reportFailure(std::current_exception());
        } catch (const std::exception &error) {
            connection.rollback();
            refusal = localizedDescription(error);
        }
        notKept.append(keep.values.title);
        waited = true;
    }
    if (notKept.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_unsaved.notKept = std::move(notKept);
    if (m_unsaved.reason.isEmpty())
        m_unsaved.reason = refusal;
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
            if (error.damaged())
                m_notices.reportFailure(std::current_exception());
            else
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
