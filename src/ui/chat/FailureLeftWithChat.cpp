#include "ui/chat/FailureLeftWithChat.h"

#include "core/chat/Chat.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>

namespace {

// The chats held, a child of the application: they go with it, never after it.
class HeldChats final : public QObject {
public:
    explicit HeldChats(QObject *parent)
        : QObject(parent) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { m_chats.clear(); });
    }

    static HeldChats *instance() {
        static QPointer<HeldChats> held;
        if (!held && QCoreApplication::instance())
            held = new HeldChats(QCoreApplication::instance());
        return held;
    }

    void hold(const std::shared_ptr<Chat> &chat) {
        if (m_chats.contains(chat))
            return;
        m_chats.append(chat);
        const std::weak_ptr<Chat> weak = chat;
        const auto letGo = [this, weak] {
            const std::shared_ptr<Chat> held = weak.lock();
            if (!held || (!held->isDeleted() && held->hasUnshownFailure()))
                return;
            disconnect(held.get(), nullptr, this, nullptr);
            m_chats.removeAll(held);
            // Let go of after the signal: the chat may be at its end, and must not end inside
            // its own signal.
            QMetaObject::invokeMethod(
                this, [held] {}, Qt::QueuedConnection);
        };
        connect(chat.get(), &Chat::unshownFailureChanged, this, letGo);
        connect(chat.get(), &Chat::deleted, this, letGo);
    }

private:
    QList<std::shared_ptr<Chat>> m_chats;
};

} // namespace

void FailureLeftWithChat::leave(const std::shared_ptr<Chat> &chat, const QString &failure) {
    if (!chat || chat->isDeleted())
        return;
    // Held first: a window showing the chat takes the failure within the next call, and the
    // chat is let go of again then.
    if (chat->persistantBacking())
        if (HeldChats *held = HeldChats::instance())
            held->hold(chat);
    chat->setUnshownFailure(failure);
}
