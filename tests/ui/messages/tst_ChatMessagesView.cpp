#include "support/HeldPool.h"
#include "support/TestMain.h"

#include "core/chat/ChatFragment.h"
#include "core/chat/ChatMessage.h"
#include "core/settings/NotificationCenter.h"
#include "core/util/BackgroundPool.h"
#include "markdown/MarkdownActor.h"
#include "ui/fragments/FragmentImageDecoder.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/NamedColor.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/markdown/MarkdownTextView.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/ChatMessagesViewNew.h"
#include "ui/messages/FragmentViews.h"
#include "ui/messages/HoverMenus.h"
#include "ui/messages/MessageRow.h"
#include "ui/messages/MessageView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

#include <atomic>
#include <thread>

namespace {

std::shared_ptr<Chat> chatOf(int count) {
    auto chat = std::make_shared<Chat>();
    Chat::MessageList messages;
    for (int i = 1; i <= count; ++i)
        messages.append(std::make_shared<ChatMessage>(
            QString::number(i), i % 2 ? ChatRole::user : ChatRole::assistant,
            QString("Message number %1 with a few words.").arg(i)));
    chat->setMessages(messages);
    return chat;
}

// Messages of a dozen paragraphs each, questions and answers alternating: rows of about a
// screen.
std::shared_ptr<Chat> longChatOf(int count) {
    auto chat = std::make_shared<Chat>();
    Chat::MessageList messages;
    for (int i = 1; i <= count; ++i) {
        QString text;
        for (int p = 0; p < 12; ++p)
            text += QString("Paragraph %1 of message %2 with **bold** words and `code`, long "
                            "enough to wrap once or twice.\n\n")
                        .arg(p)
                        .arg(i);
        messages.append(std::make_shared<ChatMessage>(
            QString::number(i), i % 2 ? ChatRole::user : ChatRole::assistant, text));
    }
    chat->setMessages(messages);
    return chat;
}

// The rows whose texts hold a document's content and lines.
int rowsHoldingDrawing(ChatMessagesViewNew &list) {
    int rows = 0;
    for (const auto &message : list.viewModel()->messages()) {
        const auto texts = list.row(message->id())->findChildren<MarkdownTextView *>();
        rows += std::any_of(texts.cbegin(), texts.cend(), [](const MarkdownTextView *text) {
            return !text->document()->isEmpty();
        });
    }
    return rows;
}

qreal opacity(QWidget *w) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

QScrollBar *bar(ChatMessagesViewNew &list) {
    return list.scrollArea()->verticalScrollBar();
}

int rowTop(ChatMessagesViewNew &list, const QString &id) {
    return list.row(id)->parentWidget()->y();
}

QWidget *viewOf(ChatMessagesViewNew &list) {
    return list.scrollArea()->viewport();
}

// Where a message's row stands against the view's top edge (0: its top at that edge).
int rowTopInView(ChatMessagesViewNew &list, const QString &id) {
    return list.row(id)->parentWidget()->mapTo(viewOf(list), QPoint(0, 0)).y();
}

// Lets every parse land, every text lay out its lines and every layout pass run: the list as a
// busy machine leaves it once it has caught up.
bool settle(ChatMessagesViewNew &list) {
    const auto done = [&list] {
        if (!BackgroundPool::instance()->waitForDone(0))
            return false;
        for (const auto &message : list.viewModel()->messages()) {
            const MessageView *row = list.row(message->id());
            if (!row || row->isDormant())
                continue;
            if (const auto *reply = qobject_cast<AssistantMessageView *>(row->content());
                reply && !reply->viewModel()->actor()->isIdle())
                return false;
            const auto texts = row->findChildren<MarkdownTextView *>();
            if (std::any_of(texts.cbegin(), texts.cend(),
                            [](const MarkdownTextView *text) { return text->isLayingOut(); }))
                return false;
        }
        return true;
    };
    // Done three turns of the event loop in a row: what the last parse brought is laid out too.
    const QDeadlineTimer deadline(60000);
    for (int quiet = 0; quiet < 3;) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        quiet = done() ? quiet + 1 : 0;
        if (quiet == 0)
            QThread::msleep(2);
    }
    return true;
}

// Shows the chat and scrolls up until every page is loaded and the view is at the very top.
bool scrollThroughToTheTop(ChatMessagesViewNew &list, const std::shared_ptr<Chat> &chat,
                           const std::optional<QString> &lastContextMessageID = std::nullopt) {
    list.setInputs(chat, false, lastContextMessageID);
    if (!QTest::qWaitFor(
            [&] { return !list.isInitialLoading() && list.loadingCover()->isHidden(); }))
        return false;
    // A page ends with the list's own scroll to its former top message.
    while (list.viewModel()->messages().size() < chat->messages().size()) {
        bar(list)->setValue(0);
        if (!QTest::qWaitFor([&] { return !list.isLoadingMore(); }))
            return false;
    }
    bar(list)->setValue(0);
    return bar(list)->value() == 0;
}

// The list at 800 x 600 over `chat`, shown and active, scrolled through to its first message
// (every page loaded) and settled; with a height budget, laid out in part. Null when it never got
// there.
std::unique_ptr<ChatMessagesViewNew>
scrolledThrough(const std::shared_ptr<Chat> &chat, int heightBudget = 0,
                const std::optional<QString> &lastContextMessageID = std::nullopt) {
    auto list = std::make_unique<ChatMessagesViewNew>(new ChatMessagesViewModel);
    if (heightBudget > 0)
        list->setHeightBudget(heightBudget);
    list->resize(800, 600);
    list->show();
    if (!QTest::qWaitForWindowActive(list.get()) ||
        !scrollThroughToTheTop(*list, chat, lastContextMessageID) || !settle(*list))
        return nullptr;
    return list;
}

