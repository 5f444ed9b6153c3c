#pragma once

#include <QFuture>
#include <QList>

#include <memory>

class Chat;

// The keeps of temporary chats that the user asked for and the store's file has not taken (GUI
// thread): one under way, or one the file refused while its chat stays temporary, in sight. As
// the store closes it makes each of them once more, of the chat as it stands then: a keep that
// meets another program's lock as Tavrin quits is tried with the store's other changes, and
// named as not kept if the file still refuses it, rather than lost without a word.
class KeepsNotMade final {
public:
    // A keep of the chat starts; `attempt` gives the stored chat's id once the file took it. It
    // takes the place of an earlier keep of the same chat.
    void started(const std::shared_ptr<Chat> &chat, QFuture<qint64> attempt);
    // The user left the temporary chat: a keep of it the file refused is asked for no more. One
    // still under way stays: a refused keep shows its chat again.
    void leave(const Chat &chat);

    struct Left {
        std::shared_ptr<Chat> chat;
        // The last keep of the chat; one the file took needs nothing more.
        QFuture<qint64> attempt;
        // The keep had not ended when the store began closing: its try was part of the close.
        bool underWay = false;
    };
    // As the store closes: the keeps not known to be made, of the chats still alive. The list
    // is empty afterwards.
    QList<Left> take();

private:
    struct Entry {
        std::weak_ptr<Chat> chat;
        QFuture<qint64> attempt;
    };
    // Drops the entries that need nothing more: keeps made, chats gone.
    void prune();

    QList<Entry> m_entries;
};
