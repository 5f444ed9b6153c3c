/*
 * Keeps m_chats, the stored chats not deleted, sorted newest first, and maps them to view rows: in
 * the all filter a "Last 30 days" header, the recent chats, an "Older" header and the rest, each
 * header only while its section has chats; in the favourites filter the rows are m_favourites,
 * indexes of the starred chats. load() fills the list from one query; afterwards onStoreChange
 * fetches or removes single chats, and upsert and remove keep the order and emit row signals.
 * Every item passes through withWaitingChanges, which lays the live chat's state and the
 * ChatListChanges flag over it. recount must follow every change to m_chats.
 */
#include "app/ChatListModel.h"

#include "app/ChatListChanges.h"
#include "core/chat/Chat.h"
#include "core/settings/UserDefaultsStore.h"
#include "store/ChatStore.h"
#include "store/StoredChatWriter.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <functional>

namespace {

// Hands the store's answer to `handle` on the model's thread, unless the model is gone by then.
// The answer comes through a watcher that is the model's child, so it goes with the model: a
// continuation with the model as its context must not outlive it (Qt asserts on that), and the
// store answers on its own thread whenever it gets to it. A failed request (already reported by
// the store) hands over nothing; `failed` runs instead.
template<typename T, typename Handle>
void whenAnswered(QObject *model, const QFuture<T> &future, Handle handle,
                  std::function<void()> failed = {}) {
    auto *watcher = new QFutureWatcher<T>(model);
    QObject::connect(watcher, &QFutureWatcherBase::finished, model,
                     [watcher, handle = std::move(handle), failed = std::move(failed)]() mutable {
                         // deleteLater, not delete: the watcher is still emitting finished while
                         // this runs.
                         watcher->deleteLater();
                         const QFuture<T> answer = watcher->future();
                         if (answer.resultCount() > 0)
                             handle(answer.result());
                         else if (failed)
                             failed();
                     });
    // Set after connecting, so an answer that is already there still reaches the handler.
    watcher->setFuture(future);
}

// What a chat's row shows of its last prompt: the newest user message with text.
std::optional<QString> lastUserMessageOf(const Chat &chat) {
    const Chat::MessageList messages = chat.messages();
    // Walks back from the newest message; user messages without content are skipped, and with none
    // left the caller keeps the text it had.
    for (auto message = messages.crbegin(); message != messages.crend(); ++message)
        if ((*message)->role() == ChatRole::user && (*message)->content())
            return (*message)->content();
    return std::nullopt;
}

// A write of a chat that no window holds, as a live chat's own writes go: when the file refuses
// it, it waits with the chat's other changes and is made once the file takes it.
void writeWaiting(ChatStore &store, qint64 chatId,
                  std::function<void(StoredChatWriter &, qint64)> write) {
    // The writer is made anew on the connection each time the queued change runs; the lambda keeps
    // only `write`.
    store.enqueueChange(std::make_shared<const std::atomic<qint64>>(chatId),
                        [write = std::move(write)](StoreConnection &connection, qint64 id) {
                            StoredChatWriter writer(connection);
                            write(writer, id);
                        });
}

} // namespace

const ChatListModel::Dates &ChatListModel::Dates::process() {
    // Computed on the first call and kept: every model made later gets the same two instants.
    static const Dates dates = [] {
        const QDateTime now = QDateTime::currentDateTime();
        // Calendar arithmetic: the day moves back thirty days, the time of day stays.
        return Dates{now, QDateTime(now.date().addDays(-30), now.time(), now.timeSpec())};
    }();
    return dates;
}

// With a null store nothing is connected and nothing loads: the list stays empty and isLoaded()
// false.
ChatListModel::ChatListModel(ChatStore *store, QObject *parent, const Dates &dates)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_dates{dates.launchDate.toUTC(), dates.thirtyDaysAgo.toUTC()} {
    // In UTC like the stored dates: comparing across time specs costs a zone lookup each time.
    if (!store)
        return;
    connect(store, &ChatStore::chatChanged, this,
            [this](qint64 chatId, StoreChange::Kind kind) { onStoreChange(chatId, kind); });
    connect(store, &ChatStore::unsavedChanged, this, &ChatListModel::followWaitingChats);
    connect(&store->liveChats(), &LiveChats::changesOnTheirWayChanged, this,
            &ChatListModel::followWaitingChats);
    connect(&ChatListChanges::of(*store), &ChatListChanges::changed, this,
            &ChatListModel::showWaitingChanges);
    // m_waiting is filled before the listing comes back, so the loaded rows already show the
    // waiting changes.
    followWaitingChats();
    load();
}

