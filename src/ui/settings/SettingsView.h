#pragma once

#include "core/settings/AutostartEntry.h"

#include <QWidget>

#include <optional>

class AppSettings;
class GPTTools;
class QTabBar;
class QVBoxLayout;

// The settings window's content: a tab bar of the settings groups over the pane of the selected
// group. A pane is made afresh each time its tab is selected and loads its group when shown.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    enum class Settings { general, api, models, chat, imageGeneration, tools, vision };

    static inline const QString settingsWindowTitle = QStringLiteral("Tavrin Settings");

    static QString rawValue(Settings group);
    static std::optional<Settings> fromRawValue(const QString &raw);
    // The tab label of a group that has a tab ("API Keys" for `api`); empty for the others.
    static QString label(Settings group);
    // The groups with a tab, in tab order.
    static QList<Settings> shownGroups();

    SettingsView(std::optional<Settings> selectSettings, AppSettings &settings, GPTTools *tools,
                 AutostartEntry autostart, QWidget *parent = nullptr);

    std::optional<Settings> selectedSettings() const { return m_selected; }
    void select(std::optional<Settings> group);
    // The pane `step` places on along the tab bar, wrapping round at either end.
    void selectNext(int step);
    QTabBar *tabBar() const { return m_tabs; }
    // The pane shown now; none with no selection.
    QWidget *pane() const { return m_pane; }
    // "Settings - General" and so on; empty with no selection.
    QString navigationTitle() const;

private:
    QWidget *makePane(Settings group);

    AppSettings &m_settings;
    GPTTools *m_tools;
    AutostartEntry m_autostart;
    std::optional<Settings> m_selected;
    QTabBar *m_tabs;
    QVBoxLayout *m_paneArea;
    QWidget *m_pane = nullptr;
};
