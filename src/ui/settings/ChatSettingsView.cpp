/*
 * Builds the per-chat settings pane's widgets inside a scroll area and keeps them in step with a
 * ChatSettingsPaneModel. Each control's signal hands the user's edit to the model's editor or to
 * one of its pick methods. The model's changed signal runs refresh, which rewrites every control
 * from the model with m_refreshing set, so the signals those writes fire are not sent back as
 * edits. Showing and hiding the view turns the model's one-second carry on and off, and setChat
 * hands the chat straight to the model.
 */
#include "ui/settings/ChatSettingsView.h"

#include "core/chat/Chat.h"
#include "tools/DirectoryChooser.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FittingComboBox.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/LabelAlignment.h"
#include "ui/kit/SliderTrack.h"
#include "ui/kit/Typography.h"
#include "ui/kit/WheelGuard.h"
#include "ui/settings/ContextMemoryForm.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// QSlider works in integers, so positions 0 to 1 are held as 0 to 1000. One key step is 1000 / 40
// = 25, which is one of the model's stored positions.
constexpr int sliderScale = 1000;

TextButton *changeButton(QWidget *parent) {
    auto *button = new TextButton(QStringLiteral("Change"), parent);
    button->setControlSize(ControlSize::mini);
    return button;
}

// As wide as its longest label where the column has the room, cut short with "…" where not.
QComboBox *combo(const QString &name) {
    auto *box = new FittingComboBox;
    box->setObjectName(name);
    WheelGuard::install(box);
    return box;
}

} // namespace

ChatSettingsView::ChatSettingsView(AppSettings &settings, GPTTools *tools, QWidget *parent)
    : QWidget(parent)
    , m_model(settings, tools) {
    // No margins, so the scroll area fills the view edge to edge.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own, which would show nothing: the controls inside are the stops,
    // and Tab scrolls each into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    // With no horizontal bar the form is as wide as the viewport, and the fitting combos shorten
    // their labels instead of scrolling.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No background of its own: the side column's colour shows around the sections.
    scroll->viewport()->setAutoFillBackground(false);
    auto *form = new QWidget(scroll);
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(16);
    layout->addWidget(makeChatSection());
    layout->addWidget(makeToolsSection());
    layout->addWidget(makeImageSection());
    // The stretch keeps the three sections at the top when they are shorter than the viewport.
    layout->addStretch();
    scroll->setWidget(form);
    form->setAutoFillBackground(false); // setWidget turned it on
    outer->addWidget(scroll);
    // Connected before the first refresh. With no chat loaded yet, that refresh leaves the whole
    // pane disabled.
    connect(&m_model, &ChatSettingsPaneModel::changed, this, &ChatSettingsView::refresh);
    refresh();
}

void ChatSettingsView::setChat(std::shared_ptr<Chat> chat) {
    // The model carries pending edits into the chat shown until now before it loads this one, so
    // switching chats keeps those edits.
    m_model.setChat(std::move(chat));
}

void ChatSettingsView::setToolsDisabledTools(const QStringList &disabledTools) {
    // The list replaces the editor's copy and reaches the chat on the next carry.
    m_model.editor().setToolsDisabledTools(disabledTools);
}

void ChatSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Starts the one-second carry and checks again whether the active directory exists.
    m_model.setOnScreen(true);
}

void ChatSettingsView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Stops the timed carry. Per the model's contract, the pending edits go into the chat when the
    // pane hides.
    m_model.setOnScreen(false);
}

