#include "app/ContentView.h"

#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/ChatListModel.h"
#include "app/ChatListView.h"
#include "app/ContentViewModel.h"
#include "app/TavrinApp.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/settings/NotificationCenter.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/ActiveToolsDialog.h"
#include "ui/chat/ChatToolDefinitions.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/ChatWindowToolbar.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/chat/SlideSplitView.h"
#include "ui/chat/SystemPromptDialog.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/Typography.h"
#include "ui/kit/WindowNotification.h"
#include "ui/knowledge/ChatKnowledgeView.h"
#include "ui/settings/APIKeysSettingsView.h"
#include "ui/settings/ChatSettingsView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// An area in a named colour that follows the appearance. The colour is its palette's window
// colour, so the widgets inside that fill with their window colour (scroll areas, forms) lie on
// it too.
class NamedColorArea final : public QWidget {
public:
    NamedColorArea(QString colour, QWidget *parent)
        : QWidget(parent)
        , m_colour(std::move(colour)) {
        setAutoFillBackground(true);
        applyColour();
    }

protected:
    void changeEvent(QEvent *event) override {
        QWidget::changeEvent(event);
        // A new application palette reaches a child as a change of its own palette.
        if (event->type() == QEvent::PaletteChange ||
            event->type() == QEvent::ApplicationPaletteChange)
            applyColour();
    }

private:
    void applyColour() {
        const QColor colour = NamedColor::color(m_colour);
        if (palette().color(QPalette::Window) == colour && testAttribute(Qt::WA_SetPalette))
            return;
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
    }

    QString m_colour;
};

QWidget *filled(const QString &colour, QWidget *parent) {
    return new NamedColorArea(colour, parent);
}

// The root views of the open chat windows, the one whose window was active last first.
QList<ContentView *> &rootViews() {
    static QList<ContentView *> views;
    return views;
}

// The window the keep of a chat went to, and the chat.
struct Keeper {
    std::weak_ptr<Chat> chat;
    QPointer<ContentView> view;
};

Keeper &decidedKeeper() {
    static Keeper keeper;
    return keeper;
}

// The one root view that keeps a chat: the one showing it (its "Keep" button), else, for a chat
// no window shows (the quick prompt's), the chat window used last. Two windows keeping it would
// store it twice, and the other window would leave the chat it showed. Decided when the first
// root view hears of the chat: a store that answers at once has that one show the stored copy
// before the next one hears.
ContentView *keeperOf(const std::shared_ptr<Chat> &chat) {
    Keeper &decided = decidedKeeper();
    if (decided.chat.lock() == chat && decided.view)
        return decided.view;
    const QList<ContentView *> &views = rootViews();
    const auto showing = std::find_if(views.cbegin(), views.cend(), [&chat](ContentView *view) {
        return view->viewModel().chat() == chat;
    });
    const auto visible = std::find_if(views.cbegin(), views.cend(),
                                      [](ContentView *view) { return view->isVisible(); });
    decided.view = showing != views.cend()   ? *showing
                   : visible != views.cend() ? *visible
                                             : views.value(0);
    decided.chat = chat;
    return decided.view;
}

} // namespace

