#include "app/AppState.h"

AppState &AppState::shared() {
    static AppState *const instance = new AppState;
    return *instance;
}

void AppState::setSelectedChat(const std::shared_ptr<Chat> &chat) {
    m_selectedChat = chat;
    emit selectedChatChanged();
}

void AppState::setHorizontalSizeClass(std::optional<SizeClass> sizeClass) {
    m_horizontalSizeClass = sizeClass;
    emit horizontalSizeClassChanged();
}