QWidget *ChatSettingsView::makeChatSection() {
    auto *section = new SettingsForm::Section(QStringLiteral("Chat"), this);
    m_chatModel = combo(QStringLiteral("Model"));
    section->addRow(SettingsForm::labelled(QStringLiteral("Model"), m_chatModel, nullptr));
    // Without the guard, refresh filling the combo would count as a user's pick, and a picked
    // model clears the temperature and presence penalty. An index of -1 means the combo is empty.
    // The item's data, not its label, is passed on as the model.
    connect(m_chatModel, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_refreshing && index >= 0)
            m_model.pickChatModel(m_chatModel->itemData(index).toString());
    });
    m_contextWindow =
        new FormTextField(QStringLiteral("Context window limit"), QString(), QString(), true);
    m_maxOutput = new FormTextField(QStringLiteral("Output limit"), QString(), QString(), true);
    section->addRow(m_contextWindow);
    section->addRow(m_maxOutput);
    // The text goes into the editor as typed and is not parsed here.
    connect(m_contextWindow, &FormTextField::textChanged, this, [this](const QString &text) {
        if (!m_refreshing)
            m_model.editor().setChatContextWindow(text);
    });
    connect(m_maxOutput, &FormTextField::textChanged, this, [this](const QString &text) {
        if (!m_refreshing)
            m_model.editor().setChatMaxOutput(text);
    });
    // Only these two options get sliders. They are kept by option so that refresh can find each
    // row.
    for (Option option : {Option::temperature, Option::presencePenalty}) {
        SliderRow row = makeSlider(option, section);
        section->addRow(row.row);
        m_sliders.insert(option, row);
    }
    m_memoryButton = changeButton(nullptr);
    m_memoryButton->setObjectName(QStringLiteral("memoryChange"));
    section->addRow(
        SettingsForm::labelled(QStringLiteral("Context Memory"), m_memoryButton, nullptr));
    connect(m_memoryButton, &QAbstractButton::clicked, this, &ChatSettingsView::showContextMemory);
    m_systemPromptButton = changeButton(nullptr);
    m_systemPromptButton->setObjectName(QStringLiteral("systemPromptChange"));
    section->addRow(
        SettingsForm::labelled(QStringLiteral("System Prompt"), m_systemPromptButton, nullptr));
    // Asks for the prompt editor only while a chat is loaded, and hands over that chat.
    connect(m_systemPromptButton, &QAbstractButton::clicked, this, [this] {
        if (m_model.chat())
            emit systemPromptRequested(m_model.chat());
    });
    return section;
}

ChatSettingsView::SliderRow ChatSettingsView::makeSlider(Option option, QWidget *parent) {
    // Each row has a title label above a line made of the minimum footnote, the slider and the
    // maximum footnote.
    SliderRow row;
    row.row = new QWidget(parent);
    auto *layout = new QVBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    row.label = SettingsForm::label(QString(), row.row);
    layout->addWidget(row.label);
    auto *line = new QHBoxLayout;
    row.minimum = SettingsForm::footnote(QString(), row.row);
    row.slider = new QSlider(Qt::Horizontal, row.row);
    row.slider->setObjectName(AIService::rawValue(option));
    row.slider->setRange(0, sliderScale);
    // The keys move by the positions the chat keeps (a step of 1/40 of the range, the Page keys
    // four), so a move is never rounded back to where it started.
    row.slider->setSingleStep(sliderScale / ChatSettingsPaneModel::sliderSteps);
    row.slider->setPageStep(4 * row.slider->singleStep());
    WheelGuard::install(row.slider);
    SliderTrack::apply(row.slider);
    row.maximum = SettingsForm::footnote(QString(), row.row);
    line->addWidget(row.minimum);
    line->addWidget(row.slider, 1);
    line->addWidget(row.maximum);
    layout->addLayout(line);
    // Turns the integer back into a 0 to 1 position, so 275 becomes 0.275.
    connect(row.slider, &QSlider::valueChanged, this, [this, option](int value) {
        if (!m_refreshing)
            m_model.moveSlider(option, float(value) / float(sliderScale));
    });
    return row;
}

