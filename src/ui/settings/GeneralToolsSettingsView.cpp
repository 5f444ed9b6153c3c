/*
 * Builds the tools pane over a two-page stack: a notice when there are no tool models, else a
 * scrolling form. The form holds the new-chat tool defaults, the model and limits of tool-spawned
 * assistants, one toggle per tool, and the web-search token. Form edits go to the view model
 * through its setters; its changed signal runs refresh, and the m_refreshing flag keeps refresh's
 * own updates from being sent back as edits. The token skips the view model: typing edits it in
 * the settings' tools group, leaving the field asks the settings to write secrets now, and the
 * group's change signal updates the not-saved note. Showing the pane reloads both.
 */
#include "ui/settings/GeneralToolsSettingsView.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/InfoPopover.h"
#include "ui/kit/WheelGuard.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>

// In Markdown, double asterisks mark bold and triple bold italic; the label below renders it with
// MarkdownText.
const QString GeneralToolsSettingsView::pathExplanation = QStringLiteral(
    "The **$PATH** variable is a list of directories on your system where essential applications "
    "and commands are stored. By including a directory in $PATH, you ensure that the system "
    "recognizes the commands located there.\n\nTo grant Tavrin access to all available "
    "application and commands on your system, open your **Terminal**, type  ***echo $PATH*** , "
    "and paste the output here. This makes it easier for Tavrin to locate and use system-level "
    "commands.");

