#pragma once

#include "ui/settings/GeneralSettingsViewModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class FormTextField;
class QCheckBox;
class QLabel;
class SegmentedPicker;
class TextButton;

// The general pane: run on startup, appearance and the quick-chat shortcut, recorded from a key
// press in its field. The dock setting has no meaning on this desktop, so it has no control.
class GeneralSettingsView final : public QWidget {
    Q_OBJECT
public:
    static inline const QString shortcutFootnote =
        QStringLiteral("Select the field and press the new desired key combination");

    GeneralSettingsView(AppSettings &settings, AutostartEntry autostart, QWidget *parent = nullptr);

    GeneralSettingsViewModel &viewModel() { return m_viewModel; }
    QCheckBox *runOnStartupToggle() const { return m_runOnStartup; }
    SegmentedPicker *appearancePicker() const { return m_appearance; }
    FormTextField *shortcutField() const { return m_shortcut; }
    TextButton *resetButton() const { return m_reset; }
    // The "Error" alert while it is up.
    QMessageBox *errorAlert() const { return m_errorAlert; }
    QLabel *shortcutMessage() const { return m_shortcutMessage; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    GeneralSettingsViewModel m_viewModel;
    QCheckBox *m_runOnStartup;
    SegmentedPicker *m_appearance;
    FormTextField *m_shortcut;
    TextButton *m_reset;
    QPointer<QMessageBox> m_errorAlert;
    QLabel *m_shortcutMessage;
};