ChatListModel::Item ChatListModel::itemFrom(const ChatListEntry &entry) {
    Item item;
    item.id = entry.storeID;
    // Keeps an absent title apart from an empty one: data() shows "New Chat" only for the absent
    // one.
    item.hasTitle = entry.title.has_value();
    item.title = entry.title.value_or(QString());
    // Cut to lastUserMessageKeptLength characters: a 1000-character prompt keeps its first 300.
    item.lastUserMessage =
        entry.lastUserMessage.value_or(QString()).left(lastUserMessageKeptLength);
    item.lastEdit = entry.lastEdit;
    item.favourite = entry.isFavourite;
    return item;
}

QDateTime ChatListModel::sortDate(const Item &item) const {
    // A chat with no last edit sorts as if edited at launch, above every chat edited before it,
    // and counts as recent.
    return item.lastEdit.isValid() ? item.lastEdit : m_dates.launchDate;
}

bool ChatListModel::newer(const Item &a, const Item &b) const {
    const QDateTime da = sortDate(a);
    const QDateTime db = sortDate(b);
    // Equal dates fall back to the larger id first, so no two items tie and lower_bound in upsert
    // finds one place for each.
    return da != db ? da > db : a.id > b.id;
}

bool ChatListModel::isRecent(const Item &item) const {
    // Inclusive: a chat edited exactly at the cut counts as recent.
    return sortDate(item) >= m_dates.thirtyDaysAgo;
}

void ChatListModel::load() {
    // Cleared first; the failure handler sets it again, and onStoreChange reads it to choose a
    // whole reload.
    m_loadFailed = false;
    QFuture<QList<ChatListEntry>> listing = m_store->chatList();
    whenAnswered(
        this, listing,
        [this](const QList<ChatListEntry> &entries) {
            beginResetModel();
            m_chats.clear();
            m_chats.reserve(entries.size());
            ChatListChanges &changes = ChatListChanges::of(*m_store);
            for (const ChatListEntry &entry : entries) {
                // Reported before withWaitingChanges reads the kept flag, so a star the file has
                // already taken no longer overrides the stored one.
                changes.fileHolds(entry.storeID, entry.isFavourite);
                // Left out: a chat the store reported deleted before any listing arrived, and one
                // a list has deleted.
                if (!m_deletedBeforeLoad.contains(entry.storeID) &&
                    !changes.isDeleted(entry.storeID))
                    m_chats.push_back(withWaitingChanges(itemFrom(entry)));
            }
            // Only deletions seen before the first listing are kept; once m_loaded is set,
            // remove() handles them.
            m_deletedBeforeLoad.clear();
            // The store puts chats without a last edit last; here they count as changed at launch.
            std::stable_sort(m_chats.begin(), m_chats.end(),
                             [this](const Item &a, const Item &b) { return newer(a, b); });
            m_loaded = true;
            // Before endResetModel, so rowCount and itemAt answer from the new counts when views
            // read again.
            recount();
            endResetModel();
            emit loaded();
        },
        [this] { m_loadFailed = true; });
}

void ChatListModel::onStoreChange(qint64 chatId, StoreChange::Kind kind) {
    // Before the first listing arrives a deletion is only remembered: the listing in flight may
    // still hold the chat.
    if (kind == StoreChange::Kind::Deleted && !m_loaded)
        m_deletedBeforeLoad.insert(chatId);
    // A list the store could not read is read whole at the next change: the changed chat's row
    // alone would stand for every chat.
    if (m_loadFailed) {
        load();
        return;
    }
    if (kind == StoreChange::Kind::Deleted) {
        remove(chatId);
        return;
    }
    // Any other kind of change reads that chat's entry again.
    fetch(chatId);
}