GeneralToolsSettingsView::GeneralToolsSettingsView(AppSettings &settings, GPTTools *tools,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_viewModel(settings, tools) {
    // Page 0 is the notice and page 1 the scroll area, and refresh switches between them by these
    // indexes.
    m_stack = new QStackedLayout(this);
    m_notice = SettingsForm::notice(ViewModel::noModelsText, this);
    m_stack->addWidget(m_notice);

    auto *scroll = new QScrollArea(this);
    // The form is resized with the viewport instead of staying at its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // the controls inside are the stops
    m_form = new QWidget(scroll);
    auto *layout = new QVBoxLayout(m_form);
    layout->setSpacing(16);

    auto *defaults = new SettingsForm::Section(QStringLiteral("New Chat Tools Defaults"), m_form);
    m_enabled = SettingsForm::toggle(QStringLiteral("Enabled"), nullptr);
    defaults->addRow(m_enabled);
    m_knowledgeWindow =
        new FormTextField(QStringLiteral("Knowledge Limit"), QString(), QString(), true);
    defaults->addRow(new ControlWithFootnote(
        m_knowledgeWindow,
        SettingsForm::footnote(
            QStringLiteral("Token limit for the searching in the chat's knowledge files"),
            nullptr)));
    auto *pathRow = new QWidget;
    auto *pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(0, 0, 0, 0);
    auto *info = new TextButton(QStringLiteral("i"), pathRow);
    info->setObjectName(QStringLiteral("pathInfo"));
    pathLayout->addWidget(info, 0, Qt::AlignTop);
    m_shellPath = new FormTextField(QStringLiteral("$PATH"), QString(), std::nullopt, false);
    pathLayout->addWidget(m_shellPath, 1);
    defaults->addRow(pathRow);
    // The popover is owned by the pane, and hideEvent hides it whenever the pane is hidden.
    m_pathPopover = new InfoPopover(this);
    m_pathPopover->setObjectName(QStringLiteral("pathExplanation"));
    auto *popoverLayout = new QVBoxLayout(m_pathPopover);
    popoverLayout->setContentsMargins(12, 12, 12, 12);
    auto *explanation = new QLabel(pathExplanation, m_pathPopover);
    explanation->setTextFormat(Qt::MarkdownText); // our own text, never outside input
    explanation->setWordWrap(true);
    explanation->setFixedWidth(400);
    popoverLayout->addWidget(explanation);
    // Each click places the popover under the info button.
    connect(info, &QAbstractButton::clicked, this,
            [this, info] { m_pathPopover->showUnder(info); });
    layout->addWidget(defaults);

    auto *assistants =
        new SettingsForm::Section(QStringLiteral("Tools Spawned Assistants"), m_form);
    m_model = new QComboBox;
    WheelGuard::install(m_model);
    m_model->setObjectName(QStringLiteral("Model"));
    assistants->addRow(SettingsForm::labelled(QStringLiteral("Model"), m_model, nullptr));
    m_contextWindow =
        new FormTextField(QStringLiteral("Context Window Limit"), QString(), QString(), true);
    m_maxOutput = new FormTextField(QStringLiteral("Output Limit"), QString(), QString(), true);
    assistants->addRow(m_contextWindow);
    assistants->addRow(m_maxOutput);
    layout->addWidget(assistants);

    auto *active = new SettingsForm::Section(QStringLiteral("Active Tools"), m_form);
    // The tool list is read once here, so toggles exist only for the tools listed at construction;
    // refresh finds them again by the toolRow property and object name.
    for (const ViewModel::ToolRow &tool : m_viewModel.toolRows()) {
        auto *toggle = SettingsForm::toggle(tool.label, nullptr);
        toggle->setObjectName(tool.id);
        toggle->setProperty("toolRow", true);
        active->addRow(
            new ControlWithFootnote(toggle, SettingsForm::footnote(tool.footnote, nullptr)));
        // A copy of the id is captured, so the handler does not depend on the row list after this
        // loop.
        const QString id = tool.id;
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
            if (!m_refreshing)
                m_viewModel.setToolEnabled(id, on);
        });
    }
    layout->addWidget(active);

    // The token is a secret: typed without echo, stored only in the keyring, shown nowhere.
    auto *search = new SettingsForm::Section(QStringLiteral("Web Search"), m_form);
    m_webSearchToken =
        new FormTextField(QStringLiteral("Web Search Token"), QString(), std::nullopt, false);
    m_webSearchToken->setObjectName(QStringLiteral("webSearchToken"));
    // Password echo hides the characters, and the accessible name still labels the field for
    // assistive tools.
    m_webSearchToken->lineEdit()->setEchoMode(QLineEdit::Password);
    m_webSearchToken->lineEdit()->setAccessibleName(QStringLiteral("Web Search Token"));
    auto *tokenRow = new QWidget;
    auto *tokenLayout = new QVBoxLayout(tokenRow);
    tokenLayout->setContentsMargins(0, 0, 0, 0);
    tokenLayout->addWidget(
        new ControlWithFootnote(m_webSearchToken, SettingsForm::footnote(tokenFootnote, nullptr)));
    // The note is hidden until showTokenState finds a session-only token.
    m_tokenNotSaved = SettingsForm::footnote(tokenNotSavedText, tokenRow);
    m_tokenNotSaved->setObjectName(QStringLiteral("tokenNotSaved"));
    QPalette warning = m_tokenNotSaved->palette();
    warning.setColor(QPalette::WindowText, QColor(0xd9, 0x4a, 0x38));
    m_tokenNotSaved->setPalette(warning);
    m_tokenNotSaved->setVisible(false);
    tokenLayout->addWidget(m_tokenNotSaved);
    search->addRow(tokenRow);
    // textEdited fires only for user typing, not for setText, so filling the field from the
    // settings does not write the token back.
    connect(m_webSearchToken->lineEdit(), &QLineEdit::textEdited, this,
            &GeneralToolsSettingsView::tokenEdited);
    // Leaving the field ends the edit: the token goes to the keyring without waiting.
    connect(m_webSearchToken->lineEdit(), &QLineEdit::editingFinished, &m_settings,
            &AppSettings::writeSecretsNow);
    // Every tools-group change re-evaluates the not-saved note.
    connect(&m_settings, &AppSettings::toolsConfigChanged, this,
            &GeneralToolsSettingsView::showTokenState);
    // A token read from the keyring after the pane was built fills a field not yet typed in.
    connect(&m_settings, &AppSettings::apiKeysLoadFinished, this, [this] {
        if (m_webSearchToken->text().isEmpty())
            m_webSearchToken->setText(m_settings.toolsConfig().webSearchToken());
    });
    layout->addWidget(search);
    layout->addStretch();
    scroll->setWidget(m_form);
    m_stack->addWidget(scroll);

    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            m_viewModel.setEnabled(on);
    });
    // A negative index comes when the combo is emptied, and it carries no model.
    connect(m_model, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_refreshing && index >= 0)
            m_viewModel.setSelectedModel(m_model->itemData(index).toString());
    });
    // Ties a text field to one view-model setter through a member-function pointer, guarded by
    // m_refreshing like the toggles.
    auto bind = [this](FormTextField *field, void (ViewModel::*set)(const QString &)) {
        connect(field, &FormTextField::textChanged, this, [this, set](const QString &text) {
            if (!m_refreshing)
                (m_viewModel.*set)(text);
        });
    };
    bind(m_knowledgeWindow, &ViewModel::setKnowledgeWindow);
    bind(m_shellPath, &ViewModel::setShellPath);
    bind(m_contextWindow, &ViewModel::setContextWindow);
    bind(m_maxOutput, &ViewModel::setMaxOutput);
    SettingsForm::showAppliedLimitsAfterEditing(m_contextWindow, m_maxOutput, m_viewModel);
    connect(&m_viewModel, &ViewModel::changed, this, &GeneralToolsSettingsView::refresh);
    // Fills the widgets and picks the page before the first load.
    refresh();
}

