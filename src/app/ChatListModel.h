#pragma once

#include "core/chat/ChatSelection.h"
#include "store/StoreChange.h"
#include "store/StoredChatReader.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

class ChatStore;

enum class ChatListFilter { all, favourites };

// The stored chats as the chat list shows them: under the headers "Last 30 days" and "Older"
// (a header only over chats of its own), or the favourites alone. Loaded once with one query, then
// kept current from the store's change signal one chat at a time. A chat whose changes the
// store's file has not taken yet shows as the user left it: a chat a window holds with its live
// title, last prompt and star, another with the star or deletion given from a list. It also
// carries the window's selection for the rows and turns clicks, stars and deletions into
// selection changes and store writes, which wait while the file refuses them.
class ChatListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RowKindRole = Qt::UserRole + 1,
        ChatIdRole,
        TitleRole,           // the title, or "New Chat" when the chat has none
        LastUserMessageRole, // empty when absent
        LastEditRole,        // invalid when absent
        IsFavouriteRole,
        SelectedRole,
        ShowInlineStarRole,
        // The lengths of what TitleRole and LastUserMessageRole give: a row's height can be
        // guessed from them without reading thousands of titles' text.
        TitleLengthRole,
        LastUserMessageLengthRole,
    };
    enum class RowKind { header, chat };

    static inline const QString filterKey = QStringLiteral("chatList-filter");
    static inline const QString recentHeader = QStringLiteral("Last 30 days");
    static inline const QString olderHeader = QStringLiteral("Older");
    // A row shows a few lines of the last prompt: more is not kept.
    static constexpr int lastUserMessageKeptLength = 300;

    // The two instants the date groups are cut at; fixed for the life of the process, so no
    // chat moves to "Older" while the app runs.
    struct Dates {
        QDateTime launchDate;
        QDateTime thirtyDaysAgo;
        static const Dates &process();
    };

    explicit ChatListModel(ChatStore *store, QObject *parent = nullptr,
                           const Dates &dates = Dates::process());

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Headers are neither enabled nor selectable: the keyboard passes over them.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    bool isLoaded() const { return m_loaded; }
    // The number of stored chats held, whatever the filter.
    int chatCount() const { return int(m_chats.size()); }
    // The view row of a chat, or -1 when the current filter does not show it.
    int rowOf(qint64 chatId) const;

    ChatListFilter filter() const { return m_filter; }
    // Stores the new filter under "chatList-filter".
    void setFilter(ChatListFilter filter);
    // Reads the stored filter; absent or undecodable data give all. Nothing is stored.
    void restoreFilter();
    static QString encodeFilter(ChatListFilter filter);
    static std::optional<ChatListFilter> decodeFilter(const QString &json);

    std::optional<ChatSelection> selection() const { return m_selection; }
    // The window's selection, as its owner has it; changes only which row is marked.
    void setSelection(const std::optional<ChatSelection> &selection);

    // A click on a chat row: selects that chat.
    void select(int row);
    // The row's star: flips the chat's favourite flag, in the live chat a window holds or else in
    // the store; the selection stays.
    void toggleFavourite(int row);
    // The row's trash: deletes the chat and clears the selection, whichever chat it held, so the
    // window shows no chat; only a shown chat that leaving would lose something of (see
    // setKeepsShownChat) stays, while another chat is deleted.
    void deleteChat(int row);
    // Tells whether leaving the chat shown now would lose something: a temporary chat with
    // messages, a reply still coming in. Without it every deletion clears the selection.
    void setKeepsShownChat(std::function<bool()> keepsShownChat);

signals:
    void loaded();
    // The list changed the selection (a click, or the deletion of the selected chat).
    void selectionRequested(const std::optional<ChatSelection> &selection);
    void filterChanged(ChatListFilter filter);
    // A row's star was flipped.
    void favouriteToggled(qint64 chatId, bool favourite);

private:
    struct Item {
        qint64 id = 0;
        QString title;
        QString lastUserMessage;
        QDateTime lastEdit;
        bool hasTitle = false;
        bool favourite = false;
    };

    static Item itemFrom(const ChatListEntry &entry);
    // The item as the user left the chat while its changes wait for the file.
    Item withWaitingChanges(Item item) const;
    // Follows the live chats whose changes are on their way to the file or wait for it, and
    // shows what they are now.
    void followWaitingChats();
    // Shows the chat's row as withWaitingChanges() has it now.
    void showWaitingChanges(qint64 chatId);
    QDateTime sortDate(const Item &item) const;
    bool newer(const Item &a, const Item &b) const;
    bool isRecent(const Item &item) const;
    void load();
    void onStoreChange(qint64 chatId, StoreChange::Kind kind);
    void fetch(qint64 chatId);
    void upsert(const Item &item);
    void remove(qint64 chatId);
    int indexOf(qint64 chatId) const;
    // The view row the chat at `index` of m_chats has now, or -1.
    int viewRow(int index) const;
    const Item *itemAt(int row) const;
    // A header shows only over chats: 1 while "Last 30 days" has any, else 0.
    int recentHeaderRows() const;
    // How many chats the dated section of the chat at `index` holds; 0 in the favourites view,
    // which has no sections.
    int sectionSize(int index) const;
    void recount();

    QPointer<ChatStore> m_store;
    Dates m_dates;
    std::vector<Item> m_chats;     // newest first
    std::vector<int> m_favourites; // indexes into m_chats, in its order
    int m_recentCount = 0;
    ChatListFilter m_filter = ChatListFilter::all;
    std::optional<ChatSelection> m_selection;
    std::function<bool()> m_keepsShownChat;
    bool m_loaded = false;
    bool m_loadFailed = false; // the last load of the whole list failed
    QSet<qint64> m_deletedBeforeLoad;
    // The stored chats with changes the file has not taken, and the live ones of them followed.
    QList<qint64> m_waiting;
    QHash<qint64, QList<QMetaObject::Connection>> m_followed;
};
