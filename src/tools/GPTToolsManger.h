#pragma once

#include <memory>

class GPTTools;

// Makes and fills the application's two tool registries. The application makes one before any
// window opens and hands the registries down; each manager has registries of its own.
class GPTToolsManger final {
public:
    GPTToolsManger();

    // The tools offered to chats.
    GPTTools &shared() const { return *m_shared; }
    // Those plus the tools only helper chats use; runs every call.
    GPTTools &allTools() const { return *m_allTools; }
    std::shared_ptr<const GPTTools> allToolsPointer() const { return m_allTools; }

private:
    std::shared_ptr<GPTTools> m_shared;
    std::shared_ptr<GPTTools> m_allTools;
};
