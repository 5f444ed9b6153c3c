/*
 * Declares the tool-defaults settings widget, which owns its view model by value and holds
 * AppSettings by reference, so the settings object must outlive the widget. The widget keeps
 * pointers to a notice, a form and a QStackedLayout, along with the form's individual controls.
 * The public accessors expose those controls, so callers can read and drive them directly. The
 * token field's state is handled privately through tokenEdited and showTokenState, and the token
 * texts below are the wording it shows.
 */
#pragma once

#include "ui/settings/GeneralToolsSettingsViewModel.h"

#include <QWidget>

class FormTextField;
class InfoPopover;
class QCheckBox;
class QComboBox;
class QLabel;
class QStackedLayout;

// The new-chat tool defaults pane: tools on, the knowledge limit, $PATH, the model of the
// assistants tools spawn with its limits, the switch of every tool, and the user's own token for
// the web-search service.
class GeneralToolsSettingsView final : public QWidget {
    Q_OBJECT
public:
    using ViewModel = GeneralToolsSettingsViewModel;

    static const QString pathExplanation;
    static inline const QString tokenFootnote =
        QStringLiteral("Your own subscription token for the web-search service that Search Web "
                       "uses. It is kept in the keyring.");
    // Wording for the label returned by tokenNotSavedLabel(), for a token the keyring refused.
    static inline const QString tokenNotSavedText = QStringLiteral(
        "This token could not be saved to the keyring; it is kept until Tavrin quits.");

    GeneralToolsSettingsView(AppSettings &settings, GPTTools *tools, QWidget *parent = nullptr);

    // Returns the owned model itself, not a copy; the reference is valid only while the view
    // lives.
    ViewModel &viewModel() { return m_viewModel; }
    bool showsNotice() const;
    // These accessors hand out the pointers the view holds; callers do not take ownership of the
    // widgets.
    QCheckBox *enabledToggle() const { return m_enabled; }
    QComboBox *modelPicker() const { return m_model; }
    FormTextField *knowledgeWindowField() const { return m_knowledgeWindow; }
    FormTextField *shellPathField() const { return m_shellPath; }
    FormTextField *contextWindowField() const { return m_contextWindow; }
    FormTextField *maxOutputField() const { return m_maxOutput; }
    FormTextField *webSearchTokenField() const { return m_webSearchToken; }
    QLabel *tokenNotSavedLabel() const { return m_tokenNotSaved; }
    QWidget *form() const { return m_form; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void tokenEdited(const QString &text);
    void showTokenState();

    // Declared before m_viewModel, so it is already bound when the view model is constructed; keep
    // this order if the view model is built from it.
    AppSettings &m_settings;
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
    FormTextField *m_webSearchToken;
    QLabel *m_tokenNotSaved;
    InfoPopover *m_pathPopover;
    bool m_refreshing = false;
};
