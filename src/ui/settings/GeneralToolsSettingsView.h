#pragma once

#include "ui/settings/GeneralToolsSettingsViewModel.h"

#include <QWidget>

class FormTextField;
class QCheckBox;
class QComboBox;
class QLabel;
class QStackedLayout;

// The new-chat tool defaults pane: tools on, the knowledge limit, $PATH, the model of the
// assistants tools spawn with its limits, and the switch of every tool.
class GeneralToolsSettingsView final : public QWidget {
    Q_OBJECT
public:
    using ViewModel = GeneralToolsSettingsViewModel;

    static const QString pathExplanation;

    GeneralToolsSettingsView(AppSettings &settings, GPTTools *tools, QWidget *parent = nullptr);

    ViewModel &viewModel() { return m_viewModel; }
    bool showsNotice() const;
    QCheckBox *enabledToggle() const { return m_enabled; }
    QComboBox *modelPicker() const { return m_model; }
    FormTextField *knowledgeWindowField() const { return m_knowledgeWindow; }
    FormTextField *shellPathField() const { return m_shellPath; }
    FormTextField *contextWindowField() const { return m_contextWindow; }
    FormTextField *maxOutputField() const { return m_maxOutput; }
    QWidget *form() const { return m_form; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ViewModel m_viewModel;
    QStackedLayout *m_stack;
    QWidget *m_notice;
    QWidget *m_form;
    QCheckBox *m_enabled;
    FormTextField *m_knowledgeWindow;
    FormTextField *m_shellPath;
    QComboBox *m_model;
    FormTextField *m_contextWindow;
    FormTextField *m_maxOutput;
    bool m_refreshing = false;
};
