/*
 * Builds the image-generation pane as a two-page stack, a notice page and a form page, and keeps
 * its widgets in step with GeneralImageGenerationSettingsViewModel. User actions go to the view
 * model's setters, and each changed signal from it runs refresh, which redraws the widgets from
 * the view model's state. The view model reloads from the settings each time the pane is shown.
 * The m_refreshing flag marks refresh's own updates, so the toggle and combo handlers do not send
 * them back as user edits.
 */
#include "ui/settings/GeneralImageGenerationSettingsView.h"

#include "ui/kit/WheelGuard.h"
#include "ui/settings/SegmentedPicker.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

GeneralImageGenerationSettingsView::GeneralImageGenerationSettingsView(AppSettings &settings,
                                                                       QWidget *parent)
    : QWidget(parent)
    , m_viewModel(settings) {
    // Page 0 is the notice and page 1 the form, in the order they are added; refresh chooses
    // between them by these indexes.
    m_stack = new QStackedLayout(this);
    m_notice = SettingsForm::notice(ViewModel::noModelsText, this);
    m_stack->addWidget(m_notice);
    auto *form = new QWidget(this);
    auto *layout = new QVBoxLayout(form);
    auto *section = new SettingsForm::Section(QString(), form);
    m_enabled = SettingsForm::toggle(QStringLiteral("Enabled"), nullptr);
    section->addRow(m_enabled);
    m_model = new QComboBox;
    WheelGuard::install(m_model);
    m_model->setObjectName(QStringLiteral("Model"));
    section->addRow(SettingsForm::labelled(QStringLiteral("Model"), m_model, nullptr));
    auto *options = new QWidget;
    m_optionRows = new QVBoxLayout(options);
    m_optionRows->setContentsMargins(0, 0, 0, 0);
    section->addRow(options);
    layout->addWidget(section);
    layout->addStretch();
    m_stack->addWidget(form);

    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            m_viewModel.setEnabled(on);
    });
    // A negative index comes when the combo is emptied, and it carries no model to select.
    connect(m_model, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_refreshing && index >= 0)
            m_viewModel.setSelectedModel(m_model->itemData(index).toString());
    });
    connect(&m_viewModel, &ViewModel::changed, this, &GeneralImageGenerationSettingsView::refresh);
    // Fills the widgets from the view model's starting state, before any load has run.
    refresh();
}

bool GeneralImageGenerationSettingsView::showsNotice() const {
    return m_stack->currentWidget() == m_notice;
}

SegmentedPicker *GeneralImageGenerationSettingsView::optionPicker(ViewModel::Option option) const {
    return m_pickers.value(option);
}

void GeneralImageGenerationSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Each showing reloads from the settings, which emits changed and so refreshes the widgets.
    m_viewModel.load();
}

void GeneralImageGenerationSettingsView::refresh() {
    // Stays set until the end, so the setChecked and combo fill below are not taken for user edits
    // by the handlers.
    m_refreshing = true;
    const QList<AIService::ImageModel> models = m_viewModel.availableModels();
    // An empty model list shows the notice page (index 0), and any model shows the form (index 1).
    m_stack->setCurrentIndex(models.isEmpty() ? 0 : 1);
    m_enabled->setChecked(m_viewModel.enabled());
    QList<QPair<QString, QString>> items;
    for (const auto &model : models)
        items.append({model.model, model.model});
    // The model name serves as both the shown text and the item data that the index handler reads
    // back.
    SettingsForm::fillCombo(m_model, items, m_viewModel.selectedModel());

    const auto model = m_viewModel.currentModel();
    const QString shownModel = model ? model->model : QString();
    // Comparing names keeps the existing pickers when refresh runs for another reason, such as an
    // option pick; the empty name stands for no model.
    if (shownModel != m_pickersModel) {
        // Another model has other options: the pickers are made anew for it.
        qDeleteAll(m_pickers);
        m_pickers.clear();
        m_pickersModel = shownModel;
        if (model) {
            // Options are walked in the catalogue's order, so the rows keep that order, and an
            // option the model lacks gets no row.
            for (ViewModel::Option option : AIService::allImageModelOptions()) {
                if (!model->options.contains(option))
                    continue;
                QList<QPair<QString, QString>> segments;
                for (const auto &value : model->options.value(option))
                    segments.append({value.label, value.value});
                auto *picker = new SegmentedPicker(AIService::rawValue(option), segments);
                m_optionRows->addWidget(picker);
                m_pickers.insert(option, picker);
                // The option is captured by value, so each picker reports only its own option.
                connect(picker, &SegmentedPicker::picked, this,
                        [this, option](const QString &value) {
                            m_viewModel.setSelectedOption(option, value);
                        });
            }
        }
    }
    // Every refresh pushes the stored option values into the pickers, whether they are new or
    // kept.
    for (auto it = m_pickers.begin(); it != m_pickers.end(); ++it)
        it.value()->setValue(m_viewModel.selectedOption(it.key()));
    m_refreshing = false;
}
