#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Chat;
class QVBoxLayout;

// The right column of the main window: the per-chat settings of the chat the window shows.
// The pane only lays them out; the settings view itself comes from a factory the application
// installs, called for each chat the pane shows (until one is installed, a placeholder stands in).
class ChatExtraView final : public QWidget {
    Q_OBJECT
public:
    enum class Tab { settings, files };
    static inline const QString selectedTabKey = QStringLiteral("ChatExtraView-selectedTab");

    // Makes the settings view of one chat, parented to `parent`.
    using SettingsViewFactory =
        std::function<QWidget *(const std::shared_ptr<Chat> &chat, QWidget *parent)>;
    // Points a settings view made by the factory at another chat; false when it cannot.
    using SettingsViewRetarget =
        std::function<bool(QWidget *view, const std::shared_ptr<Chat> &chat)>;

    explicit ChatExtraView(QWidget *parent = nullptr);

    void setSettingsViewFactory(SettingsViewFactory factory);
    void setSettingsViewRetarget(SettingsViewRetarget retarget);
    // A different chat goes to the settings view in place when it can be pointed at it (its own
    // state, such as folds and scrolling, stays); otherwise it gets a new settings view. The same
    // chat keeps its view and state.
    void setChat(const std::shared_ptr<Chat> &chat);
    std::shared_ptr<Chat> chat() const { return m_chat; }
    QWidget *settingsView() const { return m_settingsView; }

    static QString rawValue(Tab tab);
    static std::optional<Tab> tabFromRawValue(const QString &raw);

private:
    void rebuild();

    SettingsViewFactory m_factory;
    SettingsViewRetarget m_retarget;
    std::shared_ptr<Chat> m_chat;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_settingsView;
};