void ChatListModel::fetch(qint64 chatId) {
    if (!m_store)
        return;
    QFuture<std::optional<ChatListEntry>> reading = m_store->chatListEntry(chatId);
    whenAnswered(this, reading, [this, chatId](const std::optional<ChatListEntry> &entry) {
        // The store is a QPointer: if it is gone when the answer comes, nothing changes.
        if (!m_store)
            return;
        ChatListChanges &changes = ChatListChanges::of(*m_store);
        if (entry)
            changes.fileHolds(chatId, entry->isFavourite);
        // A missing entry or a chat a list deleted takes the row out; remove does nothing for a
        // chat not held.
        if (entry && !changes.isDeleted(chatId))
            upsert(withWaitingChanges(itemFrom(*entry)));
        else
            remove(chatId);
    });
}

ChatListModel::Item ChatListModel::withWaitingChanges(Item item) const {
    if (!m_store)
        return item;
    // Only a waiting chat that is also live takes its live title, prompt and star.
    if (m_waiting.contains(item.id))
        if (const auto chat = m_store->liveChats().find(PersistentIdentifier{item.id})) {
            item.hasTitle = chat->title().has_value();
            item.title = chat->title().value_or(QString());
            if (const std::optional<QString> prompt = lastUserMessageOf(*chat))
                item.lastUserMessage = prompt->left(lastUserMessageKeptLength);
            item.favourite = chat->isFavourite();
        }
    // A star given from a list wins over the stored and the live flag while ChatListChanges keeps
    // it.
    if (const std::optional<bool> favourite = ChatListChanges::of(*m_store).favourite(item.id))
        item.favourite = *favourite;
    return item;
}

void ChatListModel::followWaitingChats() {
    if (!m_store)
        return;
    // A change on its way may wait seconds for the file before it is said to be refused: the
    // row shows what the user did from the moment it was done.
    QList<qint64> waiting = m_store->liveChats().withChangesOnTheirWay();
    // Merged without duplicates: on their way {4, 7} and unsaved {7, 9} give {4, 7, 9}.
    for (const qint64 chatId : m_store->unsaved().chatIds)
        if (!waiting.contains(chatId))
            waiting.append(chatId);
    // The old set is kept to find, at the end, the chats that stopped waiting.
    const QList<qint64> before = std::exchange(m_waiting, std::move(waiting));
    // Chats no longer waiting lose their connections, so their edits stop redrawing rows.
    for (auto followed = m_followed.begin(); followed != m_followed.end();) {
        if (m_waiting.contains(followed.key())) {
            ++followed;
            continue;
        }
        for (const QMetaObject::Connection &connection : std::as_const(*followed))
            disconnect(connection);
        followed = m_followed.erase(followed);
    }
    for (const qint64 chatId : std::as_const(m_waiting)) {
        // A chat already followed is not connected again; a waiting chat with no live chat is
        // shown from the kept flag alone.
        const auto chat = m_followed.contains(chatId)
                              ? nullptr
                              : m_store->liveChats().find(PersistentIdentifier{chatId});
        if (chat) {
            const auto show = [this, chatId] { showWaitingChanges(chatId); };
            m_followed.insert(chatId, {connect(chat.get(), &Chat::titleChanged, this, show),
                                       connect(chat.get(), &Chat::messagesChanged, this, show),
                                       connect(chat.get(), &Chat::isFavouriteChanged, this, show)});
        }
        showWaitingChanges(chatId);
    }
    // Written at last, or given up: the row shows what the file holds.
    for (const qint64 chatId : before)
        if (!m_waiting.contains(chatId))
            fetch(chatId);
}

void ChatListModel::showWaitingChanges(qint64 chatId) {
    // A chat deleted from a list leaves this model whatever the store still holds.
    if (m_store && ChatListChanges::of(*m_store).isDeleted(chatId)) {
        remove(chatId);
        return;
    }
    // A chat not held is not added here; it enters only through load or fetch.
    const int index = indexOf(chatId);
    if (index >= 0)
        upsert(withWaitingChanges(m_chats[size_t(index)]));
}

