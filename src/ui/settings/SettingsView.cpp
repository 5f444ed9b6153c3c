#include "ui/settings/SettingsView.h"

#include "core/settings/AppSettings.h"
#include "ui/kit/FocusMark.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/settings/APIKeysSettingsView.h"
#include "ui/settings/GeneralChatSettingsView.h"
#include "ui/settings/GeneralImageGenerationSettingsView.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/GeneralToolsSettingsView.h"

#include <QApplication>
#include <QScrollArea>
#include <QShortcut>
#include <QTabBar>
#include <QVBoxLayout>

QString SettingsView::rawValue(Settings group) {
    switch (group) {
    case Settings::general:
        return QStringLiteral("General");
    case Settings::api:
        return QStringLiteral("API");
    case Settings::models:
        return QStringLiteral("Models");
    case Settings::chat:
        return QStringLiteral("Chat");
    case Settings::imageGeneration:
        return QStringLiteral("Image Generation");
    case Settings::tools:
        return QStringLiteral("Tools");
    case Settings::vision:
        return QStringLiteral("Vision");
    }
    return {};
}

std::optional<SettingsView::Settings> SettingsView::fromRawValue(const QString &raw) {
    for (Settings group : {Settings::general, Settings::api, Settings::models, Settings::chat,
                           Settings::imageGeneration, Settings::tools, Settings::vision})
        if (rawValue(group) == raw)
            return group;
    return std::nullopt;
}

QString SettingsView::label(Settings group) {
    switch (group) {
    case Settings::api:
        return QStringLiteral("API Keys");
    case Settings::general:
    case Settings::chat:
    case Settings::tools:
    case Settings::imageGeneration:
        return rawValue(group);
    case Settings::models:
    case Settings::vision:
        break;
    }
    return {};
}

QList<SettingsView::Settings> SettingsView::shownGroups() {
    return {Settings::api, Settings::general, Settings::chat, Settings::tools,
            Settings::imageGeneration};
}

SettingsView::SettingsView(std::optional<Settings> selectSettings, AppSettings &settings,
                           GPTTools *tools, AutostartEntry autostart, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_tools(tools)
    , m_autostart(std::move(autostart))
    , m_tabs(new QTabBar(this)) {
    setWindowTitle(settingsWindowTitle);
    SecondaryWindow::closeOnEscape(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(true);
    FocusMark::drawOverCurrentTab(m_tabs);
    for (Settings group : shownGroups())
        m_tabs->addTab(label(group));
    layout->addWidget(m_tabs, 0, Qt::AlignHCenter);
    m_paneArea = new QVBoxLayout;
    layout->addLayout(m_paneArea, 1);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        const QList<Settings> groups = shownGroups();
        if (index >= 0 && index < groups.size() && groups[index] != m_selected)
            select(groups[index]);
    });
    // The keys of Qt's tab widgets move between the panes from anywhere in the window, wrapping
    // round at either end. As shortcuts they come before a pane's own use of the keys: a text
    // editor would type Ctrl+Tab's tab, a slider would page on Ctrl+PgDown.
    const auto stepBy = [this](const QList<QKeySequence> &keys, int step) {
        for (const QKeySequence &key : keys) {
            auto *shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, step] { selectNext(step); });
        }
    };
    stepBy({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
    // Ctrl+Shift+Tab arrives as Backtab; X11's key map offers it to shortcuts as Tab.
    stepBy({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
            QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
           -1);
    select(selectSettings);
    resize(720, 560);
}

void SettingsView::selectNext(int step) {
    const QList<Settings> groups = shownGroups();
    const qsizetype count = groups.size();
    if (count == 0)
        return;
    const qsizetype at = m_selected ? groups.indexOf(*m_selected) : -1;
    // With no pane shown, forward starts at the first and back at the last.
    const qsizetype next =
        at < 0 ? (step > 0 ? 0 : count - 1) : ((at + step) % count + count) % count;
    const bool focusInPane = m_pane && m_pane->isAncestorOf(QApplication::focusWidget());
    select(groups[next]);
    // A pane key is the keyboard in use: whatever holds the keyboard shows it from now on, as
    // after a Tab, also the tab bar that took it unmarked when the window opened.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->update();
    // The keyboard goes with the pane, as in Qt's tab widgets: to the new pane's first stop.
    if (focusInPane && m_pane) {
        QWidget *stop = m_pane->nextInFocusChain();
        while (stop != m_pane && m_pane->isAncestorOf(stop) &&
               !((stop->focusPolicy() & Qt::TabFocus) && stop->isVisibleTo(m_pane) &&
                 stop->isEnabled()))
            stop = stop->nextInFocusChain();
        if (m_pane->isAncestorOf(stop))
            stop->setFocus(Qt::TabFocusReason);
        else
            m_tabs->setFocus(Qt::TabFocusReason);
    }
}

void SettingsView::select(std::optional<Settings> group) {
    m_selected = group;
    if (m_pane) {
        m_pane->hide();
        m_pane->deleteLater();
        m_pane = nullptr;
    }
    const qsizetype index = group ? shownGroups().indexOf(*group) : -1;
    {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(int(index));
    }
    if (index >= 0) {
        m_pane = makePane(*group);
        m_paneArea->addWidget(m_pane);
        m_pane->show();
    }
}

QString SettingsView::navigationTitle() const {
    if (!m_selected || label(*m_selected).isEmpty())
        return {};
    return QStringLiteral("Settings - ") + label(*m_selected);
}

QWidget *SettingsView::makePane(Settings group) {
    switch (group) {
    case Settings::api: {
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFocusPolicy(Qt::NoFocus); // the key fields inside are the stops
        scroll->setWidget(new APIKeysSettingsView(m_settings, scroll));
        return scroll;
    }
    case Settings::general:
        return new GeneralSettingsView(m_settings, m_autostart, this);
    case Settings::chat:
        return new GeneralChatSettingsView(m_settings, this);
    case Settings::tools:
        return new GeneralToolsSettingsView(m_settings, m_tools, this);
    case Settings::imageGeneration:
        return new GeneralImageGenerationSettingsView(m_settings, this);
    case Settings::models:
    case Settings::vision:
        break;
    }
    return nullptr;
}
