#include "support/TestMain.h"

#include "support/AppearanceSwitch.h"
#include "support/FocusMarkPixels.h"
#include "support/ModelWrittenTitles.h"

#include "FakeChatSending.h"

#include "core/chat/PersistantChatActor.h"
#include "core/settings/NotificationCenter.h"
#include "core/settings/SettingsFixture.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/AttachedFilesBar.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/ChatWindowToolbar.h"
#include "ui/chat/EditableTitle.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/SlideSplitGeometry.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/onboarding/WelcomeView.h"
#include "ui/quickprompt/QuickDropZone.h"
#include "ui/settings/APIKeysSettingsView.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

namespace {

class RecordingActor final : public PersistantChatActor {
public:
    void loadChat(const PersistentIdentifier &) override {}
    void syncMessages(const QList<PersistantChat::Message> &, const QStringList &) override {}
    void syncDocuments(const QList<PersistantChat::Document> &, const QStringList &) override {}
    void updateMessage(const PersistantChat::Message &) override {}
    void saveConfig(const ChatConfig &) override {}
    void saveTitle(const std::optional<QString> &title) override { titles.append(title); }
    void saveUserSystemMessage(const std::optional<QString> &) override {}
    void saveMemoryMessages(const QStringList &) override {}
    void saveFavourite(bool favourite) override { favourites.append(favourite); }
    QList<std::optional<QString>> titles;
    QList<bool> favourites;
};

class NoEmbeddings final : public AIEmbeddingsServiceProtocol {
public:
    QCoro::Task<QList<QList<double>>> embeddings(QString, Cancellation) override { co_return {}; }
};

ChatViewModel *makeViewModel() {
    return new ChatViewModel(
        [](std::shared_ptr<Chat> chat) {
            return std::make_shared<FakeChatSending>(std::move(chat));
        },
        [](const Chat &) { return ChatSending::Tools(); });
}

// The chat view with the toolbar in its top bar, as the main window has it.
struct Fixture {
    ChatView view{makeViewModel()};
    ChatWindowToolbar *toolbar = new ChatWindowToolbar(view.viewModel());
    std::shared_ptr<Chat> chat = std::make_shared<Chat>();
    QStringList opened;
    QList<bool> newChats;

    explicit Fixture(bool withKey = false, Qt::LayoutDirection direction = Qt::LeftToRight) {
        view.setLayoutDirection(direction);
        view.setTopBar(toolbar);
        toolbar->setOpenWindow([this](const QString &scene) { opened.append(scene); });
        toolbar->setOnNewChat([this](bool temporary) { newChats.append(temporary); });
        if (withKey)
            toolbar->setEmbeddingsLookup([] { return std::make_unique<NoEmbeddings>(); });
        else
            toolbar->setEmbeddingsLookup([] { return std::unique_ptr<NoEmbeddings>(); });
        view.resize(1000, 600);
        view.setChat(chat);
        toolbar->setChat(chat);
        view.show();
    }
};

// The one label below `widget` that shows a picture.
QLabel *pictureLabel(const QWidget *widget) {
    for (QLabel *label : widget->findChildren<QLabel *>())
        if (!label->pixmap().isNull())
            return label;
    return nullptr;
}

// The colour a symbol is drawn in: that of its most opaque pixel.
QColor drawnColour(const QPixmap &pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QRgb strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(strongest))
                strongest = image.pixel(x, y);
    return QColor::fromRgb(qRed(strongest), qGreen(strongest), qBlue(strongest));
}

// Where a field draws its caret, in its own coordinates.
QRect caretRect(const QLineEdit *field) {
    return field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
}

// Whether a title's star, refresh and pencil are drawn: shown, and not faded out.
bool buttonsShown(const EditableTitle *title) {
    const QWidget *buttons = title->starButton()->parentWidget();
    const auto *fade = qobject_cast<const QGraphicsOpacityEffect *>(buttons->graphicsEffect());
    return buttons->isVisibleTo(title) && (!fade || fade->opacity() == 1.0);
}

// Whether a widget draws the accent-coloured focus mark.
bool drawsFocusMark(QWidget *widget) {
    return FocusMarkPixels::shown(widget->grab().toImage(),
                                  NamedColor::color(QStringLiteral("v2a1")));
}

// Colours alike but for what the edge of a stroke may round away.
bool near(const QColor &a, const QColor &b) {
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 &&
           qAbs(a.blue() - b.blue()) <= 8;
}

} // namespace