ContentView::ContentView(ChatStore *store, AppSettings &settings, const AppServices &services,
                         QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_services(services)
    , m_viewModel(new ContentViewModel(store, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Where the keyboard waits while there is nothing to type into. It takes the keyboard (an
    // activated window gives a control that takes none over to the next button of the chain),
    // but no Tab stops there and, of no size, no click reaches it.
    m_keyboardWait = new QWidget(this);
    m_keyboardWait->setObjectName(QStringLiteral("keyboardWait"));
    m_keyboardWait->setFocusPolicy(Qt::ClickFocus);
    m_keyboardWait->setGeometry(0, 0, 0, 0);
    m_main = new QStackedWidget(this);
    // The gate is made only when it is shown: most starts have a key and never pay for it.
    m_split = makeSplitView();
    installChatSettings();
    m_waiting = filled(QStringLiteral("v2b7"), this);
    m_main->addWidget(m_waiting);
    m_main->addWidget(m_split);
    m_main->setCurrentWidget(m_split);
    layout->addWidget(m_main);

    connect(m_viewModel, &ContentViewModel::chatChanged, this, &ContentView::updateCentre);
    connect(m_viewModel, &ContentViewModel::isLoadingChanged, this, &ContentView::updateCentre);
    // Nothing waits to be made later: the window asked for the chat says so at once.
    connect(m_viewModel, &ContentViewModel::chatNotMade, this, [this](const QString &message) {
        QMessageBox *alert = ErrorAlert::make(window(), message);
        // The store's refusal can last (another program's lock): the user may quit from it.
        TavrinApp::letQuitThrough(alert);
        alert->open();
    });
    connect(m_viewModel, &ContentViewModel::keepingChanged, this, &ContentView::followKeeping);
    connect(m_viewModel, &ContentViewModel::notKeptChatNeedsAPlace, this,
            &ContentView::placeNotKeptChat);
    m_viewModel->setHoldsUnsentWork([this](const Chat &chat) { return holdsUnsentWork(chat); });
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
            &ContentView::onNotification);
    rootViews().append(this);
    updateCentre();
}

ContentView::~ContentView() {
    rootViews().removeAll(this);
}

QVariant ContentView::newChatObject(bool temporary, QWidget *window) {
    return WindowNotification::fromWindowOf(window, {{QStringLiteral("temporary"), temporary}});
}

bool ContentView::event(QEvent *event) {
    // The chat window used last goes first; a main window passes its activation on to this view.
    if (event->type() == QEvent::WindowActivate) {
        rootViews().removeAll(this);
        rootViews().prepend(this);
        // Heard before the window gives its focus widget the keyboard back. One that hid while
        // the window was inactive, or none (a window brought back by a later start before the
        // user was in it), would have it go to the first control of the chain instead: a button
        // that the next Return or Space presses.
        QWidget *focus = window()->focusWidget();
        if (!focus || (isAncestorOf(focus) && !focus->isVisible()))
            sendKeyboardHome(focus);
    }
    return QWidget::event(event);
}

void ContentView::settleKeyboard() {
    // Only a window on screen: a window about to show decides when it is first activated.
    if (!window()->isVisible())
        return;
    QWidget *focus = window()->focusWidget();
    if (!focus || focus == m_keyboardWait || (isAncestorOf(focus) && !focus->isVisible()))
        sendKeyboardHome(focus);
}

bool ContentView::focusNextPrevChild(bool next) {
    // Also asked when the control that has the keyboard hides (a field whose edit ended, a row
    // that went, "Keep" once the chat is kept): the next control of the chain would get it, and
    // a Return meant for the control that went would press that one.
    QWidget *focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus) && !focus->isVisible()) {
        sendKeyboardHome(focus);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void ContentView::sendKeyboardHome(QWidget *focus) {
    QWidget *home = keyboardHome();
    if (home && home->isVisibleTo(window()) && home->isEnabled()) {
        if (home != focus)
            home->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Nothing to type into yet (the keyring or the chat is still on its way): the keyboard waits
    // on no control, and goes home once there is one (settleKeyboard).
    m_keyboardWait->setFocus(Qt::OtherFocusReason);
}

QWidget *ContentView::keyboardHome() const {
    if (showsGate()) {
        auto *pane = m_gate->findChild<APIKeysSettingsView *>();
        return pane ? pane->field(AppSettings::APIKeys::Provider::openAI) : nullptr;
    }
    if (m_main->currentWidget() != m_split || m_centre->currentWidget() == m_progress)
        return nullptr;
    if (m_chatView && m_centre->currentWidget() == m_chatView)
        return m_chatView->promptBar()->editor();
    if (m_chatList->listView()->isVisibleTo(window()))
        return m_chatList->listView();
    return m_emptyState->findChild<IconButton *>(QStringLiteral("newChatMenu"));
}

bool ContentView::showsGate() const {
    return m_gate && m_main->currentWidget() == m_gate;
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
    if (m_settings.apiKeys().hasAnyKey()) {
        m_main->setCurrentWidget(m_split);
        settleKeyboard();
        return;
    }
    if (!m_gate) {
        m_gate = makeGate();
        m_main->addWidget(m_gate);
    }
    m_main->setCurrentWidget(m_gate);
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
    auto *pane = new APIKeysSettingsView(m_settings, keys);
    keys->setWidget(pane);
    keys->setWidgetResizable(true);
    keys->setFrameShape(QFrame::NoFrame);
    keys->setMaximumSize(700, 400);
    keys->setMinimumWidth(480);
    keys->viewport()->setAutoFillBackground(false);
    layout->addWidget(keys, 1, Qt::AlignHCenter);
    m_continue = new TextButton(QStringLiteral("Continue"), gate);
    m_continue->setObjectName(QStringLiteral("Continue"));
    connect(m_continue, &QAbstractButton::clicked, this, &ContentView::continuePressed);
    // "Continue" is the gate's default button: Return in a key field presses it.
    for (auto provider : AppSettings::APIKeys::providers)
        connect(pane->field(provider), &QLineEdit::returnPressed, m_continue,
                &QAbstractButton::animateClick);
    layout->addWidget(m_continue, 0, Qt::AlignHCenter);
    layout->addStretch();
    return gate;
}

void ContentView::continuePressed() {
    // The key typed is done: into the keyring now, not after the typing pause.
    m_settings.writeSecretsNow();
    if (!m_settings.apiKeys().hasAnyKey())
        return;
    m_main->setCurrentWidget(m_split);
    // The focus left with the gate: it goes where the keyboard can go on, the chat list when it
    // shows, else the centre (the prompt of a restored chat, or the new-chat button).
    QWidget *next = m_chatList->listView();
    if (!next->isVisible())
        next = m_centre->currentWidget() == m_chatView
                   ? static_cast<QWidget *>(m_chatView->promptBar()->editor())
                   : m_emptyState->findChild<IconButton *>(QStringLiteral("newChatMenu"));
    if (next)
        next->setFocus(Qt::OtherFocusReason);
}

QWidget *ContentView::makeSplitView() {
    QWidget *list = filled(QStringLiteral("v2b1"), this);
    list->setObjectName(QStringLiteral("chatListPane"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_chatListModel = new ChatListModel(m_store, this);
    m_chatList = new ChatListView(m_chatListModel, list);
    listLayout->addWidget(m_chatList);
    // A deletion from the list leaves no chat shown, but for one that would be lost with it: a
    // temporary chat with messages (it is stored nowhere), or a chat whose reply still comes in.
    m_chatListModel->setKeepsShownChat([this] {
        const std::shared_ptr<Chat> chat = m_viewModel->chat();
        if (!chat)
            return false;
        if (!chat->persistantBacking() && !chat->messages().isEmpty())
            return true;
        return m_chatView && m_chatView->chat() == chat && m_chatView->viewModel()->isChatLoading();
    });
    connect(m_chatListModel, &ChatListModel::selectionRequested, m_viewModel,
            &ContentViewModel::setSelectedChat);
    connect(m_viewModel, &ContentViewModel::selectedChatChanged, m_chatListModel,
            [this] { m_chatListModel->setSelection(m_viewModel->selectedChat()); });

    m_centre = new QStackedWidget(this);
    m_progress = filled(QStringLiteral("v2b7"), m_centre);
    auto *progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addWidget(new ProgressSpinner(24, m_progress), 0, Qt::AlignCenter);
    m_emptyState = makeEmptyState();
    m_centre->addWidget(m_progress);
    m_centre->addWidget(m_emptyState);

    m_side = new QStackedWidget(this);
    m_sideEmpty = filled(QStringLiteral("v2b1"), m_side);
    QWidget *sideBackground = filled(QStringLiteral("v2b1"), m_side);
    auto *sideLayout = new QVBoxLayout(sideBackground);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    m_sidePane = new ChatExtraView(sideBackground);
    sideLayout->addWidget(m_sidePane);
    m_side->addWidget(m_sideEmpty);
    m_side->addWidget(sideBackground);

    m_splitView =
        new SlideSplitView(list, m_centre, m_side, SlideSplitGeometry::defaultMinThreeColumnsWidth,
                           true, SlideSplitGeometry::defaultSideColumnsWidth, this);
    return m_splitView;
}

void ContentView::setOpenWindow(std::function<void(const QString &)> openWindow) {
    m_openWindow = std::move(openWindow);
}

void ContentView::installChatSettings() {
    // The side pane shows a chat's settings; their two sheets are this window's dialogs.
    setChatSettingsFactory([this](const std::shared_ptr<Chat> &chat, QWidget *parent) {
        auto *view = new ChatSettingsView(m_settings, &m_services.sharedTools(), parent);
        view->setChat(chat);
        connect(view, &ChatSettingsView::systemPromptRequested, view,
                [view](std::shared_ptr<Chat> target) {
                    auto *dialog = new SystemPromptDialog(std::move(target), view);
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->open();
                });
        connect(view, &ChatSettingsView::activeToolsRequested, view,
                [this, view](const QStringList &disabled) {
                    auto current = std::make_shared<QStringList>(disabled);
                    DisabledTools::Binding binding{[current] { return *current; },
                                                   [view, current](const QStringList &list) {
                                                       *current = list;
                                                       view->setToolsDisabledTools(list);
                                                   }};
                    auto *dialog = new ActiveToolsDialog(
                        m_services.sharedTools(), m_services.services().embeddings, binding, view);
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->open();
                });
        return view;
    });
    // Another chat goes to the pane in place: its pending edits go into the chat it showed.
    m_sidePane->setSettingsViewRetarget([](QWidget *view, const std::shared_ptr<Chat> &chat) {
        auto *settings = qobject_cast<ChatSettingsView *>(view);
        if (settings)
            settings->setChat(chat);
        return settings != nullptr;
    });
}

void ContentView::setChatSettingsFactory(ChatExtraView::SettingsViewFactory factory) {
    m_sidePane->setSettingsViewFactory(std::move(factory));
}

QWidget *ContentView::makeEmptyState() {
    QWidget *empty = filled(QStringLiteral("v2b7"), m_centre);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *layout = new QVBoxLayout(empty);
    layout->setSpacing(12);
    layout->addStretch();
    auto *text = new QLabel(QStringLiteral("Select or start a new chat"), empty);
    text->setFont(Typography::font(TextStyle::title2));
    FollowedColor::named(text, QPalette::WindowText, QStringLiteral("v2b5"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto *button = new IconButton(QStringLiteral("plus.bubble.fill"), empty);
    button->setObjectName(QStringLiteral("newChatMenu"));
    button->setControlSize(ControlSize::large);
    auto *menu = new QMenu(button);
    menu->addAction(QStringLiteral("&Temporary"), this, [this] { startNewChat(true); });
    menu->addAction(QStringLiteral("&Persistent"), this, [this] { startNewChat(false); });
    connect(button, &QAbstractButton::clicked, button,
            [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch();
    return empty;
}

void ContentView::startNewChat(bool temporary) {
    // Whoever starts a chat means to type in it: the prompt takes the focus once it shows.
    m_focusPromptOfNextChat = true;
    m_viewModel->newChat(temporary);
}

void ContentView::updateCentre() {
    const std::shared_ptr<Chat> chat = m_viewModel->chat();
    // A page leaving with the keyboard hands it to the first control of the next one (the
    // paperclip of a chat, or a message's button): it goes home instead.
    QWidget *focus = window()->focusWidget();
    const bool keyboardOnPage =
        !focus || focus == m_keyboardWait || m_centre->currentWidget()->isAncestorOf(focus);
    if (m_viewModel->isLoading()) {
        m_centre->setCurrentWidget(m_progress);
    } else if (!chat) {
        m_centre->setCurrentWidget(m_emptyState);
    } else {
        // Made on the first chat: a start on the gate or the empty state does not pay for it.
        if (!m_chatView)
            makeChatView();
        m_chatView->setChat(chat);
        // A chat kept here came with its two messages, also into a window that showed no chat
        // before, where showing a chat asks for nothing: it asks for its title as one reaching
        // them here does.
        if (m_viewModel->takeKeptChatShown())
            m_chatView->viewModel()->askForTitleAtTwoMessages();
        m_toolbar->setChat(chat);
        followKeeping();
        m_centre->setCurrentWidget(m_chatView);
        showKeptChatError();
        // Behind the key gate (or while the keyring is asked) the prompt cannot be typed in:
        // the keyboard stays where the user is, and "Continue" places it later.
        if (std::exchange(m_focusPromptOfNextChat, false) && m_main->currentWidget() == m_split)
            m_chatView->promptBar()->editor()->setFocus(Qt::OtherFocusReason);
    }
    updateSidePane();
    if (keyboardOnPage && window()->isVisible())
        sendKeyboardHome(window()->focusWidget());
    m_inFront = AppState::shared().setSelectedChat(chat);
}

void ContentView::makeChatView() {
    GPTTools &tools = m_services.sharedTools();
    auto *viewModel = new ChatViewModel(
        CoordinatorSending::factory(m_services.services().chat, m_services.toolEnvironment()),
        [&tools](const Chat &chat) { return chatToolDefinitions(tools, chat); });
    m_chatView = new ChatView(viewModel, {}, m_centre);
    m_toolbar = new ChatWindowToolbar(viewModel, m_chatView);
    m_toolbar->setOnNewChat([this](bool temporary) { startNewChat(temporary); });
    m_toolbar->setOpenWindow([this](const QString &scene) {
        if (m_openWindow)
            m_openWindow(scene);
    });
    m_toolbar->setEmbeddingsLookup(m_services.services().embeddings);
    m_chatView->setTopBar(m_toolbar);
    m_chatView->installEventFilter(this);
    m_toolbar->setTitleWidth(m_chatView->width());
    m_centre->addWidget(m_chatView);
}

void ContentView::followKeeping() {
    if (!m_toolbar)
        return;
    // "Keep" pressed from the keyboard is disabled while the keep runs: the keyboard goes on in
    // the prompt, not to whatever control comes next.
    const bool hadKeyboard = m_toolbar->keepButton()->hasFocus();
    m_toolbar->setKeeping(m_viewModel->isKeeping(m_toolbar->chat()));
    if (hadKeyboard && !m_toolbar->keepButton()->isEnabled())
        m_chatView->promptBar()->editor()->setFocus(Qt::OtherFocusReason);
}

bool ContentView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_chatView && event->type() == QEvent::Resize)
        m_toolbar->setTitleWidth(m_chatView->width());
    return QWidget::eventFilter(watched, event);
}

// The side pane shows the chat of the view model whenever there is one, also while the next
// selection is loading.
void ContentView::updateSidePane() {
    const std::shared_ptr<Chat> chat = m_viewModel->chat();
    m_sidePane->setChat(chat);
    m_side->setCurrentIndex(chat ? 1 : 0);
}

void ContentView::onNotification(const QString &name, const QVariant &object) {
    if (name == newChatNotification) {
        // A window's menu names its window: the key pressed there starts one chat, there.
        if (!WindowNotification::isFor(object, this))
            return;
        const QVariantMap meant = object.toMap();
        const QVariant flag = meant.isEmpty() ? object : meant.value(QStringLiteral("temporary"));
        startNewChat(flag.typeId() == QMetaType::Bool && flag.toBool());
    } else if (name == makeChatPersistantNotification) {
        if (object.canConvert<std::shared_ptr<Chat>>())
            if (auto chat = object.value<std::shared_ptr<Chat>>(); chat && keeperOf(chat) == this) {
                // Settings typed into the side pane a moment ago belong in the kept copy.
                auto *settings = qobject_cast<ChatSettingsView *>(m_sidePane->settingsView());
                if (settings && settings->chat() == chat)
                    settings->paneModel().carry();
                m_viewModel->createNewChat(chat);
            }
    } else if (name == keptChatPromptNotification) {
        const QVariantMap prompt = object.toMap();
        const auto chat = prompt.value(QStringLiteral("chat")).value<std::shared_ptr<Chat>>();
        if (chat && keeperOf(chat) == this) {
            // Made now if this window has shown no chat yet: the kept chat shows in it soon.
            if (!m_chatView)
                makeChatView();
            m_chatView->giveBack(
                prompt.value(QStringLiteral("text")).toString(),
                prompt.value(QStringLiteral("attachments")).value<FileAttachmentList>());
        }
    } else if (name == keptChatFailedNotification) {
        // Shown once, by the window that kept the chat (or shows it now).
        const QVariantMap failure = object.toMap();
        const auto chat = failure.value(QStringLiteral("chat")).value<std::shared_ptr<Chat>>();
        if (chat && keeperOf(chat) == this) {
            m_viewModel->reportKeptChatError(
                chat, failure.value(QStringLiteral("errorMessage")).toString());
            showKeptChatError();
        }
    }
}

bool ContentView::holdsUnsentWork(const Chat &chat) const {
    // The prompt and the attached files stay in the window when another chat comes, but they
    // were meant for this one.
    if (m_chatView && m_chatView->chat().get() == &chat &&
        (!m_chatView->promptBar()->text().trimmed().isEmpty() ||
         !m_chatView->dropFilesModel()->attachments().isEmpty()))
        return true;
    // A knowledge file still being read or embedded enters the chat once it is done; the chat
    // gone, it never would. Its pane may be hidden, waiting with the work of a chat not in front.
    const auto addsTo = [&chat](const ChatKnowledgeView *pane) {
        return pane && pane->viewModel()->chat().get() == &chat &&
               !pane->viewModel()->loadingFiles().isEmpty();
    };
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [&addsTo](QWidget *window) {
        const QList<ChatKnowledgeView *> panes = window->findChildren<ChatKnowledgeView *>();
        return addsTo(qobject_cast<ChatKnowledgeView *>(window)) ||
               std::any_of(panes.cbegin(), panes.cend(), addsTo);
    });
}

void ContentView::placeNotKeptChat(const std::shared_ptr<Chat> &chat, const QString &message) {
    // An open chat window where nothing would be cut, the one used last first; else a new one.
    const QList<ContentView *> open = rootViews();
    ContentView *place = nullptr;
    for (ContentView *view : open)
        if (view != this && view->isVisible() && view->viewModel().canGiveWay()) {
            place = view;
            break;
        }
    if (!place && m_openWindow) {
        m_openWindow(TavrinApp::mainWindowID);
        for (ContentView *view : rootViews())
            if (!open.contains(view))
                place = view;
    }
    // No other window to be had (the quit has begun): here, as the last place left.
    if (!place)
        place = this;
    place->viewModel().showNotKept(chat, message);
    // What the chat's reply still has to say (an error) goes to the window showing it.
    decidedKeeper() = {chat, place};
}

void ContentView::showKeptChatError() {
    if (!m_chatView || m_centre->currentWidget() != m_chatView)
        return;
    if (const std::optional<QString> error = m_viewModel->takeKeptChatError())
        m_chatView->viewModel()->setErrorMessage(error);
}