// The message whose row is at the top of the view (empty when the view shows no row), and how
// far into that row the view begins.
std::pair<QString, int> topOfView(ChatMessagesViewNew &list) {
    const int height = viewOf(list)->height();
    for (const auto &message : list.viewModel()->messages()) {
        if (!list.isRowLaidOut(message->id()))
            continue;
        const int top = rowTopInView(list, message->id());
        if (top + list.row(message->id())->parentWidget()->height() > 0 && top < height)
            return {message->id(), -top};
    }
    return {};
}

QString firstRowInView(ChatMessagesViewNew &list) {
    return topOfView(list).first;
}

// The message whose row is at the bottom of the view.
QString lastRowInView(ChatMessagesViewNew &list) {
    const int height = viewOf(list)->height();
    QString last;
    for (const auto &message : list.viewModel()->messages()) {
        if (!list.isRowLaidOut(message->id()))
            continue;
        const int top = rowTopInView(list, message->id());
        if (top + list.row(message->id())->parentWidget()->height() > 0 && top < height)
            last = message->id();
    }
    return last;
}

// The paragraph at the view's top edge, as "Paragraph P of message M": the text across that
// edge, or else the first below it.
QString paragraphAtTheTop(ChatMessagesViewNew &list) {
    QWidget *view = viewOf(list);
    const MarkdownTextView *shown = nullptr;
    int shownTop = view->height();
    for (const auto &message : list.viewModel()->messages()) {
        if (!list.isRowLaidOut(message->id()))
            continue;
        for (const MarkdownTextView *text :
             list.row(message->id())->findChildren<MarkdownTextView *>()) {
            if (!text->isVisible())
                continue;
            const int top = text->mapTo(view, QPoint(0, 0)).y();
            if (top + text->height() > 0 && top < shownTop) {
                shown = text;
                shownTop = top;
            }
        }
    }
    if (!shown)
        return {};
    const int at =
        shown->document()->documentLayout()->hitTest(QPointF(1, qMax(0, -shownTop)), Qt::FuzzyHit);
    // The edge across the blank line between two paragraphs: the next one is at the top.
    QTextBlock block = shown->document()->findBlock(at);
    while (block.isValid() && block.text().trimmed().isEmpty())
        block = block.next();
    return block.text().section(QStringLiteral(" with"), 0, 0);
}

// Takes the scroll bar's thumb and drops it at `y` of the bar.
void dragThumb(QScrollBar *bar, int y) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.subControls = QStyle::SC_All;
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarSlider, bar);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb.center());
    QTest::mouseMove(bar, QPoint(thumb.center().x(), (thumb.center().y() + y) / 2));
    QTest::mouseMove(bar, QPoint(thumb.center().x(), y));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(thumb.center().x(), y));
}

} // namespace