bool GeneralToolsSettingsView::showsNotice() const {
    return m_stack->currentWidget() == m_notice;
}

void GeneralToolsSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The view model reloads first; the token is then taken straight from the tools group, since
    // the view model does not carry it.
    m_viewModel.load();
    m_webSearchToken->setText(m_settings.toolsConfig().webSearchToken());
    showTokenState();
}

void GeneralToolsSettingsView::hideEvent(QHideEvent *event) {
    // Another tab or the window going away takes the explanation with it.
    m_pathPopover->hide();
    QWidget::hideEvent(event);
}

void GeneralToolsSettingsView::tokenEdited(const QString &text) {
    // In memory at once; the keyring gets it once the edit is done, and its answer only decides
    // the note.
    m_settings.toolsConfig().editWebSearchToken(text);
}

void GeneralToolsSettingsView::showTokenState() {
    const auto &tools = m_settings.toolsConfig();
    // The note shows only for a non-empty token that the group reports as held for this session
    // only.
    m_tokenNotSaved->setVisible(tools.isWebSearchTokenSessionOnly() &&
                                !tools.webSearchToken().isEmpty());
}

void GeneralToolsSettingsView::refresh() {
    m_refreshing = true;
    // Without tool models the notice page shows, and otherwise the form does.
    m_stack->setCurrentIndex(m_viewModel.hasToolModels() ? 1 : 0);
    m_enabled->setChecked(m_viewModel.enabled());
    QList<QPair<QString, QString>> items;
    for (const auto &model : m_viewModel.pickerModels())
        items.append({model.model, model.model});
    SettingsForm::fillCombo(m_model, items, m_viewModel.selectedModel());
    // Text is set only when it differs, so a field whose text already matches, such as the one
    // being typed in, is left untouched.
    const auto show = [](FormTextField *field, const QString &text) {
        if (field->text() != text)
            field->setText(text);
    };
    show(m_knowledgeWindow, m_viewModel.knowledgeWindow());
    show(m_shellPath, m_viewModel.shellPath());
    show(m_contextWindow, m_viewModel.contextWindow());
    show(m_maxOutput, m_viewModel.maxOutput());
    // The placeholders show the view model's prompt text while a field is empty.
    m_knowledgeWindow->lineEdit()->setPlaceholderText(m_viewModel.knowledgeWindowPrompt());
    m_contextWindow->lineEdit()->setPlaceholderText(m_viewModel.contextWindowPrompt());
    m_maxOutput->lineEdit()->setPlaceholderText(m_viewModel.maxOutputPrompt());
    // The toolRow property keeps the Enabled toggle out, and each tool toggle is matched to its
    // tool by object name.
    for (QCheckBox *toggle : m_form->findChildren<QCheckBox *>())
        if (toggle->property("toolRow").toBool())
            toggle->setChecked(m_viewModel.isToolEnabled(toggle->objectName()));
    // Cleared last, so every widget update above counts as refresh's own.
    m_refreshing = false;
}