QWidget *ChatSettingsView::makeToolsSection() {
    m_toolsSection = new SettingsForm::Section(QStringLiteral("Tools"), this);
    m_toolsEnabled = SettingsForm::toggle(QStringLiteral("Enabled"), nullptr);
    m_toolsEnabled->setObjectName(QStringLiteral("toolsEnabled"));
    m_toolsSection->addRow(m_toolsEnabled);
    connect(m_toolsEnabled, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            m_model.editor().setToolsEnabled(on);
    });
    // refresh hides these rows while tools are off, leaving only the Enabled toggle.
    m_toolsRows = new QWidget;
    auto *rows = new QVBoxLayout(m_toolsRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    m_toolsModel = combo(QStringLiteral("Assistant Model"));
    rows->addWidget(
        SettingsForm::labelled(QStringLiteral("Assistant Model"), m_toolsModel, m_toolsRows));
    connect(m_toolsModel, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_refreshing && index >= 0)
            m_model.pickToolsModel(m_toolsModel->itemData(index).toString());
    });
    m_knowledgeWindow =
        new FormTextField(QStringLiteral("Knowledge Window limit"), QString(), QString(), true);
    rows->addWidget(m_knowledgeWindow);
    connect(m_knowledgeWindow, &FormTextField::textChanged, this, [this](const QString &text) {
        if (!m_refreshing)
            m_model.editor().setToolsKnowledgeWindow(text);
    });

    auto *toolsRow = new QWidget(m_toolsRows);
    auto *toolsLayout = new QHBoxLayout(toolsRow);
    toolsLayout->setContentsMargins(0, 0, 0, 0);
    m_activeTools = SettingsForm::label(QString(), toolsRow);
    toolsLayout->addWidget(m_activeTools);
    toolsLayout->addStretch();
    TextButton *toolsChange = changeButton(toolsRow);
    toolsChange->setObjectName(QStringLiteral("activeToolsChange"));
    toolsLayout->addWidget(toolsChange);
    rows->addWidget(toolsRow);
    // Emits the editor's current disabled-tools list rather than the chat's.
    connect(toolsChange, &QAbstractButton::clicked, this,
            [this] { emit activeToolsRequested(m_model.editor().toolsDisabledTools()); });

    auto *directory = new QWidget(m_toolsRows);
    auto *directoryLayout = new QVBoxLayout(directory);
    directoryLayout->setContentsMargins(0, 0, 0, 0);
    auto *directoryLine = new QHBoxLayout;
    directoryLine->addWidget(SettingsForm::label(QStringLiteral("Active Directory"), directory));
    directoryLine->addStretch();
    TextButton *directoryChange = changeButton(directory);
    directoryChange->setObjectName(QStringLiteral("directoryChange"));
    // A click never comes from refresh, so Clear needs no m_refreshing guard. It sets the editor's
    // active directory to none.
    m_clearDirectory = new TextButton(QStringLiteral("Clear"), directory);
    m_clearDirectory->setControlSize(ControlSize::mini);
    directoryLine->addWidget(directoryChange);
    directoryLine->addWidget(m_clearDirectory);
    directoryLayout->addLayout(directoryLine);
    m_activeDirectory = SettingsForm::label(QString(), directory);
    m_activeDirectory->setObjectName(QStringLiteral("activeDirectory"));
    m_activeDirectory->setFont(Typography::font(TextStyle::callout));
    m_activeDirectory->setForegroundRole(QPalette::PlaceholderText);
    m_activeDirectory->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_activeDirectory->setWordWrap(true);
    LabelAlignment::follow(m_activeDirectory, Qt::AlignTrailing);
    directoryLayout->addWidget(m_activeDirectory);
    m_directoryGone = SettingsForm::footnote(directoryGoneText, directory);
    m_directoryGone->setObjectName(QStringLiteral("directoryGone"));
    LabelAlignment::follow(m_directoryGone, Qt::AlignTrailing);
    // The warning is red. refresh shows it only while the model reports that the edited directory
    // no longer exists.
    QPalette warning = m_directoryGone->palette();
    warning.setColor(m_directoryGone->foregroundRole(), QColor(Qt::red));
    m_directoryGone->setPalette(warning);
    directoryLayout->addWidget(m_directoryGone);
    rows->addWidget(directory);
    connect(directoryChange, &QAbstractButton::clicked, this, &ChatSettingsView::selectDirectory);
    connect(m_clearDirectory, &QAbstractButton::clicked, this,
            [this] { m_model.editor().setToolsActiveDir(std::nullopt); });

    auto *path = new QWidget(m_toolsRows);
    auto *pathLayout = new QVBoxLayout(path);
    pathLayout->setContentsMargins(0, 0, 0, 0);
    auto *pathLine = new QHBoxLayout;
    pathLine->addWidget(SettingsForm::label(QStringLiteral("$PATH"), path));
    pathLine->addStretch();
    m_pathFold = new IconButton(QStringLiteral("chevron.down"), path);
    m_pathFold->setObjectName(QStringLiteral("pathFold"));
    m_pathFold->setControlSize(ControlSize::mini);
    pathLine->addWidget(m_pathFold);
    pathLayout->addLayout(pathLine);
    m_shellPath = new QPlainTextEdit(path);
    m_shellPath->setObjectName(QStringLiteral("shellPath"));
    // Tall enough for four lines plus 12 pixels of padding. Hidden until the fold button opens it.
    m_shellPath->setFixedHeight(m_shellPath->fontMetrics().lineSpacing() * 4 + 12);
    m_shellPath->setVisible(false);
    pathLayout->addWidget(m_shellPath);
    rows->addWidget(path);
    // The fold state belongs to the view alone and the model does not change, so the handler calls
    // refresh itself.
    connect(m_pathFold, &QAbstractButton::clicked, this, [this] {
        m_pathSettingVisible = !m_pathSettingVisible;
        refresh();
    });
    // setPlainText in refresh also fires textChanged, and the guard keeps that write from counting
    // as an edit.
    connect(m_shellPath, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_refreshing)
            m_model.editor().setToolsShellPath(m_shellPath->toPlainText());
    });
    m_toolsSection->addRow(m_toolsRows);
    return m_toolsSection;
}

