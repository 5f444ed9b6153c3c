/*
 * Declares the new-chat defaults pane, which owns its view model and swaps between a no-models
 * notice and the settings form.
 */
#pragma once

#include "ui/settings/GeneralChatSettingsViewModel.h"

#include <QWidget>

class FormTextField;
class QComboBox;
class QStackedLayout;
class QVBoxLayout;

// The new-chat defaults pane: the default model and its limits, and the switch of every model.
class GeneralChatSettingsView final : public QWidget {
    Q_OBJECT
public:
    using ViewModel = GeneralChatSettingsViewModel;

    explicit GeneralChatSettingsView(AppSettings &settings, QWidget *parent = nullptr);

    ViewModel &viewModel() { return m_viewModel; }
    // True while the notice page, not the form, is shown.
    bool showsNotice() const;
    QComboBox *modelPicker() const { return m_model; }
    FormTextField *contextWindowField() const { return m_contextWindow; }
    FormTextField *maxOutputField() const { return m_maxOutput; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildModelRows();
    void refresh();

    ViewModel m_viewModel;
    QStackedLayout *m_stack;
    QWidget *m_notice;
    QWidget *m_form;
    QComboBox *m_model;
    FormTextField *m_contextWindow;
    FormTextField *m_maxOutput;
    QVBoxLayout *m_modelRows;
    // Set during `refresh` so control signals fired by its own writes are not passed to the view
    // model.
    bool m_refreshing = false;
};