int ChatListModel::indexOf(qint64 chatId) const {
    const auto found = std::find_if(m_chats.cbegin(), m_chats.cend(),
                                    [chatId](const Item &item) { return item.id == chatId; });
    return found == m_chats.cend() ? -1 : int(found - m_chats.cbegin());
}

void ChatListModel::recount() {
    // Recent chats form a prefix, since m_chats is newest first and isRecent is a date cut: chats
    // edited 2, 20 and 45 days before launch give 2.
    m_recentCount = int(std::partition_point(m_chats.cbegin(), m_chats.cend(),
                                             [this](const Item &item) { return isRecent(item); }) -
                        m_chats.cbegin());
    // Filled in m_chats order, so it stays ascending for lower_bound in viewRow and upsert.
    m_favourites.clear();
    for (int i = 0; i < int(m_chats.size()); ++i)
        if (m_chats[size_t(i)].favourite)
            m_favourites.push_back(i);
}

int ChatListModel::viewRow(int index) const {
    if (index < 0)
        return -1;
    if (m_filter == ChatListFilter::all)
        return index < m_recentCount ? index + 1 : index + recentHeaderRows() + 1;
    // In the favourites view the row is the chat's place among the favourites; an unstarred chat
    // has none.
    const auto found = std::lower_bound(m_favourites.cbegin(), m_favourites.cend(), index);
    return found != m_favourites.cend() && *found == index ? int(found - m_favourites.cbegin())
                                                           : -1;
}

int ChatListModel::rowOf(qint64 chatId) const {
    return viewRow(indexOf(chatId));
}

void ChatListModel::remove(qint64 chatId) {
    const int index = indexOf(chatId);
    if (index < 0)
        return;
    const int row = viewRow(index);
    // The last chat of a section takes its header along.
    const int first = row >= 0 && sectionSize(index) == 1 ? row - 1 : row;
    // A chat the view does not show still leaves m_chats, without row signals.
    if (row >= 0)
        beginRemoveRows({}, first, row);
    m_chats.erase(m_chats.begin() + index);
    recount();
    if (row >= 0)
        endRemoveRows();
}

void ChatListModel::upsert(const Item &item) {
    const int index = indexOf(item.id);
    if (index >= 0) {
        // Unchanged place and visibility: the row is repainted where it is.
        const Item &old = m_chats[size_t(index)];
        // Kept in place only if it still sorts between its neighbours and keeps its section and
        // star; otherwise it is removed and inserted again, which also brings or takes headers.
        const bool before = index == 0 || newer(m_chats[size_t(index - 1)], item);
        const bool after =
            index + 1 == int(m_chats.size()) || newer(item, m_chats[size_t(index + 1)]);
        if (before && after && isRecent(old) == isRecent(item) && old.favourite == item.favourite) {
            m_chats[size_t(index)] = item;
            const int row = viewRow(index);
            if (row >= 0)
                emit dataChanged(this->index(row), this->index(row));
            return;
        }
        remove(item.id);
    }
    // The first chat not newer than the item: it lands before every older one.
    const auto place =
        std::lower_bound(m_chats.begin(), m_chats.end(), item,
                         [this](const Item &a, const Item &b) { return newer(a, b); });
    const int position = int(place - m_chats.begin());
    int row = -1;
    int first = -1;
    if (m_filter == ChatListFilter::all) {
        const bool recent = isRecent(item);
        // A recent item at position 0 in an empty list gives row 1 and, as its section was empty,
        // first 0, so its header comes in too.
        row = recent ? position + 1 : position + recentHeaderRows() + 1;
        // The first chat of a section brings its header.
        const int sectionBefore = recent ? m_recentCount : int(m_chats.size()) - m_recentCount;
        first = sectionBefore == 0 ? row - 1 : row;
    } else if (item.favourite) {
        row = int(std::lower_bound(m_favourites.cbegin(), m_favourites.cend(), position) -
                  m_favourites.cbegin());
        first = row;
    }
    if (row >= 0)
        beginInsertRows({}, first, row);
    m_chats.insert(place, item);
    recount();
    if (row >= 0)
        endInsertRows();
}

int ChatListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    if (m_filter == ChatListFilter::favourites)
        return int(m_favourites.size());
    // 2 recent and 3 older chats give 5 + 1 + 1 = 7 rows; with no older chat the Older header is
    // not counted.
    const int olderHeaderRows = int(m_chats.size()) > m_recentCount ? 1 : 0;
    return int(m_chats.size()) + recentHeaderRows() + olderHeaderRows;
}

int ChatListModel::recentHeaderRows() const {
    return m_recentCount > 0 ? 1 : 0;
}

int ChatListModel::sectionSize(int index) const {
    if (m_filter != ChatListFilter::all)
        return 0;
    return index < m_recentCount ? m_recentCount : int(m_chats.size()) - m_recentCount;
}

const ChatListModel::Item *ChatListModel::itemAt(int row) const {
    if (row < 0)
        return nullptr;
    if (m_filter == ChatListFilter::favourites)
        return row < int(m_favourites.size()) ? &m_chats[size_t(m_favourites[size_t(row)])]
                                              : nullptr;
    // A section's header stands right above its first chat.
    const int olderHeaderRow = m_recentCount + recentHeaderRows();
    // With 2 recent chats rows 0 and 3 are headers; with none, olderHeaderRow is 0.
    if ((row == 0 && m_recentCount > 0) || row == olderHeaderRow)
        return nullptr;
    // Row 1 gives index 0; with 2 recent chats row 4 gives 4 - 1 - 1 = 2.
    const int index = row <= m_recentCount ? row - 1 : row - recentHeaderRows() - 1;
    return index < int(m_chats.size()) ? &m_chats[size_t(index)] : nullptr;
}

Qt::ItemFlags ChatListModel::flags(const QModelIndex &index) const {
    if (index.isValid() && index.row() < rowCount() && !itemAt(index.row()))
        return Qt::ItemNeverHasChildren;
    return QAbstractListModel::flags(index);
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Item *item = itemAt(index.row());
    if (!item) {
        switch (role) {
        case RowKindRole:
            return int(RowKind::header);
        case Qt::DisplayRole:
            // Row 0 is the recent header only while recent chats exist; any other header row is
            // Older.
            return index.row() == 0 && m_recentCount > 0 ? recentHeader : olderHeader;
        default:
            return {};
        }
    }
    switch (role) {
    case RowKindRole:
        return int(RowKind::chat);
    case ChatIdRole:
        return item->id;
    case Qt::DisplayRole:
    case TitleRole:
        return item->hasTitle ? item->title : QStringLiteral("New Chat");
    case LastUserMessageRole:
        return item->lastUserMessage;
    case TitleLengthRole:
        // Counts the same text TitleRole returns, the placeholder included.
        return item->hasTitle ? item->title.size() : QStringLiteral("New Chat").size();
    case LastUserMessageLengthRole:
        return item->lastUserMessage.size();
    case LastEditRole:
        return item->lastEdit;
    case IsFavouriteRole:
        return item->favourite;
    case SelectedRole:
        // Marked when the selection's identifier names the chat; a selection without an identifier
        // marks no row.
        return m_selection && m_selection->identifier && m_selection->identifier->rowID == item->id;
    case ShowInlineStarRole:
        return m_filter == ChatListFilter::all;
    default:
        return {};
    }
}