QWidget *ChatSettingsView::makeImageSection() {
    m_imageSection = new SettingsForm::Section(QStringLiteral("Image"), this);
    // The toggle and the requires-key text share grid cell 0,0 and lie on top of each other.
    // refresh shows the text only when there is no image model to choose.
    auto *toggleCell = new QWidget;
    auto *grid = new QGridLayout(toggleCell);
    grid->setContentsMargins(0, 0, 0, 0);
    m_imageEnabled = SettingsForm::toggle(QStringLiteral("Enabled"), toggleCell);
    m_imageEnabled->setObjectName(QStringLiteral("imageEnabled"));
    m_requiresKey = SettingsForm::label(requiresKeyText, toggleCell);
    LabelAlignment::follow(m_requiresKey, Qt::AlignCenter);
    grid->addWidget(m_imageEnabled, 0, 0);
    grid->addWidget(m_requiresKey, 0, 0);
    m_imageSection->addRow(toggleCell);
    connect(m_imageEnabled, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            m_model.editor().setImageEnabled(on);
    });
    m_imageRows = new QWidget;
    auto *rows = new QVBoxLayout(m_imageRows);
    rows->setContentsMargins(0, 0, 0, 0);
    m_imageModel = combo(QStringLiteral("Image Model"));
    rows->addWidget(SettingsForm::labelled(QStringLiteral("Model"), m_imageModel, m_imageRows));
    connect(m_imageModel, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_refreshing && index >= 0)
            m_model.pickImageModel(m_imageModel->itemData(index).toString());
    });
    // A picker row is built for every image option up front. refresh hides the rows the current
    // model does not offer.
    for (ImageOption option : AIService::allImageModelOptions()) {
        QComboBox *picker = combo(AIService::rawValue(option));
        QWidget *row = SettingsForm::labelled(AIService::rawValue(option), picker, m_imageRows);
        rows->addWidget(row);
        m_imageOptions.insert(option, picker);
        m_imageOptionRows.insert(option, row);
        // The picker is captured so the handler reads the value from the combo that changed.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, option, picker](int index) {
            if (!m_refreshing && index >= 0)
                m_model.pickImageOption(option, picker->itemData(index).toString());
        });
    }
    m_imageSection->addRow(m_imageRows);
    return m_imageSection;
}

void ChatSettingsView::showContextMemory() {
    if (!m_model.chat())
        return;
    auto *form = new ContextMemoryForm(m_model.chat(), this);
    // The form deletes itself when closed, so each click makes a new one.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setObjectName(QStringLiteral("contextMemoryForm"));
    form->open();
}

void ChatSettingsView::selectDirectory() {
    DirectoryChooser *chooser = DirectoryChooser::shared();
    // Without a shared chooser the button does nothing.
    if (!chooser)
        return;
    // The folder pick finishes later. The QPointer lets the callback find out whether the view
    // still exists by then.
    QPointer<ChatSettingsView> self(this);
    QCoro::connect(chooser->selectFolder(), this, [self](const std::optional<QString> &path) {
        // The editor holds whichever chat is shown when the dialog closes.
        if (self && path)
            self->m_model.editor().setToolsActiveDir(*path);
    });
}

