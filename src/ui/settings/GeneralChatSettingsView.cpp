/*
 * Shows the new-chat defaults: a picker of the default model, its two limit fields and a switch
 * per known model, or a notice when no model is available. Controls write into the view model only
 * while `m_refreshing` is false. The view model's `changed` runs `refresh`, which copies every
 * value back into the controls under that flag, so no write echoes back into the settings.
 * `showEvent` reloads the stored settings each time the pane is shown.
 */
#include "ui/settings/GeneralChatSettingsView.h"

#include "ui/kit/Containers.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/WheelGuard.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedLayout>

GeneralChatSettingsView::GeneralChatSettingsView(AppSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(settings) {
    // Page 0 is the notice and page 1 the scrolling form; `refresh` picks between them by index.
    m_stack = new QStackedLayout(this);
    m_notice = SettingsForm::notice(ViewModel::noModelsText, this);
    m_stack->addWidget(m_notice);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // the controls inside are the stops
    m_form = new QWidget(scroll);
    auto *layout = new QVBoxLayout(m_form);
    layout->setSpacing(16);
    auto *defaults = new SettingsForm::Section(QStringLiteral("New Chat Defaults"), m_form);
    m_model = new QComboBox;
    WheelGuard::install(m_model);
    m_model->setObjectName(QStringLiteral("Model"));
    defaults->addRow(SettingsForm::labelled(QStringLiteral("Model"), m_model, nullptr));
    m_contextWindow =
        new FormTextField(QStringLiteral("Context Window Limit"), QString(), QString(), true);
    m_maxOutput = new FormTextField(QStringLiteral("Output Limit"), QString(), QString(), true);
    defaults->addRow(m_contextWindow);
    defaults->addRow(m_maxOutput);
    layout->addWidget(defaults);
    auto *available = new SettingsForm::Section(QStringLiteral("Available Models"), m_form);
    // The model switches are added straight into this section's row layout by `rebuildModelRows`.
    m_modelRows = available->rows();
    layout->addWidget(available);
    layout->addStretch();
    scroll->setWidget(m_form);
    m_stack->addWidget(scroll);

    connect(m_model, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 comes when the picker is emptied and names no model.
        if (!m_refreshing && index >= 0)
            m_viewModel.setSelectedModel(m_model->itemData(index).toString());
    });
    connect(m_contextWindow, &FormTextField::textChanged, this, [this](const QString &text) {
        if (!m_refreshing)
            m_viewModel.setContextWindow(text);
    });
    connect(m_maxOutput, &FormTextField::textChanged, this, [this](const QString &text) {
        if (!m_refreshing)
            m_viewModel.setMaxOutput(text);
    });
    SettingsForm::showAppliedLimitsAfterEditing(m_contextWindow, m_maxOutput, m_viewModel);
    connect(&m_viewModel, &ViewModel::changed, this, &GeneralChatSettingsView::refresh);
    // Rows first: `refresh` finds the switches among the form's children to set their state.
    rebuildModelRows();
    refresh();
}

bool GeneralChatSettingsView::showsNotice() const {
    return m_stack->currentWidget() == m_notice;
}

void GeneralChatSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_viewModel.load();
}

void GeneralChatSettingsView::rebuildModelRows() {
    for (const AIService::ChatModel &model : m_viewModel.allModels()) {
        auto *toggle = SettingsForm::toggle(model.label, nullptr);
        // The model id as object name is what `refresh` looks up each switch's state by.
        toggle->setObjectName(model.model);
        auto *note = new QWidget;
        auto *noteLayout = new QHBoxLayout(note);
        noteLayout->setContentsMargins(0, 0, 0, 0);
        noteLayout->setSpacing(20);
        // Short facts side by side, each on one line.
        const QStringList facts{
            AIService::rawValue(model.serviceType),
            QStringLiteral("Context Window: ") + QString::number(model.contextWindow),
            QStringLiteral("Output Limit: ") + QString::number(model.maxOutput),
            QStringLiteral("Can Use Tools: ") +
                (model.toolSupport ? QStringLiteral("\u2713") : QStringLiteral("\u2717"))};
        for (const QString &fact : facts) {
            QLabel *label = SettingsForm::footnote(fact, note);
            label->setWordWrap(false);
            noteLayout->addWidget(label);
        }
        noteLayout->addStretch();
        auto *row = new ControlWithFootnote(toggle, note);
        m_modelRows->addWidget(row);
        const QString id = model.model;
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
            if (!m_refreshing)
                m_viewModel.setModelEnabled(id, on);
        });
    }
}

void GeneralChatSettingsView::refresh() {
    m_refreshing = true;
    // The notice shows only when the keys give no model at all; with every model switched off the
    // form stays, its picker empty.
    m_stack->setCurrentIndex(m_viewModel.hasAvailableModels() ? 1 : 0);
    QList<QPair<QString, QString>> items;
    for (const auto &model : m_viewModel.pickerModels())
        items.append({model.label, model.model});
    SettingsForm::fillCombo(m_model, items, m_viewModel.selectedModel());
    // Set only when it differs, so a field already showing the value, as the one being typed into
    // does, is left as it is.
    if (m_contextWindow->text() != m_viewModel.contextWindow())
        m_contextWindow->setText(m_viewModel.contextWindow());
    if (m_maxOutput->text() != m_viewModel.maxOutput())
        m_maxOutput->setText(m_viewModel.maxOutput());
    // Placeholders show the selected model's own limits.
    m_contextWindow->lineEdit()->setPlaceholderText(m_viewModel.contextWindowPrompt());
    m_maxOutput->lineEdit()->setPlaceholderText(m_viewModel.maxOutputPrompt());
    // Before the first load `isModelEnabled` is false for every model, so every switch shows off
    // until the pane is shown.
    for (QCheckBox *toggle : m_form->findChildren<QCheckBox *>())
        toggle->setChecked(m_viewModel.isModelEnabled(toggle->objectName()));
    m_refreshing = false;
}