QString ChatListModel::encodeFilter(ChatListFilter filter) {
    const QString raw =
        filter == ChatListFilter::favourites ? QStringLiteral("favourites") : QStringLiteral("all");
    // Encoded as a one-element JSON array, then the brackets cut off, leaving the JSON string with
    // its quotes: all gives "all" in quotes.
    const QByteArray text = QJsonDocument(QJsonArray{raw}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

std::optional<ChatListFilter> ChatListModel::decodeFilter(const QString &json) {
    QJsonParseError error;
    // Wrapped in brackets so a bare JSON value parses; text holding two values, as in "all","all",
    // gives an array of two and is refused.
    const QJsonDocument document = QJsonDocument::fromJson("[" + json.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    const QJsonValue value = document.array().first();
    if (value == QJsonValue(QStringLiteral("all")))
        return ChatListFilter::all;
    if (value == QJsonValue(QStringLiteral("favourites")))
        return ChatListFilter::favourites;
    // A number or an unknown string gives nullopt.
    return std::nullopt;
}

void ChatListModel::restoreFilter() {
    const QVariant stored = UserDefaultsStore::open()->value(filterKey);
    const std::optional<ChatListFilter> filter =
        stored.isValid() ? decodeFilter(stored.toString()) : std::nullopt;
    const ChatListFilter value = filter.value_or(ChatListFilter::all);
    // An unchanged filter costs no reset.
    if (value == m_filter)
        return;
    beginResetModel();
    m_filter = value;
    endResetModel();
    emit filterChanged(m_filter);
}

void ChatListModel::setFilter(ChatListFilter filter) {
    // Written before the comparison, so choosing the current filter still stores it.
    UserDefaultsStore::open()->setValue(filterKey, encodeFilter(filter));
    if (filter == m_filter)
        return;
    // A reset: the two filters share no row numbering.
    beginResetModel();
    m_filter = filter;
    endResetModel();
    emit filterChanged(m_filter);
}

void ChatListModel::setSelection(const std::optional<ChatSelection> &selection) {
    const auto markedRow = [this] {
        return m_selection && m_selection->identifier ? rowOf(m_selection->identifier->rowID) : -1;
    };
    // Both the old and the new marked rows are redrawn; a row the filter hides is -1 and skipped.
    const int before = markedRow();
    m_selection = selection;
    const int after = markedRow();
    for (int row : {before, after})
        if (row >= 0)
            emit dataChanged(index(row), index(row), {SelectedRole});
}

void ChatListModel::select(int row) {
    const Item *item = itemAt(row);
    if (!item)
        return;
    const ChatSelection selection{PersistentIdentifier{item->id}};
    setSelection(selection);
    emit selectionRequested(selection);
}

void ChatListModel::toggleFavourite(int row) {
    const Item *item = itemAt(row);
    if (!item || !m_store)
        return;
    // A copy: upsert may remove the item the pointer points at.
    Item changed = *item;
    changed.favourite = !changed.favourite;
    if (const auto chat = m_store->liveChats().find(PersistentIdentifier{changed.id})) {
        // The live chat writes it with its other changes, in their order; its toolbar star
        // follows, in whichever window shows it.
        chat->setIsFavourite(changed.favourite);
    } else {
        // Kept there so every list of the store shows it until the file holds it; its changed
        // signal reaches this model too.
        ChatListChanges::of(*m_store).setFavourite(changed.id, changed.favourite);
        writeWaiting(*m_store, changed.id,
                     [favourite = changed.favourite](auto &writer, qint64 id) {
                         writer.saveFavourite(id, favourite);
                     });
    }
    // Shown at once; the store's change signal brings the same values back.
    upsert(changed);
    emit favouriteToggled(changed.id, changed.favourite);
}

void ChatListModel::setKeepsShownChat(std::function<bool()> keepsShownChat) {
    m_keepsShownChat = std::move(keepsShownChat);
}

void ChatListModel::deleteChat(int row) {
    const Item *item = itemAt(row);
    if (!item)
        return;
    const qint64 chatId = item->id;
    const bool deletesShown =
        m_selection && m_selection->identifier && m_selection->identifier->rowID == chatId;
    // Cleared when the shown chat is deleted, when no callback is set, or when it says nothing
    // would be lost; deleting another chat while a reply comes in keeps the selection.
    if (m_selection && (deletesShown || !m_keepsShownChat || !m_keepsShownChat())) {
        setSelection(std::nullopt);
        emit selectionRequested(std::nullopt);
    }
    // The selection is handled without a store; only the deletion needs one.
    if (!m_store)
        return;
    // Gone from every list at once, though the file may take the deletion only later.
    ChatListChanges::of(*m_store).setDeleted(chatId);
    writeWaiting(*m_store, chatId,
                 [](StoredChatWriter &writer, qint64 id) { writer.deleteChat(id); });
}