void ChatSettingsView::refresh() {
    // Every setter below may fire the signals connected above. The flag makes their handlers
    // ignore those signals, and it must stay set until the last line because there is no early
    // return.
    m_refreshing = true;
    const ChatSettingsViewModel &editor = m_model.editor();
    // With no chat loaded the whole pane is disabled but still drawn.
    setEnabled(m_model.chat() != nullptr);

    QList<QPair<QString, QString>> models;
    for (const auto &model : m_model.chatModelChoices())
        models.append({model.label, model.model});
    SettingsForm::fillCombo(m_chatModel, models, editor.chatSelectedModel());
    const auto show = [](FormTextField *field, const QString &text, const QString &prompt) {
        // Writing back the text a field already holds would move the caret in a field being typed
        // in. The placeholder shows the prompt the model gives for an empty field.
        if (field->text() != text)
            field->setText(text);
        field->lineEdit()->setPlaceholderText(prompt);
    };
    show(m_contextWindow, editor.chatContextWindow(), m_model.contextWindowPrompt());
    show(m_maxOutput, editor.chatMaxOutput(), m_model.maxOutputPrompt());
    for (auto it = m_sliders.begin(); it != m_sliders.end(); ++it) {
        const auto slider = m_model.slider(it.key());
        // A model without this option gets no slider, and its row is hidden.
        it->row->setVisible(slider.has_value());
        if (!slider)
            continue;
        it->label->setText(slider->label);
        it->minimum->setText(slider->minimumLabel);
        it->maximum->setText(slider->maximumLabel);
        // The position scaled and rounded, so 0.525 becomes 525.
        it->slider->setValue(int(std::lround(slider->position * sliderScale)));
    }

    const bool toolSections = m_model.showsToolSections();
    // The tools and image sections appear and disappear together.
    m_toolsSection->setVisible(toolSections);
    m_imageSection->setVisible(toolSections);

    m_toolsEnabled->setChecked(editor.toolsEnabled());
    m_toolsRows->setVisible(editor.toolsEnabled());
    QList<QPair<QString, QString>> toolModels;
    for (const auto &model : m_model.toolModelChoices())
        toolModels.append({model.label, model.model});
    SettingsForm::fillCombo(m_toolsModel, toolModels, editor.toolsSelectedSubModel());
    show(m_knowledgeWindow, editor.toolsKnowledgeWindow(), m_model.knowledgeWindowPrompt());
    m_activeTools->setText(m_model.activeToolsText());
    m_activeDirectory->setText(editor.toolsActiveDir().value_or(noDirectoryText));
    m_directoryGone->setVisible(m_model.activeDirectoryGone());
    m_pathFold->setSymbol(m_pathSettingVisible ? QStringLiteral("chevron.up")
                                               : QStringLiteral("chevron.down"));
    m_shellPath->setVisible(m_pathSettingVisible);
    if (m_shellPath->toPlainText() != editor.toolsShellPath())
        m_shellPath->setPlainText(editor.toolsShellPath());

    const QList<AIService::ImageModel> imageModels = m_model.imageModelChoices();
    // An empty image model list is read as no image key. The toggle is then disabled, faded to 0.2
    // opacity and overlaid by the requires-key text.
    const bool imageKey = !imageModels.isEmpty();
    m_imageEnabled->setChecked(editor.imageEnabled());
    m_imageEnabled->setEnabled(imageKey);
    if (!imageKey) {
        // A new effect each time; setGraphicsEffect deletes the one it replaces, including when it
        // is given null.
        auto *faded = new QGraphicsOpacityEffect(m_imageEnabled);
        faded->setOpacity(0.2);
        m_imageEnabled->setGraphicsEffect(faded);
    } else {
        m_imageEnabled->setGraphicsEffect(nullptr);
    }
    m_requiresKey->setVisible(!imageKey);
    m_imageRows->setVisible(editor.imageEnabled());
    QList<QPair<QString, QString>> imageItems;
    for (const auto &model : imageModels)
        imageItems.append({model.model, model.model});
    SettingsForm::fillCombo(m_imageModel, imageItems, editor.imageSelectedModel());
    // With no key there is no current model, so every option row below is hidden.
    const auto image = imageKey ? m_model.currentImageModel() : std::nullopt;
    for (ImageOption option : AIService::allImageModelOptions()) {
        const bool offered = image && image->options.contains(option);
        m_imageOptionRows.value(option)->setVisible(offered);
        if (!offered)
            continue;
        QList<QPair<QString, QString>> values;
        for (const auto &value : image->options.value(option))
            values.append({value.label, value.value});
        // The selected value is the stored one, or else the model's first value for that option.
        SettingsForm::fillCombo(m_imageOptions.value(option), values,
                                m_model.imageOptionValue(option));
    }
    // Cleared only after every control has been written, so later user edits reach the model
    // again.
    m_refreshing = false;
}