class tst_ChatMessagesView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void opensAtTheBottomAndLoadsOlderPagesAtTheTop() {
        auto chat = chatOf(45);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 600);
        list.show();
        QVERIFY(list.isInitialLoading());
        QVERIFY(list.loadingCover()->isVisible());
        list.setInputs(chat, false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QTRY_VERIFY(list.loadingCover()->isHidden());
        QCOMPARE(list.viewModel()->messages().size(), 20);
        QCOMPARE(list.topSpacerHeight(), 50);
        QTRY_COMPARE(bar(list)->value(), bar(list)->maximum());

        bar(list)->setValue(0); // the user reaches the top
        QVERIFY(list.isLoadingMore());
        QCOMPARE(list.viewModel()->messages().size(), 40);
        QTRY_VERIFY(!list.isLoadingMore());
        // The message that was at the top stays there.
        QTRY_COMPARE(bar(list)->value(), rowTop(list, "26"));

        bar(list)->setValue(0);
        QTRY_COMPARE(list.viewModel()->messages().size(), 45);
        QTRY_VERIFY(!list.isLoadingMore());
        QCOMPARE(list.topSpacerHeight(), 20);
        QCOMPARE(list.viewModel()->page(), 3);
        bar(list)->setValue(bar(list)->maximum());
        bar(list)->setValue(0);
        QVERIFY(!list.isLoadingMore()); // everything is loaded: nothing more is requested
    }

    // Read upward by Page Up, the list adds the page above when the top is reached: the message
    // that was at the top stays at the top, with the same paragraph at the top edge, also when
    // the replies of the new page are parsed only after the list has put the view back (as on a
    // busy machine, where the list must not go to the newest message either).
    void olderPageKeepsTheTopMessageInPlace_data() {
        QTest::addColumn<bool>("lateParse");
        QTest::newRow("parsed at once") << false;
        QTest::newRow("parsed after the view is put back") << true;
    }
    void olderPageKeepsTheTopMessageInPlace() {
        QFETCH(bool, lateParse);
        auto chat = longChatOf(45);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        list.setInputs(chat, false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QTRY_VERIFY(list.loadingCover()->isHidden());
        QVERIFY(settle(list));
        QWidget *keys = list.scrollArea();
        keys->setFocus();
        while (bar(list)->value() > bar(list)->pageStep())
            QTest::keyClick(keys, Qt::Key_PageUp);
        std::optional<HeldPool> held;
        if (lateParse) {
            held.emplace(BackgroundPool::instance());
            QVERIFY(held->isHeld());
        }
        QTest::keyClick(keys, Qt::Key_PageUp);
        QVERIFY(list.isLoadingMore());
        QCOMPARE(list.viewModel()->messages().size(), 40);
        QTRY_VERIFY(!list.isLoadingMore());
        if (held)
            held->release();
        QVERIFY(settle(list));
        QCOMPARE(firstRowInView(list), QString("26"));
        QCOMPARE(rowTopInView(list, "26"), 0);
        QCOMPARE(paragraphAtTheTop(list), QString("Paragraph 0 of message 26"));
        QVERIFY(bar(list)->value() < bar(list)->maximum());
        // Read on: the next Page Up moves by one view, what was at the top just below it.
        QTest::keyClick(keys, Qt::Key_PageUp);
        QVERIFY(settle(list));
        QCOMPARE(rowTopInView(list, "26"), viewOf(list)->height());
    }

    // A reply's blocks come back from the pool whenever its parse is done, on a slow machine
    // after the list has been scrolled to the bottom and uncovered: an earlier reply's row grows
    // then (here: its text changes after the list settled). A list at its bottom stays there; one
    // the user has scrolled up stays where the user put it.
    void earlierReplyGrowingLateKeepsTheBottom_data() {
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("at the bottom") << false;
        QTest::newRow("scrolled up") << true;
    }
    void earlierReplyGrowingLateKeepsTheBottom() {
        QFETCH(bool, scrolledUp);
        auto chat = chatOf(19); // the last message is the user's, whose growth is followed
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 600);
        list.show();
        list.setInputs(chat, false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QTRY_VERIFY(list.loadingCover()->isHidden());
        const auto *reply = qobject_cast<AssistantMessageView *>(list.row("16")->content());
        QVERIFY(reply);
        QTRY_COMPARE(reply->blocksView()->blockCount(), 1);
        QTRY_COMPARE(bar(list)->value(), bar(list)->maximum());
        if (scrolledUp) {
            bar(list)->setValue(bar(list)->maximum() - 300);
            QTRY_VERIFY(!list.bottomIsVisible());
        }
        const int shortMaximum = bar(list)->maximum();
        const int position = bar(list)->value();

        QString text;
        for (int i = 0; i < 8; ++i)
            text += QString("Paragraph %1 of a reply that came late.\n\n").arg(i);
        chat->messages().at(15)->setContent(text);
        QTRY_VERIFY(bar(list)->maximum() > shortMaximum + 100); // the new paragraphs are in
        if (scrolledUp) {
            // Give a wrongful scroll to the bottom every chance to happen before looking.
            QTest::qWait(2 * ChatMessagesViewNew::loadDelayMs);
            QCOMPARE(bar(list)->value(), position);
        } else {
            QTRY_COMPARE(bar(list)->value(), bar(list)->maximum());
        }
    }

    // A Tab cycle reaches every message's buttons, and whichever has the focus is seen: its menu
    // shows (and hides again when the focus moves on) and the button lies inside the list's view.
    void focusedMessageButtonShowsInView_data() {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }
    void focusedMessageButtonShowsInView() {
        QFETCH(bool, backwards);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        auto *list = new ChatMessagesViewNew(new ChatMessagesViewModel, &window);
        layout->addWidget(list, 1);
        layout->addWidget(field);
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list->setInputs(chatOf(12), false, std::nullopt);
        QTRY_VERIFY(!list->isInitialLoading());
        QTRY_VERIFY(list->loadingCover()->isHidden());
        QWidget *viewport = list->scrollArea()->viewport();
        // Read from the top: Shift+Tab from the field comes to the last message's buttons from
        // outside the list, far below the view.
        bar(*list)->setValue(0);
        field->setFocus();
        QSet<QWidget *> seen;
        MessageButtonsMenu *previous = nullptr;
        for (int i = 0; i < 100; ++i) {
            if (backwards)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            if (focus == field)
                break;
            auto *menu = qobject_cast<MessageButtonsMenu *>(focus->parentWidget());
            if (previous && previous != menu)
                QCOMPARE(opacity(previous), 0.0);
            previous = menu;
            if (!menu)
                continue;
            seen.insert(focus);
            QCOMPARE(opacity(menu), 1.0);
            const QRect shown(focus->mapTo(viewport, QPoint(0, 0)), focus->size());
            QVERIFY2(viewport->rect().contains(shown),
                     qPrintable(QStringLiteral("button at %1,%2 outside the view")
                                    .arg(shown.x())
                                    .arg(shown.y())));
        }
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
        // Six user messages with two buttons, six replies with four.
        QCOMPARE(seen.size(), 6 * 2 + 6 * 4);
    }

    // The list itself is a Tab stop only when there is something to scroll, and then it shows
    // the focus mark while it has the keyboard.
    void listIsAMarkedStopWhenItScrolls_data() {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("stop");
        QTest::newRow("empty chat") << 0 << false;
        QTest::newRow("long chat") << 12 << true;
    }
    void listIsAMarkedStopWhenItScrolls() {
        QFETCH(int, messages);
        QFETCH(bool, stop);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *list = new ChatMessagesViewNew(new ChatMessagesViewModel, &window);
        layout->addWidget(before);
        layout->addWidget(list, 1);
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list->setInputs(chatOf(messages), false, std::nullopt);
        QTRY_VERIFY(!list->isInitialLoading());
        QTRY_VERIFY(list->loadingCover()->isHidden());
        QVERIFY(list->focusRing()->isHidden());
        before->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget() == list->scrollArea(), stop);
        if (!stop)
            return;
        QVERIFY(list->focusRing()->isVisible());
        const QImage ring = list->focusRing()->grab().toImage();
        const QColor edge = ring.pixelColor(1, ring.height() / 2);
        const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
        QVERIFY2(qAbs(edge.hue() - accent.hue()) < 20 && edge.alpha() > 200,
                 qPrintable(edge.name(QColor::HexArgb)));
        // The keys scroll it.
        const int top = bar(*list)->value();
        QTest::keyClick(list->scrollArea(), Qt::Key_PageUp);
        QVERIFY(bar(*list)->value() < top);
        before->setFocus();
        QVERIFY(list->focusRing()->isHidden());
    }

    // A generated 1024 px image in a 500 px pane: the picture scales down to the room there is,
    // proportions kept, and no message is cut off on the right. It comes from the decoding thread
    // whenever that is done: while the list loads, or after the list has settled, perhaps at
    // another width by then.
    void largeImageScalesToThePane_data() {
        QTest::addColumn<bool>("held"); // the decode waits until the list has settled
        QTest::addColumn<int>("paneWidth");
        QTest::newRow("decoded while the list loads") << false << 500;
        QTest::newRow("decoded after the list settled") << true << 500;
        QTest::newRow("decoded after the pane narrowed") << true << 420;
    }
    void largeImageScalesToThePane() {
        QFETCH(bool, held);
        QFETCH(int, paneWidth);
        // Shared with the pool's thread, which may still wait on the gate when a check fails; it
        // opens when the test ends at the latest.
        const auto gate = std::make_shared<QSemaphore>(held ? 0 : 1);
        const auto decoded = std::make_shared<QSemaphore>(0);
        FragmentImageDecoder::setDecode([gate, decoded](const std::optional<QByteArray> &data) {
            if (!gate->tryAcquire()) {
                // A held decode lends its thread's place in the pool while it waits: the rest of
                // the pool's work goes on, however few threads the machine gives the pool.
                QThreadPool *const pool = BackgroundPool::instance();
                pool->releaseThread();
                gate->acquire();
                pool->reserveThread();
            }
            gate->release();
            QImage image = FragmentImageDecoder::decodeImageData(data);
            decoded->release();
            return image;
        });
        const auto restore = qScopeGuard([gate] {
            gate->release();
            FragmentImageDecoder::setDecode({});
        });
        QImage image(1024, 768, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        auto fragment = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        fragment->setImageData(bytes);
        auto picture = std::make_shared<ChatMessage>(QString("img"), ChatRole::fragment);
        picture->setFragment(fragment);
        auto chat = chatOf(2);
        chat->appendMessage(picture);
        chat->appendMessage(
            std::make_shared<ChatMessage>(QString("after"), ChatRole::user, QString("Nice.")));

        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(500, 700);
        list.show();
        list.setInputs(chat, false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QTRY_VERIFY(list.row("img"));
        auto *view = list.row("img")->findChild<ImageFragmentView *>();
        QVERIFY(view);
        if (held) {
            QTRY_VERIFY(list.loadingCover()->isHidden());
            QCOMPARE(view->sizeText(), QString("0 x 0")); // still decoding
            list.resize(paneWidth, 700);
            QTRY_COMPARE(list.width(), paneWidth);
            gate->release();
            QVERIFY(decoded->tryAcquire(1, 5000));
            // A wait may end with the very turn of the event loop that brought the picture: the
            // checks below look from there.
            const QDeadlineTimer deadline(5000);
            while (view->sizeText() != QString("1024 x 768") && !deadline.hasExpired())
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE(view->sizeText(), QString("1024 x 768"));
        // The row that takes the picture is laid out again in steps (the row in the room it had,
        // then the list at its new height, then beside the scroll bar that height may bring):
        // the proportions hold once the last step is done.
        QWidget *shown = view->picture();
        QTRY_VERIFY2(
            shown->width() > 0 && shown->height() == shown->width() * 768 / 1024,
            qPrintable(QStringLiteral("%1 x %2").arg(shown->width()).arg(shown->height())));
        const int pane = list.scrollArea()->viewport()->width();
        QVERIFY(pane <= paneWidth);
        QVERIFY2(shown->width() < pane, qPrintable(QString::number(shown->width())));
        QCOMPARE(view->sizeText(), QString("1024 x 768"));
        for (const QString id : {"1", "2", "img", "after"}) {
            QWidget *row = list.row(id);
            QVERIFY(row);
            const QPoint right = row->mapTo(list.scrollArea()->viewport(), QPoint(row->width(), 0));
            QVERIFY2(right.x() <= pane, qPrintable(id));
        }
    }

    // Qt's raster engine splits a large fill across its shared thread pool and waits for the
    // pieces: a frame of the list is painted while every thread of the app's own pool is busy
    // with work that ends only after the frame. Were that work on Qt's pool, the frame would wait
    // for it; the watchdog then ends the work so the test can tell.
    void aFrameIsPaintedWhileTheBackgroundPoolIsBusy() {
        auto chat = chatOf(4);
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines.append(QStringLiteral("A line of a long question, number %1.").arg(i));
        chat->appendMessage(
            std::make_shared<ChatMessage>(QString("tall"), ChatRole::user, lines.join('\n')));
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 900);
        list.show();
        list.setInputs(chat, false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QTRY_VERIFY(list.loadingCover()->isHidden());
        QVERIFY(list.row("tall"));

        HeldPool held(BackgroundPool::instance());
        QVERIFY(held.isHeld());
        QSemaphore painted;
        std::atomic<bool> endedByWatchdog = false;
        std::thread watchdog([&] {
            if (painted.tryAcquire(1, 20000))
                return;
            endedByWatchdog = true;
            held.release();
        });
        const QImage frame = list.grab().toImage();
        painted.release();
        watchdog.join();
        held.release();
        QVERIFY(!endedByWatchdog);
        QVERIFY(!frame.isNull());
    }

    // While a reply is coming the pulsing mark sits under the last message, in the middle of
    // the message column, whole and clear of the list's edges.
    void loadingMarkSitsUnderTheLastMessage() {
        auto chat = chatOf(3);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 500);
        list.show();
        list.setInputs(chat, true, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QWidget *icon = list.loadingIcon();
        QTRY_VERIFY(icon->isVisible());
        QWidget *viewport = list.scrollArea()->viewport();
        const QRect mark(icon->mapTo(viewport, QPoint(0, 0)), icon->size());
        const QWidget *last = list.row(chat->messages().last()->id());
        QVERIFY(last);
        const QRect lastRow(last->mapTo(viewport, QPoint(0, 0)), last->size());
        QVERIFY2(qAbs(mark.center().x() - viewport->width() / 2) <= 1,
                 qPrintable(QString::number(mark.center().x())));
        QVERIFY(mark.left() >= ChatMessagesViewNew::sidePadding);
        QVERIFY(mark.top() > lastRow.bottom());
    }

    void followsAGrowingReplyAtTheBottom() {
        auto chat = chatOf(30);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 500);
        list.show();
        list.setInputs(chat, true, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QVERIFY(list.loadingIcon()->isVisible());
        // The first load's late scroll to the bottom is over before the reply starts, so only
        // following the reply (whose blocks are parsed off the GUI thread) can bring it into view.
        QTRY_VERIFY(list.loadingCover()->isHidden());
        auto reply = std::make_shared<ChatMessage>(QString("r"), ChatRole::assistant, QString());
        chat->appendMessage(reply);
        QCOMPARE(list.viewModel()->messages().last()->id(), QString("r"));
        QString text;
        for (int i = 0; i < 40; ++i) {
            text += QString("Line %1 of a long streamed reply.\n\n").arg(i);
            reply->setContent(text);
        }
        QTRY_COMPARE(qobject_cast<AssistantMessageView *>(list.row("r")->content())
                         ->blocksView()
                         ->blockCount(),
                     1);
        QTRY_COMPARE(bar(list)->value(), bar(list)->maximum());
    }

    // A streaming reply repaints only what changed (new lines, the growing block, the strip a
    // scroll uncovers); what is on screen must still be what a full repaint draws.
    void streamedReplyLooksAsIfPaintedWhole_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("piece");
        const QString paragraph("A paragraph with **bold** words, `inline code` and a "
                                "[link](https://example.com), long enough to wrap.\n");
        QString prose;
        QString code("Code follows:\n\n```cpp\n");
        QString mixed;
        for (int i = 0; i < 12; ++i) {
            prose += paragraph + (i % 3 ? "\n" : "");
            code += QString("int value%1 = compute(%1); // a line of code\n").arg(i);
            mixed +=
                paragraph + "\n```\nline one\nline two\n```\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\n";
        }
        QTest::newRow("prose in pieces of 5") << prose << 5;
        QTest::newRow("prose in pieces of 37") << prose << 37;
        QTest::newRow("open code block in pieces of 6") << code << 6;
        QTest::newRow("closed code block") << code + "```\nAfter the code." << 9;
        QTest::newRow("text, code and tables in pieces of 11") << mixed << 11;
    }

    void streamedReplyLooksAsIfPaintedWhole() {
        QFETCH(QString, text);
        QFETCH(int, piece);
        auto chat = std::make_shared<Chat>();
        auto reply = std::make_shared<ChatMessage>(QString("r"), ChatRole::assistant, QString());
        chat->setMessages(
            {std::make_shared<ChatMessage>(QString("u"), ChatRole::user, QString("Go on.")),
             reply});
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(700, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.setInputs(chat, false, std::nullopt);
        QTRY_VERIFY(list.loadingCover()->isHidden());
        const auto *view = qobject_cast<AssistantMessageView *>(list.row("r")->content());
        QVERIFY(view);
        for (qsizetype at = piece; at < text.size() + piece; at += piece) {
            reply->setContent(text.first(qMin(at, text.size())));
            while (!view->viewModel()->actor()->isIdle())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            for (int pass = 0; pass < 4; ++pass)
                QCoreApplication::processEvents();
        }
        QTest::qWait(100); // whatever is still to be laid out and painted
        // The list followed the reply down (by moving what was already painted).
        QVERIFY(bar(list)->value() > 0);
        const QImage onScreen =
            list.screen()->grabWindow(list.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage whole = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(onScreen.size(), whole.size());
        QVERIFY(onScreen == whole);
    }

    void scrollsAMessageToTheTopOnRequest() {
        auto chat = chatOf(20);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 400);
        list.show();
        list.setInputs(chat, false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification,
                                                 QString("6"));
        QCOMPARE(bar(list)->value(), rowTop(list, "6"));
        const int before = bar(list)->value();
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification, 7);
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification,
                                                 QString("no such id"));
        QCOMPARE(bar(list)->value(), before);
    }

    void marksTheContextWindow() {
        auto chat = chatOf(10);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 400);
        list.show();
        list.setInputs(chat, false, QString("4"));
        QTRY_VERIFY(!list.isInitialLoading());
        QVERIFY(list.contextMarker()->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(list.contextMarker()->y() < rowTop(list, "4"));
        QVERIFY(list.contextMarker()->y() > rowTop(list, "3"));
        list.setInputs(chat, false, std::nullopt);
        QVERIFY(list.contextMarker()->isHidden());
    }

    // A long chat scrolled through from its newest message to its first: only the rows near the
    // visible ones hold the drawing of their texts, the others their text and height; rows far
    // away let go of their content. A row brought back into view draws as it did, at the same
    // height, and its text can be selected; nothing moved meanwhile. Another chat shown, none of
    // its rows is left.
    void rowsOutOfSightHoldTheirTextNotTheirDrawing() {
        auto chat = longChatOf(100);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 600);
        list.show();
        QVERIFY(scrollThroughToTheTop(list, chat));
        // Every reply parsed and laid out (also on a busy machine, where the last parses land
        // well after the pool is idle), the rows far below at rest.
        QVERIFY(settle(list));
        QTRY_VERIFY(rowsHoldingDrawing(list) <= 20);
        QTRY_VERIFY(list.isRowResting("100"));

        MessageView *row = list.row("4");
        const auto parsed = [row] {
            const auto *reply = qobject_cast<AssistantMessageView *>(row->content());
            return reply && reply->blocksView()->blockCount() > 0;
        };
        QTRY_VERIFY(parsed());
        // Its height reaches the list through the layouts of the views around it.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int top = rowTop(list, "4");
        bar(list)->setValue(top);
        QCOMPARE(bar(list)->value(), top);
        QVERIFY(!list.isRowResting("4"));
        const int height = row->height();
        const QImage drawn = row->grab().toImage();
        const int maximum = bar(list)->maximum();

        bar(list)->setValue(maximum); // row 4 goes far out of sight
        QTRY_VERIFY(list.isRowResting("4"));
        QTRY_VERIFY(list.isRowDormant("4"));
        QVERIFY(rowsHoldingDrawing(list) <= 20);
        QCOMPARE(row->height(), height);
        QCOMPARE(bar(list)->maximum(), maximum);
        QVERIFY(!list.isRowResting("100"));

        bar(list)->setValue(top); // and back
        QVERIFY(!list.isRowResting("4"));
        QVERIFY(!list.isRowDormant("4"));
        QCOMPARE(rowTop(list, "4"), top);
        QCOMPARE(row->height(), height);
        QCOMPARE(bar(list)->maximum(), maximum);
        QTRY_VERIFY(parsed()); // its content built again
        QTRY_VERIFY(row->grab().toImage() == drawn);
        QCOMPARE(row->height(), height);
        QCOMPARE(bar(list)->value(), top);
        auto *text = row->findChild<MarkdownTextView *>();
        QVERIFY(text);
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(text->selectedText().startsWith("Paragraph 0 of message 4 with bold words"));

        const QPointer<MessageView> left = row;
        list.setInputs(chatOf(3), false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!left);
    }

    // A widget is at most 16,777,215 pixels tall, some 3,000 long replies: a longer chat is laid
    // out in part. Here the part is made small: the chat scrolled to its first message and back
    // to its last passes every message in order, with no jump, none missing.
    void chatTallerThanItsLayoutReachesBothEnds() {
        auto chat = longChatOf(100);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.setHeightBudget(60000);
        list.resize(800, 600);
        list.show();
        QVERIFY(scrollThroughToTheTop(list, chat));
        QTRY_VERIFY(BackgroundPool::instance()->waitForDone(0));
        QTRY_VERIFY(!list.isRowLaidOut("100"));
        QVERIFY(list.isRowLaidOut("1"));
        QCOMPARE(firstRowInView(list), QString("1"));
        QVERIFY(list.scrollArea()->widget()->height() < 2 * 60000);

        // Someone else's message arrives meanwhile: it is not shown where the user is not.
        chat->appendMessage(
            std::make_shared<ChatMessage>(QString("new"), ChatRole::user, QString("Still there?")));
        QTRY_COMPARE(list.viewModel()->messages().size(), 101);
        QVERIFY(!list.isRowLaidOut("new"));
        QCOMPARE(firstRowInView(list), QString("1"));

        // Down by 300 pixels at a time: every message comes to the top of the view in order.
        QStringList passed{"1"};
        for (int step = 0; step < 2000 && !(list.isRowLaidOut("new") &&
                                            bar(list)->value() == bar(list)->maximum());
             ++step) {
            bar(list)->setValue(bar(list)->value() + 300);
            QCoreApplication::processEvents();
            const QString first = firstRowInView(list);
            QVERIFY2(!first.isEmpty(), qPrintable(QString("step %1").arg(step)));
            if (first != passed.constLast())
                passed.append(first);
        }
        QStringList expected;
        for (int i = 1; i <= 100; ++i)
            expected.append(QString::number(i));
        QCOMPARE(passed.mid(0, 100), expected);
        QCOMPARE(bar(list)->value(), bar(list)->maximum());
        QVERIFY(!list.isRowLaidOut("1"));
        QVERIFY(list.scrollArea()->widget()->height() < 2 * 60000);

        // Back to the top in one go, and to the newest message in one go.
        list.scrollToTop("1");
        QVERIFY(list.isRowLaidOut("1"));
        QCOMPARE(firstRowInView(list), QString("1"));
        list.scrollToBottom();
        QVERIFY(list.isRowLaidOut("new"));
        QCOMPARE(bar(list)->value(), bar(list)->maximum());
    }

    // The list narrowed while the user reads far up a long chat: the paragraph at the top stays
    // there; then each Page Up moves up by one view, what was at the top just below it, also while
    // the rows above are made again at the new width as they come near.
    void widthChangeKeepsTheTextAtTheTop() {
        const auto owner = scrolledThrough(longChatOf(100));
        QVERIFY(owner);
        ChatMessagesViewNew &list = *owner;
        list.scrollToBottom();
        QVERIFY(settle(list));
        QVERIFY(list.isRowDormant("40")); // far rows hold their height at this width only
        QWidget *keys = list.scrollArea();
        keys->setFocus();
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(keys, Qt::Key_PageUp);
        QVERIFY(settle(list));
        QTRY_VERIFY(!list.bottomIsVisible());
        const QString paragraph = paragraphAtTheTop(list);
        QVERIFY2(paragraph.startsWith("Paragraph "), qPrintable(paragraph));

        list.resize(520, 600);
        QVERIFY(settle(list));
        QCOMPARE(paragraphAtTheTop(list), paragraph);
        const int view = viewOf(list)->height();
        for (int i = 0; i < 40; ++i) {
            const auto [id, offset] = topOfView(list);
            QTest::keyClick(keys, Qt::Key_PageUp);
            QVERIFY(settle(list));
            QVERIFY2(list.isRowLaidOut(id) && rowTopInView(list, id) + offset == view,
                     qPrintable(QStringLiteral("press %1: %2 at %3")
                                    .arg(i)
                                    .arg(id)
                                    .arg(rowTopInView(list, id) + offset)));
        }
    }

    // A chat taller than the list lays out at once: its scroll bar still stands for the whole
    // chat. The thumb taken to the bottom of the groove shows the newest message, to the top the
    // first, to the middle a message from the middle; a scroll to the bottom stays there.
    void scrollBarStandsForTheWholeChat() {
        const auto owner = scrolledThrough(longChatOf(100), 60000);
        QVERIFY(owner);
        ChatMessagesViewNew &list = *owner;
        QVERIFY(!list.isRowLaidOut("100"));

        dragThumb(bar(list), bar(list)->height() - 1);
        QVERIFY(settle(list));
        QCOMPARE(lastRowInView(list), QString("100"));
        QCOMPARE(bar(list)->value(), bar(list)->maximum());

        dragThumb(bar(list), bar(list)->height() / 2);
        QVERIFY(settle(list));
        const int middle = firstRowInView(list).toInt();
        QVERIFY2(middle > 35 && middle < 65, qPrintable(QString::number(middle)));

        dragThumb(bar(list), 0);
        QVERIFY(settle(list));
        QCOMPARE(firstRowInView(list), QString("1"));
        QCOMPARE(bar(list)->value(), 0);

        list.scrollToBottom();
        QCOMPARE(lastRowInView(list), QString("100"));
        QVERIFY(settle(list));
        QCOMPARE(bar(list)->value(), bar(list)->maximum());
        QCOMPARE(lastRowInView(list), QString("100"));
    }

    // From the keyboard, in the list: End and Ctrl+End show the newest message, Home and
    // Ctrl+Home the oldest loaded one, also in a chat laid out in part.
    void homeAndEndReachTheEnds_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("control");
        QTest::newRow("End") << int(Qt::Key_End) << false;
        QTest::newRow("Ctrl+End") << int(Qt::Key_End) << true;
        QTest::newRow("Home") << int(Qt::Key_Home) << false;
        QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << true;
    }
    void homeAndEndReachTheEnds() {
        QFETCH(int, key);
        QFETCH(bool, control);
        const bool toTheEnd = key == Qt::Key_End;
        const auto owner = scrolledThrough(longChatOf(100), 60000);
        QVERIFY(owner);
        ChatMessagesViewNew &list = *owner;
        if (!toTheEnd)
            list.scrollToBottom();
        QVERIFY(settle(list));
        QWidget *keys = list.scrollArea();
        keys->setFocus();
        QTest::keyClick(keys, Qt::Key(key), control ? Qt::ControlModifier : Qt::NoModifier);
        QVERIFY(settle(list));
        if (toTheEnd) {
            QCOMPARE(lastRowInView(list), QString("100"));
            QCOMPARE(bar(list)->value(), bar(list)->maximum());
        } else {
            QCOMPARE(firstRowInView(list), QString("1"));
            QCOMPARE(bar(list)->value(), 0);
        }
    }

    // Another chat shown after one laid out in part (the view at its newest messages): each row
    // of the new chat appears once.
    void eachRowOfTheNextChatAppearsOnce() {
        const auto owner = scrolledThrough(longChatOf(100), 60000);
        QVERIFY(owner);
        ChatMessagesViewNew &list = *owner;
        list.scrollToBottom();
        QVERIFY(settle(list));
        QVERIFY(!list.isRowLaidOut("1"));
        list.setInputs(chatOf(10), false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        QVERIFY(settle(list));
        QCOMPARE(list.loadCounter(), 10);
        QCOMPARE(lastRowInView(list), QString("10"));
    }

    // The context marker stands above its message's row while that row is laid out, and is not
    // shown while the row is out of the layout (the view far from it in a chat laid out in part).
    void contextMarkerFollowsItsRowInAndOutOfTheLayout() {
        const auto owner = scrolledThrough(longChatOf(100), 60000, QString("3"));
        QVERIFY(owner);
        ChatMessagesViewNew &list = *owner;
        QVERIFY(list.contextMarker()->isVisible());
        const auto markerTop = [&list] {
            return list.contextMarker()->mapTo(viewOf(list), QPoint(0, 0)).y();
        };
        QVERIFY(markerTop() < rowTopInView(list, "3"));
        QVERIFY(markerTop() > rowTopInView(list, "2"));
        list.scrollToBottom();
        QVERIFY(settle(list));
        QVERIFY(!list.isRowLaidOut("3"));
        QVERIFY(list.contextMarker()->isHidden());
        list.scrollToTop("2");
        QVERIFY(settle(list));
        QVERIFY(list.contextMarker()->isVisible());
        QVERIFY(markerTop() < rowTopInView(list, "3"));
        QVERIFY(markerTop() > rowTopInView(list, "2"));
    }

    // A message whose button has the keyboard keeps its content however far the view goes: the
    // focus stays where the user left it.
    void rowWithTheKeyboardKeepsItsContent() {
        const auto owner = scrolledThrough(longChatOf(100));
        QVERIFY(owner);
        ChatMessagesViewNew &list = *owner;
        auto *button = list.row("4")->findChild<MessageButtonsMenu *>()->findChild<IconButton *>();
        QVERIFY(button);
        button->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
        const QPointer<QWidget> focused = button;
        list.scrollToBottom();
        QVERIFY(settle(list));
        QVERIFY(list.isRowDormant("6")); // its neighbours let go of theirs
        QVERIFY(!list.isRowDormant("4"));
        QVERIFY(focused);
        QCOMPARE(QApplication::focusWidget(), focused.data());
    }

    // A row lets go of its content only at the height its content asks for. A change of its
    // content reaches the row's height one layout pass per level of views later; a row let go
    // between would hold the height it had before for good.
    void rowLetsGoOnlyOncePlaced() {
        auto message =
            std::make_shared<ChatMessage>(QString("m"), ChatRole::user, QString("One line."));
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        auto *field = new QLineEdit(&column); // has the keyboard, not the row's buttons
        layout->addWidget(field);
        auto *row = new MessageRow(message, 40, 1400, {}, &column);
        layout->addWidget(row);
        layout->addStretch(1);
        column.resize(600, 3000);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        field->setFocus();
        QTRY_VERIFY(row->view()->canLetGo());
        for (int level = 0; level < 8; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int shortHeight = row->height();

        QString text;
        for (int i = 0; i < 20; ++i)
            text += QString("Paragraph %1 of a message that grew.\n\n").arg(i);
        message->setContent(text);
        bool sawItUnplaced = false;
        for (int level = 0; level < 8 && row->height() == shortHeight; ++level) {
            if (row->sizeHint().height() != row->height()) {
                sawItUnplaced = true;
                QVERIFY(row->view()->canLetGo()); // as far as the message's own views go
                QVERIFY(!row->letGo(true));
                QVERIFY(!row->view()->isDormant());
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        QVERIFY(sawItUnplaced);
        for (int level = 0; level < 8; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int height = row->height();
        QVERIFY(height > shortHeight + 200);
        QVERIFY(row->letGo(true));
        QVERIFY(row->view()->isDormant());
        for (int level = 0; level < 8; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(row->height(), height);
        row->wake();
        QTRY_VERIFY(row->view()->content());
        for (int level = 0; level < 8; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(row->height(), height);
    }

    // Ctrl+Home pressed in a message's text far down a chat laid out in part: the list shows its
    // first message, and the keyboard stays in the list, though the message's row leaves the
    // layout (the next widget in the chain would be a button of the next message, or the prompt).
    void homeFromAMessageKeepsTheKeyboardInTheList() {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *list = new ChatMessagesViewNew(new ChatMessagesViewModel, &window);
        layout->addWidget(list, 1);
        layout->addWidget(new QLineEdit(&window)); // the prompt
        list->setHeightBudget(60000);
        window.resize(800, 650);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(scrollThroughToTheTop(*list, longChatOf(100)));
        list->scrollToTop("99");
        QVERIFY(settle(*list));
        auto *text = list->row("99")->findChildren<MarkdownTextView *>().constLast();
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(10, text->height() - 5));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(text));
        QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
        QVERIFY(settle(*list));
        QCOMPARE(firstRowInView(*list), QString("1"));
        QCOMPARE(bar(*list)->value(), 0);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list->scrollArea()));
        QTest::keyClick(list->scrollArea(), Qt::Key_End);
        QVERIFY(settle(*list));
        QCOMPARE(lastRowInView(*list), QString("100"));
    }

    void switchingChats() {
        auto first = chatOf(30);
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.resize(800, 400);
        list.show();
        list.setInputs(first, false, std::nullopt);
        QTRY_VERIFY(!list.isInitialLoading());
        list.setInputs(first, false, std::nullopt); // the same chat again loads nothing
        QVERIFY(!list.isInitialLoading());
        // A chat made persistent is a new chat object with the same messages: it is shown.
        auto kept = std::make_shared<Chat>();
        kept->setMessages(first->messages());
        list.setInputs(kept, false, std::nullopt);
        QCOMPARE(list.viewModel()->chat(), kept);
        QTRY_VERIFY(!list.isInitialLoading());
        kept->appendMessage(
            std::make_shared<ChatMessage>(QString("new"), ChatRole::user, QString("after keep")));
        QCOMPARE(list.viewModel()->messages().last()->id(), QString("new"));
        auto empty = std::make_shared<Chat>();
        list.setInputs(empty, false, std::nullopt);
        QVERIFY(!list.isInitialLoading()); // an empty chat is ready at once
        QVERIFY(list.viewModel()->messages().isEmpty());
    }

    // A conversation rendered offscreen in both appearances; with TAVRIN_SCREENSHOT_DIR set the
    // pictures are written there to be looked at.
    void conversationInLightAndDark_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void conversationInLightAndDark() {
        QFETCH(bool, dark);
        QPalette p = QApplication::style()->standardPalette();
        if (dark) {
            for (auto role : {QPalette::Window, QPalette::Base})
                p.setColor(role, QColor(0x18, 0x19, 0x1c));
            for (auto role : {QPalette::WindowText, QPalette::Text})
                p.setColor(role, QColor(0xe8, 0xea, 0xed));
        }
        QApplication::setPalette(p);
        auto chat = std::make_shared<Chat>();
        auto reply = std::make_shared<ChatMessage>(
            QString("a"), ChatRole::assistant,
            QString("Here is a **short** comparison, with `inline code` and a "
                    "[link](https://example.com).\n\n```python\ndef greet(name):\n"
                    "    return f\"Hello, {name}!\"\n```\n\n| Language | Typing | Since |\n"
                    "| --- | :-: | --: |\n| Python | dynamic | 1991 |\n| Rust | static | 2015 |\n\n"
                    "That is all for now."));
        reply->setUsage(ChatUsage{812, 96});
        reply->setGeneratedByModel(QString("gpt-4o"));
        chat->setMessages({std::make_shared<ChatMessage>(QString("u"), ChatRole::user,
                                                         QString("Compare **Python** and Rust")),
                           reply});
        ChatMessagesViewNew list(new ChatMessagesViewModel);
        list.setAutoFillBackground(true);
        QPalette bg = list.palette();
        bg.setColor(QPalette::Window, NamedColor::color("v2b7"));
        list.setPalette(bg);
        list.resize(900, 720);
        list.show();
        list.setInputs(chat, false, QString("u"));
        QTRY_VERIFY(list.loadingCover()->isHidden());
        QTRY_COMPARE(qobject_cast<AssistantMessageView *>(list.row("a")->content())
                         ->blocksView()
                         ->blockCount(),
                     5);
        QTest::qWait(300);
        const QImage image = list.grab().toImage();
        if (const QString dir = qEnvironmentVariable("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty())
            image.save(dir + (dark ? "/conversation-dark.png" : "/conversation-light.png"));
        QVERIFY(!image.isNull());
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
};

QTEST_MAIN(tst_ChatMessagesView)
#include "tst_ChatMessagesView.moc"
