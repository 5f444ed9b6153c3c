#include "app/ContentView.h"

#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/ContentViewModel.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/settings/NotificationCenter.h"
#include "ui/chat/ChatToolDefinitions.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/FilePicker.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"
#include "ui/settings/APIKeysSettingsView.h"
#include "ui/settings/ChatSettingsView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget *filled(const QString &colour, QWidget *parent) {
    auto *widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, NamedColor::color(colour));
    widget->setPalette(palette);
    return widget;
}

} // namespace

ContentView::ContentView(ChatStore *store, AppSettings &settings, const AppServices &services,
                         QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_services(services)
    , m_viewModel(new ContentViewModel(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_main = new QStackedWidget(this);
    m_gate = makeGate();
    m_split = makeSplitView();
    m_waiting = filled(QStringLiteral("v2b7"), this);
    m_main->addWidget(m_waiting);
    m_main->addWidget(m_gate);
    m_main->addWidget(m_split);
    m_main->setCurrentWidget(m_split);
    layout->addWidget(m_main);

    connect(m_viewModel, &ContentViewModel::chatChanged, this, &ContentView::updateCentre);
    connect(m_viewModel, &ContentViewModel::isLoadingChanged, this, &ContentView::updateCentre);
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
            &ContentView::onNotification);
    updateCentre();
}

bool ContentView::showsGate() const {
    return m_main->currentWidget() == m_gate;
}

bool ContentView::waitsForKeys() const {
    return m_main->currentWidget() == m_waiting;
}

void ContentView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    m_viewModel->restoreLastSelectedChat(m_store);
    if (m_settings.apiKeysLoaded()) {
        decideGate();
        return;
    }
    // The keyring answers in a moment: asking for keys the user already has would flash the gate.
    // A keyring that never answers leaves the decision to the keys the settings hold by then.
    m_main->setCurrentWidget(m_waiting);
    connect(&m_settings, &AppSettings::apiKeysLoadFinished, this, &ContentView::decideGate,
            Qt::SingleShotConnection);
    QTimer::singleShot(keyringWaitMs, this, &ContentView::decideGate);
}

void ContentView::decideGate() {
    // Decided once: keys entered or removed later do not show or hide the gate by themselves.
    if (m_gateDecided)
        return;
    m_gateDecided = true;
    m_main->setCurrentWidget(m_settings.apiKeys().hasAnyKey() ? m_split : m_gate);
    if (showsGate())
        if (auto *pane = m_gate->findChild<APIKeysSettingsView *>())
            pane->field(AppSettings::APIKeys::Provider::openAI)->setFocus();
}

QWidget *ContentView::makeGate() {
    QWidget *gate = filled(QStringLiteral("v2b7"), this);
    auto *layout = new QVBoxLayout(gate);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addStretch();
    auto *title = new QLabel(gateText, gate);
    title->setObjectName(QStringLiteral("gateText"));
    title->setFont(Typography::font(TextStyle::headline));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *keys = new QScrollArea(gate);
    keys->setWidget(new APIKeysSettingsView(m_settings, keys));
    keys->setWidgetResizable(true);
    keys->setFrameShape(QFrame::NoFrame);
    keys->setMaximumSize(700, 400);
    keys->setMinimumWidth(480);
    keys->viewport()->setAutoFillBackground(false);
    layout->addWidget(keys, 1, Qt::AlignHCenter);
    m_continue = new TextButton(QStringLiteral("Continue"), gate);
    m_continue->setObjectName(QStringLiteral("Continue"));
    connect(m_continue, &QAbstractButton::clicked, this, &ContentView::continuePressed);
    layout->addWidget(m_continue, 0, Qt::AlignHCenter);
    layout->addStretch();
    return gate;
}

void ContentView::continuePressed() {
    if (m_settings.apiKeys().hasAnyKey())
        m_main->setCurrentWidget(m_split);
}

QWidget *ContentView::makeSplitView() {
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    // The chat list comes with the chat window; until then its pane keeps its place.
    QWidget *list = filled(QStringLiteral("v2b1"), split);
    list->setObjectName(QStringLiteral("chatListPane"));
    list->setMinimumWidth(240);
    m_centre = new QStackedWidget(split);
    m_progress = filled(QStringLiteral("v2b7"), m_centre);
    auto *progressLayout = new QVBoxLayout(m_progress);
    auto *spinner = new QProgressBar(m_progress);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    progressLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_emptyState = makeEmptyState();
    m_centre->addWidget(m_progress);
    m_centre->addWidget(m_emptyState);
    QWidget *side = filled(QStringLiteral("v2b1"), split);
    side->setMinimumWidth(240);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    m_chatSettings = new ChatSettingsView(m_settings, &m_services.sharedTools(), side);
    sideLayout->addWidget(m_chatSettings);
    split->addWidget(list);
    split->addWidget(m_centre);
    split->addWidget(side);
    split->setStretchFactor(1, 1);
    split->setSizes({340, 500, 340});
    return split;
}

QWidget *ContentView::makeEmptyState() {
    QWidget *empty = filled(QStringLiteral("v2b7"), m_centre);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *layout = new QVBoxLayout(empty);
    layout->setSpacing(12);
    layout->addStretch();
    auto *text = new QLabel(QStringLiteral("Select or start a new chat"), empty);
    text->setFont(Typography::font(TextStyle::title2));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, NamedColor::color(QStringLiteral("v2b5")));
    text->setPalette(palette);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto *button = new IconButton(QStringLiteral("plus.bubble.fill"), empty);
    button->setObjectName(QStringLiteral("newChatMenu"));
    button->setControlSize(ControlSize::large);
    auto *menu = new QMenu(button);
    menu->addAction(QStringLiteral("Temporary"), this, [this] { m_viewModel->newChat(true); });
    menu->addAction(QStringLiteral("Persistent"), this, [this] { m_viewModel->newChat(false); });
    connect(button, &QAbstractButton::clicked, button,
            [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch();
    return empty;
}

void ContentView::updateCentre() {
    const std::shared_ptr<Chat> chat = m_viewModel->chat();
    if (m_viewModel->isLoading()) {
        m_centre->setCurrentWidget(m_progress);
    } else if (!chat) {
        m_centre->setCurrentWidget(m_emptyState);
    } else {
        // Made on the first chat: a start on the gate or the empty state does not pay for it.
        if (!m_chatView) {
            GPTTools &tools = m_services.sharedTools();
            auto *viewModel = new ChatViewModel(
                CoordinatorSending::factory(m_services.services().chat,
                                            m_services.toolEnvironment()),
                [&tools](const Chat &chat) { return chatToolDefinitions(tools, chat); });
            m_chatView = new ChatView(viewModel, {}, m_centre);
            m_centre->addWidget(m_chatView);
        }
        m_chatView->setChat(chat);
        m_centre->setCurrentWidget(m_chatView);
    }
    m_chatSettings->setChat(chat);
    m_chatSettings->setVisible(chat != nullptr);
    AppState::shared().setSelectedChat(chat);
}

void ContentView::onNotification(const QString &name, const QVariant &object) {
    if (name == newChatNotification) {
        const bool temporary = object.typeId() == QMetaType::Bool && object.toBool();
        m_viewModel->newChat(temporary);
    } else if (name == makeChatPersistantNotification) {
        if (object.canConvert<std::shared_ptr<Chat>>())
            if (auto chat = object.value<std::shared_ptr<Chat>>())
                m_viewModel->createNewChat(chat);
    }
}
