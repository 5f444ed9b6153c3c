/*
 * Builds the compact quick-prompt form: a files bar above one row that holds the prompt bar and a
 * model menu button, with a drop zone laid over the whole form. Dropped and picked files go into
 * one DropFilesModel, whose signals show the files bar and the drop zone; a submit sends the text
 * with that model's attachments. The button's label follows the chat's config. The menu is rebuilt
 * from the available models each time it is about to show, and its actions write the chosen model
 * back into the chat config.
 */
#include "ui/quickprompt/QuickCompactView.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/settings/AppSettings.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/AttachedFilesBar.h"
#include "ui/chat/FileDropTarget.h"
#include "ui/chat/FilePicker.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"
#include "ui/quickprompt/QuickDropZone.h"
#include "ui/quickprompt/QuickFilePicking.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int compactPadding = 5;
constexpr int compactFilesBarHeight = 70;
constexpr int checkmarkSize = 14;
} // namespace

QuickCompactView::QuickCompactView(std::shared_ptr<Chat> chat, std::unique_ptr<FilePicker> picker,
                                   QWidget *parent)
    : QWidget(parent)
    , m_chat(std::move(chat))
    , m_picker(picker ? std::move(picker) : std::make_unique<DialogFilePicker>())
    , m_dropFilesModel(new DropFilesModel(FileTypes::supportedDocumentTypes(), this)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(compactPadding, compactPadding, compactPadding, compactPadding);

    m_filesBar = new AttachedFilesBar(m_dropFilesModel, this);
    m_filesBar->setMaximumHeight(compactFilesBarHeight);
    // Hidden until the first attachment; the attachmentsChanged handler below keeps its visibility
    // in step with the model.
    m_filesBar->setVisible(false);
    column->addWidget(m_filesBar);

    auto *row = new QHBoxLayout;
    m_promptBar = new PromptBarView(std::make_shared<BarStyle>(), this);
    m_promptBar->setInFloatingPanel(true);
    // Files dropped on the editor belong to the whole form, not into the text.
    m_promptBar->editor()->setAcceptDrops(false);
    connect(m_promptBar, &PromptBarView::submitted, this,
            [this](const QString &text) { emit submitted(text, m_dropFilesModel->attachments()); });
    connect(m_promptBar, &PromptBarView::attachmentRequested, this,
            &QuickCompactView::openFilePicker);
    row->addWidget(m_promptBar, 1);

    m_modelButton = new QToolButton(this);
    m_modelButton->setAutoRaise(true);
    m_modelButton->setPopupMode(QToolButton::InstantPopup);
    m_modelButton->setFont(Typography::font(TextStyle::callout));
    m_modelButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu = new QMenu(m_modelButton);
    m_modelButton->setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &QuickCompactView::rebuildModelMenu);
    row->addWidget(m_modelButton, 0, Qt::AlignVCenter);
    column->addLayout(row);

    m_dropZone = new QuickDropZone(Qt::Horizontal, this);
    // The target is parented to the form and feeds drags over it into the same model, so no
    // pointer to it is kept.
    new FileDropTarget(this, m_dropFilesModel);
    connect(m_dropFilesModel, &DropFilesModel::isTargetedChanged, this, [this] {
        const bool targeted = m_dropFilesModel->isTargeted();
        m_dropZone->setVisible(targeted);
        // Raising keeps the zone drawn above the bar and the button while it is shown.
        m_dropZone->raise();
        // While a drag is over the form the bar takes no pointer events: the drop lands here.
        m_promptBar->setAttribute(Qt::WA_TransparentForMouseEvents, targeted);
    });
    connect(m_dropFilesModel, &DropFilesModel::attachmentsChanged, this,
            [this] { m_filesBar->setVisible(!m_dropFilesModel->attachments().isEmpty()); });
    // The label follows every config change, including the ones made by the menu's actions below.
    connect(m_chat.get(), &Chat::configChanged, this, &QuickCompactView::updateModelLabel);
    updateModelLabel();
    setFocusProxy(m_promptBar);
}

QuickCompactView::~QuickCompactView() = default;

QWidget *QuickCompactView::dropZone() const {
    return m_dropZone;
}

QMenu *QuickCompactView::modelMenu() {
    rebuildModelMenu();
    return m_menu;
}

void QuickCompactView::updateModelLabel() {
    // A model that the catalogue gives no label for shows unknownModelLabel instead of an empty
    // button.
    const QString label = AIService::chatModel(m_chat->config().chat.model).label;
    // The menu button draws its own arrow after the label.
    m_modelButton->setText(label.isEmpty() ? unknownModelLabel : label);
}

void QuickCompactView::rebuildModelMenu() {
    // Clearing first keeps the menu from piling up duplicate entries on each opening; the old
    // actions and their connections go with it.
    m_menu->clear();
    const QString current = m_chat->config().chat.model;
    // Only the models that the app's settings do not disable are listed.
    const auto models = AIService::availableChatModels(
        std::nullopt, AppSettings::shared().chatConfig().disabledModels());
    QAction *ticked = nullptr;
    for (const AIService::ChatModel &model : models) {
        QAction *action = m_menu->addAction(model.label);
        action->setData(model.model);
        if (model.model == current) {
            action->setIcon(SystemSymbol::icon("checkmark", checkmarkSize,
                                               palette().color(QPalette::WindowText)));
            ticked = action;
        }
        // The id is captured by value, so each action sets its own model, not the one from the
        // loop's last pass.
        connect(action, &QAction::triggered, this, [this, id = model.model] {
            // Only the model field changes; the rest of the config is written back as it was.
            ChatConfig config = m_chat->config();
            config.chat.model = id;
            m_chat->setConfig(config);
        });
    }
    // The keys move on from the model in use, not from the top of the list.
    if (ticked)
        m_menu->setActiveAction(ticked);
}

void QuickCompactView::openFilePicker() {
    // Uses the same picking as the expanded form: images and supported documents, appended after
    // the files already attached.
    pickQuickPromptFiles(*m_picker, this, m_dropFilesModel);
}

void QuickCompactView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The drop zone sits outside the layouts, so it is sized by hand to cover the whole form on
    // every resize.
    m_dropZone->setGeometry(rect());
}
