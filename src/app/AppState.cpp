/*
 * Keeps the chat in front as a raw pointer to a Showing, a hold that setSelectedChat hands out as
 * an opaque shared pointer. m_showing maps each chat's address to a weak reference to its hold, so
 * windows showing one chat get the same hold back. When the last copy of a hold is released, its
 * destructor calls letGo, which drops the expired entry and, if that hold was in front, clears the
 * selection and emits selectedChatChanged. selectedChat() locks the hold's weak chat reference, so
 * it can give null while a hold is still kept.
 */
#include "app/AppState.h"

#include <utility>

struct AppState::Showing {
    const Chat *key;
    std::weak_ptr<Chat> chat;

    Showing(const Chat *key, std::weak_ptr<Chat> chat)
        : key(key)
        , chat(std::move(chat)) {}
    ~Showing() { AppState::shared().letGo(this); }
    Showing(const Showing &) = delete;
    Showing &operator=(const Showing &) = delete;
};

AppState &AppState::shared() {
    // Made with new and never deleted, so a Showing destroyed late in shutdown still finds the
    // instance.
    static AppState *const instance = new AppState;
    return *instance;
}

std::shared_ptr<Chat> AppState::selectedChat() const {
    return m_selected ? m_selected->chat.lock() : nullptr;
}

AppState::ShownChat AppState::setSelectedChat(const std::shared_ptr<Chat> &chat) {
    std::shared_ptr<Showing> showing;
    if (chat) {
        showing = m_showing.value(chat.get()).lock();
        // A hold left over from an earlier chat at the same address is not this chat's.
        if (!showing || showing->chat.lock() != chat) {
            showing = std::make_shared<Showing>(chat.get(), chat);
            m_showing.insert(chat.get(), showing);
        }
    }
    m_selected = showing.get();
    emit selectedChatChanged();
    return showing;
}

void AppState::letGo(const Showing *showing) {
    const auto entry = m_showing.constFind(showing->key);
    // Only an expired entry goes: a newer hold for another chat at the same address may already
    // stand in this slot.
    if (entry != m_showing.constEnd() && entry->expired())
        m_showing.erase(entry);
    if (m_selected != showing)
        return;
    m_selected = nullptr;
    emit selectedChatChanged();
}

void AppState::setHorizontalSizeClass(std::optional<SizeClass> sizeClass) {
    m_horizontalSizeClass = sizeClass;
    emit horizontalSizeClassChanged();
}