// The chat view's top bar and its editable title, offscreen.
class tst_ChatWindowToolbar final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void maxTitleWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("maximum");
        QTest::newRow("200, before measuring") << 200 << 100;
        QTest::newRow("300") << 300 << 100;
        QTest::newRow("351") << 351 << 100;
        QTest::newRow("352") << 352 << 2;
        QTest::newRow("400") << 400 << 50;
        QTest::newRow("1000") << 1000 << 650;
    }
    void maxTitleWidth() {
        QFETCH(int, width);
        QTEST(ChatWindowToolbar::maxTitleWidth(width), "maximum");
    }

    void titleCommitCancelAndEmpty_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<std::optional<QString>>("committed");
        QTest::newRow("Return commits") << QStringLiteral(" new  title ") << int(Qt::Key_Return)
                                        << std::optional<QString>(" new  title ");
        QTest::newRow("empty is committed as empty")
            << QString() << int(Qt::Key_Return) << std::optional<QString>(QString());
        QTest::newRow("Escape cancels")
            << QStringLiteral("thrown away") << int(Qt::Key_Escape) << std::optional<QString>();
    }
    void titleCommitCancelAndEmpty() {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(std::optional<QString>, committed);
        EditableTitle title;
        title.setTitle(QStringLiteral("Old"));
        title.show();
        QSignalSpy commits(&title, &EditableTitle::editTitleCommitted);
        title.startEditing();
        QVERIFY(title.field()->isVisible());
        title.field()->selectAll();
        QTest::keyClick(title.field(), Qt::Key_Backspace);
        QTest::keyClicks(title.field(), typed);
        QTest::keyClick(title.field(), Qt::Key(key));
        QVERIFY(!title.isEditing());
        QVERIFY(title.label()->isVisible());
        if (committed) {
            QCOMPARE(commits.count(), 1);
            QCOMPARE(commits.first().first().toString(), *committed);
            // Shown until the caller changes the title.
            QCOMPARE(title.editTitle(), *committed);
        } else {
            QCOMPARE(commits.count(), 0);
            QCOMPARE(title.editTitle(), QStringLiteral("Old"));
            QCOMPARE(title.field()->text(), QStringLiteral("Old"));
        }
    }

    // The label never reads the title as markup, and its tooltip shows the title as typed:
    // a tooltip guesses rich text, so an escaped title must also be taken as rich text.
    void titleIsPlainTextWithItsToolTip_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("markup") << QStringLiteral("<b>bold</b> & more");
        QTest::newRow("ampersand alone") << QStringLiteral("Tom & Jerry");
        QTest::newRow("quotes") << QStringLiteral("The \"best\" plan");
        QTest::newRow("entity typed by the user") << QStringLiteral("a &amp; b");
        QTest::newRow("spaces kept") << QStringLiteral("two  spaces");
    }
    void titleIsPlainTextWithItsToolTip() {
        QFETCH(QString, title);
        EditableTitle view;
        view.setTitle(title);
        view.resize(600, 40);
        view.show();
        QCOMPARE(view.label()->textFormat(), Qt::PlainText);
        QCOMPARE(view.label()->text(), title);
        const QString tip = view.label()->toolTip();
        const QString shown =
            Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
        QCOMPARE(shown, title);
    }

    // A title too long for its room ends in "…" and fits the label, with the buttons shown
    // beside it under the pointer or not.
    void longTitleIsElidedHoveredOrNot_data() {
        QTest::addColumn<QList<bool>>("pointerInside");
        QTest::newRow("never hovered") << QList<bool>{};
        QTest::newRow("hovered") << QList<bool>{true};
        QTest::newRow("hovered, then left") << QList<bool>{true, false};
    }
    void longTitleIsElidedHoveredOrNot() {
        QFETCH(QList<bool>, pointerInside);
        // As in the toolbar: the title's row has a width of its own, whatever the title holds.
        QWidget row;
        row.resize(360, 40);
        auto *view = new EditableTitle(&row);
        view->setGeometry(0, 0, 360, 40);
        view->setTitle(QStringLiteral("A title that goes on and on and on about the plans for the "
                                      "weekend and what to cook"));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // The keyboard is elsewhere: the star, the window's first Tab stop, takes it as the window
        // opens.
        QVERIFY(QTest::qWaitForWindowActive(&row));
        row.setFocus();
        // Offscreen, the pointer rests where the window opens: it starts outside.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view, &leave);
        for (bool inside : pointerInside) {
            if (inside) {
                QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
                QCoreApplication::sendEvent(view, &enter);
            } else {
                QCoreApplication::sendEvent(view, &leave);
            }
        }
        const bool hovered = !pointerInside.isEmpty() && pointerInside.last();
        QCOMPARE(buttonsShown(view), hovered);
        QLabel *label = view->label();
        const auto fits = [label] {
            return label->fontMetrics().horizontalAdvance(label->text()) <=
                   label->contentsRect().width();
        };
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("\"%1\" in %2 px")
                                            .arg(label->text())
                                            .arg(label->contentsRect().width())));
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        // Elided to the room it has now, not to a narrower one it had before.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) >
                label->contentsRect().width() - 4 * label->fontMetrics().maxWidth());
    }

    // A title as the model wrote it shows on one line, its direction controls left out, in the
    // label, its tooltip and the field that edits it. Confirming the field untouched keeps the
    // stored title as it is; typing in it edits what was shown.
    void titleShowsOnOneLine_data() { addModelWrittenTitleRows(); }
    void titleShowsOnOneLine() {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        Fixture f;
        f.chat->setTitle(title);
        EditableTitle *view = f.toolbar->title();
        // Elided to the room of the title before until the row has been laid out again.
        QTRY_COMPARE(view->label()->text(), shown);
        const QString tip = view->label()->toolTip();
        QCOMPARE(QTextDocumentFragment::fromHtml(tip).toPlainText(), shown);

        view->startEditing();
        QCOMPARE(view->field()->text(), shown);
        view->commit();
        QCOMPARE(f.chat->title(), std::optional<QString>(title));
        QTRY_COMPARE(view->label()->text(), shown);

        view->startEditing();
        QTest::keyClicks(view->field(), QStringLiteral("!"));
        QTest::keyClick(view->field(), Qt::Key_Return);
        QCOMPARE(f.chat->title(), std::optional<QString>(shown + u'!'));
    }

    void emptyTitleHasNoToolTip() {
        EditableTitle view;
        view.setTitle(QString());
        QVERIFY(view.label()->toolTip().isEmpty());
    }

    void generatedTitleReplacesTheTextBeingEdited() {
        EditableTitle title;
        title.setTitle(QStringLiteral("Old"));
        title.show();
        title.startEditing();
        QTest::keyClicks(title.field(), QStringLiteral(" typing"));
        title.setTitle(QStringLiteral("Generated"));
        QVERIFY(title.isEditing());
        QCOMPARE(title.field()->text(), QStringLiteral("Generated"));
    }

    // Whatever else about the chat changes while the user types (a star flipped from the chat
    // list), the typed text stays; only a new title replaces it.
    void typedTitleSurvivesOtherChanges() {
        Fixture f;
        f.chat->setTitle(QStringLiteral("Old"));
        EditableTitle *title = f.toolbar->title();
        title->startEditing();
        QTest::keyClicks(title->field(), QStringLiteral(" and more"));
        f.chat->setIsFavourite(true);
        f.chat->setPersistantBacking(std::make_shared<RecordingActor>());
        QVERIFY(title->isEditing());
        QCOMPARE(title->field()->text(), QStringLiteral("Old and more"));
        QTest::keyClick(title->field(), Qt::Key_Return);
        QCOMPARE(f.chat->title(), std::optional<QString>(QStringLiteral("Old and more")));
    }

    // An edit begun on one chat does not carry over to the next chat shown.
    void anotherChatLeavesEditMode() {
        Fixture f;
        f.chat->setTitle(QStringLiteral("First"));
        EditableTitle *title = f.toolbar->title();
        title->startEditing();
        QTest::keyClicks(title->field(), QStringLiteral(" typed"));
        auto next = std::make_shared<Chat>();
        next->setTitle(QStringLiteral("Second"));
        f.toolbar->setChat(next);
        QVERIFY(!title->isEditing());
        QCOMPARE(title->editTitle(), QStringLiteral("Second"));
        QCOMPARE(f.chat->title(), std::optional<QString>(QStringLiteral("First")));
        QCOMPARE(next->title(), std::optional<QString>(QStringLiteral("Second")));
    }

    void editedTitleIsStoredAndStopsAutomaticTitles() {
        Fixture f;
        auto actor = std::make_shared<RecordingActor>();
        f.chat->setPersistantBacking(actor);
        EditableTitle *title = f.toolbar->title();
        title->startEditing();
        title->field()->clear();
        QTest::keyClicks(title->field(), QStringLiteral("Mine"));
        QTest::keyClick(title->field(), Qt::Key_Return);
        QCOMPARE(f.chat->title(), std::optional<QString>(QStringLiteral("Mine")));
        QCOMPARE(actor->titles.last(), std::optional<QString>(QStringLiteral("Mine")));
        QVERIFY(!f.view.viewModel()->needTitleRefresh());
        QCOMPARE(title->title(), QStringLiteral("Mine"));
    }

    // A title typed while the automatic one is on its way stays when that one answers, in the
    // bar and in the store, and the bar stops showing the request at once.
    void aTitleTypedWhileOneIsOnItsWayStays() {
        Fixture f;
        auto actor = std::make_shared<RecordingActor>();
        f.chat->setPersistantBacking(actor);
        auto *fake = dynamic_cast<FakeChatSending *>(f.view.viewModel()->coordinator().get());
        QVERIFY(fake);
        fake->holdTitle = true;
        fake->title = QStringLiteral("Generated");
        f.chat->appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, QStringLiteral("Hello")));
        f.chat->appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant,
                                                            QStringLiteral("Hi.")));
        QCOMPARE(fake->titleCalls, 1);
        QVERIFY(f.view.viewModel()->isTitleLoading());

        EditableTitle *title = f.toolbar->title();
        title->startEditing();
        title->field()->clear();
        QTest::keyClicks(title->field(), QStringLiteral("Hand Name Two"));
        QTest::keyClick(title->field(), Qt::Key_Return);
        fake->release();
        QTRY_COMPARE(fake->held, 0);
        QCoreApplication::processEvents();
        QCOMPARE(f.chat->title(), std::optional<QString>(QStringLiteral("Hand Name Two")));
        QCOMPARE(title->title(), QStringLiteral("Hand Name Two"));
        QCOMPARE(actor->titles,
                 QList<std::optional<QString>>{std::optional<QString>("Hand Name Two")});
        QTRY_VERIFY(!title->isLoading());
        QVERIFY(!f.view.viewModel()->errorMessage());
    }

    void chatWithoutTitleShowsNewChat() {
        Fixture f;
        QCOMPARE(f.toolbar->title()->title(), QStringLiteral("New Chat"));
    }

    void starWritesTheChat() {
        Fixture f;
        f.toolbar->title()->starButton()->click();
        QVERIFY(f.chat->isFavourite());
        QCOMPARE(f.toolbar->title()->starButton()->symbol(), QStringLiteral("star.fill"));
    }

    // Tab goes on from the bar's buttons to the title's star, refresh and pencil, which show,
    // the one with the keyboard marked, until the keyboard moves on; Space or Return presses the
    // one it is on. The pencil's field takes a new title, and the keyboard comes back to it.
    void titleButtonsWorkFromTheKeyboard_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("favourite by Space") << QStringLiteral("favourite") << int(Qt::Key_Space);
        QTest::newRow("favourite by Return") << QStringLiteral("favourite") << int(Qt::Key_Return);
        QTest::newRow("new title by Space") << QStringLiteral("refresh") << int(Qt::Key_Space);
        QTest::newRow("rename by Space") << QStringLiteral("edit") << int(Qt::Key_Space);
        QTest::newRow("rename by Return") << QStringLiteral("edit") << int(Qt::Key_Return);
    }
    void titleButtonsWorkFromTheKeyboard() {
        QFETCH(QString, button);
        QFETCH(int, key);
        Fixture f;
        auto actor = std::make_shared<RecordingActor>();
        f.chat->setPersistantBacking(actor);
        f.chat->setTitle(QStringLiteral("Old"));
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        EditableTitle *title = f.toolbar->title();
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(title, &leave);
        QVERIFY(!buttonsShown(title));
        QSignalSpy refreshes(title, &EditableTitle::refreshRequested);

        f.toolbar->knowledgeButton()->setFocus(Qt::TabFocusReason);
        QStringList reached;
        while (reached.size() < 3 && !reached.contains(button)) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            QVERIFY2(title->isAncestorOf(focus), qPrintable(focus->objectName()));
            reached.append(focus->objectName());
            QVERIFY(buttonsShown(title));
            QVERIFY(drawsFocusMark(focus));
        }
        const QStringList order{QStringLiteral("favourite"), QStringLiteral("refresh"),
                                QStringLiteral("edit")};
        QCOMPARE(reached, order.mid(0, order.indexOf(button) + 1));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        if (button == QLatin1String("favourite")) {
            // Return presses with the click's animation: the click lands a moment later.
            QTRY_VERIFY(f.chat->isFavourite());
            QCOMPARE(actor->favourites, QList<bool>{true});
        } else if (button == QLatin1String("refresh")) {
            QTRY_COMPARE(refreshes.count(), 1);
        } else {
            QTRY_VERIFY(title->isEditing());
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(title->field()));
            QTest::keyClick(title->field(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(title->field(), QStringLiteral("Mine"));
            QTest::keyClick(title->field(), Qt::Key_Return);
            QVERIFY(!title->isEditing());
            QCOMPARE(f.chat->title(), std::optional<QString>(QStringLiteral("Mine")));
            QCOMPARE(actor->titles.last(), std::optional<QString>(QStringLiteral("Mine")));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(title->pencilButton()));
            QVERIFY(buttonsShown(title));
        }
        // The keyboard moving on out of the title hides the buttons again.
        for (int i = 0; i < 3 && title->isAncestorOf(QApplication::focusWidget()); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(!title->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(!buttonsShown(title));
    }

    void temporaryChatOffersKeep() {
        Fixture f;
        QVERIFY(f.toolbar->keepButton()->isVisible());
        QVERIFY(f.toolbar->temporarySymbol()->isVisible());
        QCOMPARE(f.toolbar->keepButton()->text(), QStringLiteral("Keep"));
        QCOMPARE(f.toolbar->keepButton()->toolTip(),
                 QStringLiteral("Trasnfer chat to persistent storage"));
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        f.toolbar->keepButton()->click();
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.first().at(0).toString(), QStringLiteral("makeChatPersistant"));
        QCOMPARE(posted.first().at(1).value<std::shared_ptr<Chat>>(), f.chat);
    }

    void persistentChatHidesKeep() {
        Fixture f;
        f.chat->setPersistantBacking(std::make_shared<RecordingActor>());
        QVERIFY(!f.toolbar->keepButton()->isVisible());
        QVERIFY(!f.toolbar->temporarySymbol()->isVisible());
    }

    void newChatMenu() {
        Fixture f;
        QCOMPARE(f.toolbar->newChatButton()->toolTip(), QStringLiteral("Start new chat"));
        const QList<QAction *> items = f.toolbar->newChatMenu()->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0)->text(), QStringLiteral("&Temporary"));
        QCOMPARE(items.at(1)->text(), QStringLiteral("&Persistent"));
        items.at(0)->trigger();
        items.at(1)->trigger();
        QCOMPARE(f.newChats, (QList<bool>{true, false}));
    }

    // A symbol drawn in a colour of the appearance is drawn again when the appearance changes,
    // here and in the other views of the chat window and the first start.
    void symbolsFollowTheAppearance_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("toDark");
        const QList<std::pair<const char *, QPalette::ColorRole>> symbols = {
            {"temporary chat", QPalette::PlaceholderText},
            {"new chat menu", QPalette::WindowText},
            {"chat drop overlay", QPalette::WindowText},
            {"attached file", QPalette::WindowText},
            {"provider chevron", QPalette::WindowText},
            {"API key reveal", QPalette::Text},
            {"quick prompt drop zone", QPalette::WindowText},
        };
        for (const auto &[symbol, role] : symbols)
            for (bool toDark : {true, false})
                QTest::addRow("%s, %s", symbol, toDark ? "light to dark" : "dark to light")
                    << QString::fromLatin1(symbol) << int(role) << toDark;
    }
    void symbolsFollowTheAppearance() {
        QFETCH(QString, symbol);
        QFETCH(int, role);
        QFETCH(bool, toDark);
        const AppearanceSwitch appearance(toDark);

        QTemporaryDir dir;
        DropFilesModel files;
        SettingsFixture settingsFile;
        std::unique_ptr<AppSettings> settings;
        std::unique_ptr<Fixture> chatWindow;
        std::unique_ptr<QWidget> window;
        std::function<QPixmap()> drawn;
        if (symbol == "temporary chat" || symbol == "new chat menu" ||
            symbol == "chat drop overlay") {
            chatWindow = std::make_unique<Fixture>();
            ChatWindowToolbar *toolbar = chatWindow->toolbar;
            ChatView *view = &chatWindow->view;
            if (symbol == "temporary chat")
                drawn = [toolbar] { return toolbar->temporarySymbol()->pixmap(); };
            else if (symbol == "new chat menu")
                drawn = [toolbar] {
                    return toolbar->newChatMenu()->actions().at(0)->icon().pixmap(16);
                };
            else
                drawn = [view] {
                    for (QLabel *label : view->findChildren<QLabel *>())
                        if (label->text() == "Drop Files")
                            return pictureLabel(label->parentWidget())->pixmap();
                    return QPixmap();
                };
        } else if (symbol == "attached file") {
            QFile file(dir.filePath("notes.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            window = std::make_unique<AttachedFilesBar>(&files);
            files.setAttachments({FileAttachment::create(QUrl::fromLocalFile(file.fileName()))});
        } else if (symbol == "provider chevron") {
            window = std::make_unique<WelcomeView>([] {});
            QWidget *link = window->findChild<QWidget *>(WelcomeView::providers().at(0).name);
            QVERIFY(link);
            drawn = [link] { return pictureLabel(link)->pixmap(); };
        } else if (symbol == "API key reveal") {
            settings = settingsFile.newSettings();
            window = std::make_unique<APIKeysSettingsView>(*settings);
            auto *reveal = window->findChild<QAction *>(QStringLiteral("reveal"));
            QVERIFY(reveal);
            drawn = [reveal] { return reveal->icon().pixmap(16); };
        } else {
            window = std::make_unique<QuickDropZone>(Qt::Vertical, nullptr);
        }
        if (window) {
            if (!drawn)
                drawn = [w = window.get()] { return pictureLabel(w)->pixmap(); };
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
        const auto colourRole = QPalette::ColorRole(role);
        QVERIFY(near(drawnColour(drawn()), QApplication::palette().color(colourRole)));

        appearance.switchOver();
        const QColor expected = QApplication::palette().color(colourRole);
        // A window takes the new palette on the next turn of the event loop, its children with it.
        QTRY_VERIFY2(near(drawnColour(drawn()), expected),
                     qPrintable(drawnColour(drawn()).name() + " for " + expected.name()));
    }

    void knowledgeWithoutKeyShowsTheErrorAlert() {
        Fixture f(false);
        f.toolbar->knowledgeButton()->click();
        QVERIFY(f.opened.isEmpty());
        QTRY_VERIFY(f.view.errorAlert());
        QCOMPARE(f.view.errorAlert()->windowTitle(), QStringLiteral("Error"));
        QCOMPARE(f.view.errorAlert()->text(),
                 QStringLiteral("Working with knowledge files requires OpenAI API key."));
    }

    void knowledgeAndFragmentsOpenTheirWindows() {
        Fixture f(true);
        f.toolbar->knowledgeButton()->click();
        f.toolbar->fragmentsButton()->click();
        QCOMPARE(f.opened, (QStringList{"chat-knowledge", "chat-fragments"}));
        QVERIFY(!f.view.errorAlert());
    }

    void titleRowIsCentredWithinItsMaximum() {
        Fixture f;
        f.view.resize(1400, 600); // wide enough that the buttons on the left do not bound it
        f.chat->setTitle(QString(300, QLatin1Char('x')));
        f.toolbar->setTitleWidth(1000);
        QCOMPARE(f.toolbar->titleRow()->width(), 650);
        const int middle = f.toolbar->titleRow()->x() + f.toolbar->titleRow()->width() / 2;
        QVERIFY(qAbs(middle - f.toolbar->width() / 2) <= 1);
    }

    // A long title never covers "Keep" or the other buttons on the left. It stays centred where
    // that clears them, else it starts just past them: it takes its whole maximum or all the room
    // up to the bar's right edge, never only the mirror image of the room on the left.
    void longTitleStopsShortOfTheButtons_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("560, Keep") << 560 << true;
        QTest::newRow("700, Keep") << 700 << true;
        QTest::newRow("900, Keep") << 900 << true;
        QTest::newRow("1000, Keep") << 1000 << true;
        QTest::newRow("1400, Keep") << 1400 << true;
        QTest::newRow("560, persistent") << 560 << false;
        QTest::newRow("700, persistent") << 700 << false;
    }
    void longTitleStopsShortOfTheButtons() {
        QFETCH(int, width);
        QFETCH(bool, temporary);
        Fixture f;
        if (!temporary)
            f.chat->setPersistantBacking(std::make_shared<RecordingActor>());
        f.chat->setTitle(QString(300, QLatin1Char('x')));
        f.view.resize(width, 600);
        f.toolbar->setTitleWidth(width);
        QCOMPARE(f.toolbar->keepButton()->isVisibleTo(f.toolbar), temporary);
        QWidget *lastButton = temporary ? static_cast<QWidget *>(f.toolbar->keepButton())
                                        : f.toolbar->knowledgeButton();
        const QWidget *row = f.toolbar->titleRow();
        QTRY_VERIFY2(row->x() > lastButton->geometry().right(),
                     qPrintable(QString("title from %1, button to %2")
                                    .arg(row->x())
                                    .arg(lastButton->geometry().right())));
        QVERIFY(row->width() > 0);
        QVERIFY(row->geometry().right() < f.toolbar->width());
        const QString where = QStringLiteral("row %1-%2 in a bar %3 wide, maximum %4")
                                  .arg(row->x())
                                  .arg(row->geometry().right())
                                  .arg(f.toolbar->width())
                                  .arg(ChatWindowToolbar::maxTitleWidth(width));
        QVERIFY2(row->width() == ChatWindowToolbar::maxTitleWidth(width) ||
                     row->geometry().right() >= f.toolbar->width() - 10,
                 qPrintable(where));
        const int middle = row->x() + row->width() / 2;
        if ((f.toolbar->width() - row->width()) / 2 > lastButton->geometry().right() + 8)
            QVERIFY2(qAbs(middle - f.toolbar->width() / 2) <= 1, qPrintable(where));
        // The title itself is elided to the room it has.
        const QString shown = f.toolbar->findChild<EditableTitle *>()->label()->text();
        QVERIFY(shown.endsWith(QChar(0x2026)));
    }

    // In the chat column of the narrowest main window the default title shows whole, for a
    // temporary chat too, while its buttons show and while a new title is asked; a longer title
    // is cut short in all the room the bar has, never to its first letter.
    void narrowestBarShowsTheTitle_data() {
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("shown"); // what the label shows, "…" standing for a cut
        for (bool temporary : {true, false}) {
            const char *kind = temporary ? "temporary" : "persistent";
            QTest::addRow("%s, New Chat", kind) << temporary << QStringLiteral("New Chat") << false
                                                << false << QStringLiteral("New Chat");
            QTest::addRow("%s, New Chat, hovered", kind)
                << temporary << QStringLiteral("New Chat") << true << false
                << QStringLiteral("New Chat");
            QTest::addRow("%s, New Chat, a title asked", kind)
                << temporary << QStringLiteral("New Chat") << false << true
                << QStringLiteral("New Chat");
            QTest::addRow("%s, New Chat, a title asked, hovered", kind)
                << temporary << QStringLiteral("New Chat") << true << true
                << QStringLiteral("New Chat");
        }
        QTest::newRow("temporary, a longer title")
            << true << QStringLiteral("Weekend walks near the lake") << false << false
            << QStringLiteral("Week…");
        QTest::newRow("persistent, a longer title, a title asked")
            << false << QStringLiteral("Weekend walks near the lake") << false << true
            << QStringLiteral("Week…");
    }
    void narrowestBarShowsTheTitle() {
        QFETCH(bool, temporary);
        QFETCH(QString, title);
        QFETCH(bool, hovered);
        QFETCH(bool, loading);
        QFETCH(QString, shown);
        Fixture f;
        if (!temporary)
            f.chat->setPersistantBacking(std::make_shared<RecordingActor>());
        f.chat->setTitle(title);
        const int width = int(SlideSplitGeometry::minCentreWidth);
        f.view.resize(width, 600);
        f.toolbar->setTitleWidth(width);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        EditableTitle *view = f.toolbar->title();
        view->setLoading(loading);
        if (hovered) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QCoreApplication::sendEvent(view, &enter);
        }
        QTRY_COMPARE(buttonsShown(view), hovered);
        QTRY_COMPARE(view->trailingSpinner()->isVisible(), loading && !hovered);
        // The label gets the row's room once the layouts have run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString label = view->label()->text();
        const QString where = QStringLiteral("\"%1\" in a row %2 wide, label %3 px")
                                  .arg(label)
                                  .arg(f.toolbar->titleRow()->width())
                                  .arg(view->label()->contentsRect().width());
        if (shown.endsWith(QChar(0x2026))) {
            QVERIFY2(label.startsWith(shown.chopped(1)) && label.endsWith(QChar(0x2026)),
                     qPrintable(where));
            // Cut in the room the default title takes whole, at the least.
            const int shortTitle =
                view->label()->fontMetrics().horizontalAdvance(ChatWindowToolbar::defaultTitle);
            QVERIFY2(view->label()->contentsRect().width() >= shortTitle, qPrintable(where));
        } else
            QVERIFY2(label == shown, qPrintable(where));
        // Nothing of the row runs under the buttons on the left or past the bar.
        QVERIFY(f.toolbar->titleRow()->geometry().right() < f.toolbar->width());
        const QWidget *lastButton = temporary ? static_cast<QWidget *>(f.toolbar->keepButton())
                                              : f.toolbar->knowledgeButton();
        QVERIFY(f.toolbar->titleRow()->x() > lastButton->geometry().right());
    }

    // A title that fits the room in the bar shows whole, hovered or not, for a temporary chat
    // too; in the field it shows from its first letter, also while more is typed where the bar
    // has room for it (at 560 the temporary chat's row is at its maximum already).
    void titleUsesTheRoomItHas_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("typed");
        for (int width : {460, 560, 700})
            for (bool temporary : {true, false})
                for (const char *mode : {"shown", "hovered", "edited"})
                    QTest::addRow("%d, %s, %s", width, temporary ? "temporary" : "persistent", mode)
                        << width << temporary << QStringLiteral("New Chat") << QString(mode)
                        << (width == 460                ? QString()
                            : width == 560 && temporary ? QStringLiteral(" 2")
                                                        : QStringLiteral(" for us"));
        QTest::newRow("700, a longer title, hovered")
            << 700 << true << QStringLiteral("A very good plan") << QStringLiteral("hovered")
            << QString();
        QTest::newRow("700, a longer title, edited")
            << 700 << true << QStringLiteral("A very good plan") << QStringLiteral("edited")
            << QStringLiteral(" for us");
    }
    void titleUsesTheRoomItHas() {
        QFETCH(int, width);
        QFETCH(bool, temporary);
        QFETCH(QString, title);
        QFETCH(QString, mode);
        QFETCH(QString, typed);
        Fixture f;
        if (!temporary)
            f.chat->setPersistantBacking(std::make_shared<RecordingActor>());
        f.chat->setTitle(title);
        f.view.resize(width, 600);
        f.toolbar->setTitleWidth(width);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        EditableTitle *view = f.toolbar->title();
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view, &leave);
        if (mode != QLatin1String("shown")) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QCoreApplication::sendEvent(view, &enter);
        }
        const auto where = [&] {
            return QStringLiteral("row %1-%2 in a bar %3 wide, label %4 px \"%5\"")
                .arg(f.toolbar->titleRow()->x())
                .arg(f.toolbar->titleRow()->geometry().right())
                .arg(f.toolbar->width())
                .arg(view->label()->contentsRect().width())
                .arg(view->label()->text());
        };
        if (mode != QLatin1String("edited")) {
            QTRY_COMPARE(buttonsShown(view), mode == QLatin1String("hovered"));
            QVERIFY2(view->label()->text() == title, qPrintable(where()));
            return;
        }
        view->pencilButton()->click();
        QLineEdit *field = view->field();
        QTRY_VERIFY(field->hasFocus());
        // Where the text's first letter stands: the caret at the end, less the text before it.
        const auto textLeft = [field] {
            field->end(false);
            field->grab(); // a field scrolls its text to the caret as it paints
            return caretRect(field).center().x() -
                   field->fontMetrics().horizontalAdvance(field->text());
        };
        const int contentLeft = field->contentsRect().left() + field->textMargins().left();
        QVERIFY2(
            textLeft() >= contentLeft - 1,
            qPrintable(
                QStringLiteral("text from %1, content from %2; ").arg(textLeft()).arg(contentLeft) +
                where()));
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), title + typed);
        QVERIFY2(
            textLeft() >= contentLeft - 1,
            qPrintable(
                QStringLiteral("text from %1, content from %2; ").arg(textLeft()).arg(contentLeft) +
                where()));
    }

    // The row narrows to a short text typed over a long title; once the edit ends the title has
    // the room it needs at once: a cancel shows the whole title again where it was, a confirm the
    // new one, without the window being resized.
    void anEndedEditGivesTheTitleItsRoom_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("Escape") << QStringLiteral("Escape") << true;
        QTest::newRow("the cancel button") << QStringLiteral("cancel") << true;
        QTest::newRow("Return") << QStringLiteral("Return") << false;
        QTest::newRow("the confirm button") << QStringLiteral("confirm") << false;
    }
    void anEndedEditGivesTheTitleItsRoom() {
        QFETCH(QString, end);
        QFETCH(bool, cancelled);
        const QString title = QStringLiteral("The importance of being earnest");
        Fixture f;
        f.chat->setPersistantBacking(std::make_shared<RecordingActor>());
        f.chat->setTitle(title);
        f.toolbar->setTitleWidth(1000);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        EditableTitle *view = f.toolbar->title();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(view->label()->text(), title);
        const QRect before = f.toolbar->titleRow()->geometry();

        view->pencilButton()->click();
        QTRY_VERIFY(view->field()->hasFocus());
        QTest::keyClick(view->field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(view->field(), QStringLiteral("Ab"));
        QVERIFY(f.toolbar->titleRow()->width() < before.width());
        if (end == QLatin1String("Escape"))
            QTest::keyClick(view->field(), Qt::Key_Escape);
        else if (end == QLatin1String("Return"))
            QTest::keyClick(view->field(), Qt::Key_Return);
        else
            (end == QLatin1String("cancel") ? view->cancelButton() : view->confirmButton())
                ->click();
        QVERIFY(!view->isEditing());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        const QString shown = cancelled ? title : QStringLiteral("Ab");
        const QString where = QStringLiteral("\"%1\" in a row %2 wide, label %3 px")
                                  .arg(view->label()->text())
                                  .arg(f.toolbar->titleRow()->width())
                                  .arg(view->label()->contentsRect().width());
        QVERIFY2(view->label()->text() == shown, qPrintable(where));
        if (cancelled)
            QCOMPARE(f.toolbar->titleRow()->geometry(), before);
        QVERIFY2(view->label()->contentsRect().width() >=
                     view->label()->fontMetrics().horizontalAdvance(shown),
                 qPrintable(where));
    }

    // Laid out right to left (as "-reverse" or a right-to-left language does), the bar is the
    // mirror image of the left-to-right one: the title row has the same room, clear of the
    // buttons that now stand at the right, and shows its buttons under the pointer.
    void rightToLeftTitleIsTheMirrorImage_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<QString>("title");
        for (int width : {int(SlideSplitGeometry::minCentreWidth), 700, 1000})
            for (bool temporary : {true, false}) {
                const char *kind = temporary ? "temporary" : "persistent";
                QTest::addRow("%d, %s, New Chat", width, kind)
                    << width << temporary << QStringLiteral("New Chat");
                QTest::addRow("%d, %s, a long title", width, kind)
                    << width << temporary << QString(300, QLatin1Char('x'));
            }
    }
    void rightToLeftTitleIsTheMirrorImage() {
        QFETCH(int, width);
        QFETCH(bool, temporary);
        QFETCH(QString, title);
        const auto setUp = [&](Fixture &f) {
            if (!temporary)
                f.chat->setPersistantBacking(std::make_shared<RecordingActor>());
            f.chat->setTitle(title);
            f.view.resize(width, 600);
            f.toolbar->setTitleWidth(width);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        };
        Fixture leftToRight;
        setUp(leftToRight);
        Fixture rightToLeft(false, Qt::RightToLeft);
        setUp(rightToLeft);
        QVERIFY(QTest::qWaitForWindowExposed(&rightToLeft.view));
        const QRect ltr = leftToRight.toolbar->titleRow()->geometry();
        QVERIFY(ltr.width() > 0);
        const QRect mirrored(leftToRight.toolbar->width() - ltr.right() - 1, ltr.y(), ltr.width(),
                             ltr.height());
        QTRY_COMPARE(rightToLeft.toolbar->titleRow()->geometry(), mirrored);
        const QRect row = rightToLeft.toolbar->titleRow()->geometry();
        for (const QWidget *button : std::initializer_list<const QWidget *>{
                 rightToLeft.toolbar->newChatButton(), rightToLeft.toolbar->fragmentsButton(),
                 rightToLeft.toolbar->knowledgeButton(), rightToLeft.toolbar->keepButton()})
            if (button->isVisibleTo(rightToLeft.toolbar))
                QVERIFY2(
                    !row.intersects(button->geometry()),
                    qPrintable(QStringLiteral("%1 under the title").arg(button->objectName())));
        EditableTitle *view = rightToLeft.toolbar->title();
        QCOMPARE(view->label()->text(), leftToRight.toolbar->title()->label()->text());
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(view, &enter);
        QTRY_VERIFY(buttonsShown(view));
        QVERIFY(view->pencilButton()->width() > 0);
        const QRect pencil(view->pencilButton()->mapTo(rightToLeft.toolbar, QPoint(0, 0)),
                           view->pencilButton()->size());
        QVERIFY(row.contains(pencil));
    }
};

QTEST_MAIN(tst_ChatWindowToolbar)
#include "tst_ChatWindowToolbar.moc"
