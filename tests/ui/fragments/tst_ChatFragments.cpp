/*
 * Tests the chat fragments pane: a view model that gathers file and image fragments from a chat's
 * messages, orders them newest first, decodes images on a pool and builds export and drag files; a
 * view that shows them as file rows and an image grid; and a window that shows the pane or a
 * placeholder. The helpers below build fragments through the persisted form at fixed minute
 * offsets from one instant, wrap them in messages and chats, and read back ids and file contents.
 * Each test builds its own chat and view.
 */
#include "support/TestMain.h"

#include "support/AppearanceSwitch.h"
#include "support/WithoutRootPowers.h"

#include "core/chat/Chat.h"
#include "ui/fragments/ChatFragmentsView.h"
#include "ui/fragments/ChatFragmentsViewModel.h"
#include "ui/fragments/ChatFragmentsWindow.h"
#include "ui/fragments/FragmentImageDecoder.h"
#include "ui/fragments/FragmentPreviewView.h"
#include "ui/fragments/ImagesGridView.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/NamedColor.h"
#include "ui/messages/FragmentViews.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// A fixed instant, so a fragment's date depends only on its minute offset and the order the tests
// expect never depends on the clock.
const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Builds a fragment the way a stored one is loaded, through PersistantChat::Fragment and
// fromPersisted. The type is stored as its raw value, and every field not passed stays empty.
std::shared_ptr<ChatFragment> fragment(const QString &id, ChatFragment::FragmentType type,
                                       int minutes, const std::optional<QString> &name = {},
                                       const std::optional<QString> &content = {},
                                       const std::optional<QByteArray> &imageData = {}) {
    PersistantChat::Fragment stored;
    stored.uid = id;
    // Minute offsets order the fragments: a fragment at minute 5 is 300 seconds after the base and
    // sorts ahead of one at minute 3.
    stored.lastDate = base.addSecs(minutes * 60);
    stored.fragmentType = ChatFragment::fragmentTypeRawValue(type);
    stored.name = name;
    stored.content = content;
    stored.imageData = imageData;
    return ChatFragment::fromPersisted(stored);
}

// The default content "x" makes a file exportable; dragFiles passes std::nullopt to get a file
// without content.
std::shared_ptr<ChatFragment> file(const QString &id, int minutes, const QString &name,
                                   const std::optional<QString> &content = QString("x")) {
    return fragment(id, ChatFragment::FragmentType::file, minutes, name, content);
}

// A solid 40 by 20 image in the given format; the decoding tests check for exactly this size.
QByteArray encoded(const char *format, int w = 40, int h = 20) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// PNG by default; callers pass other bytes, such as BMP data or plain text, to get images the pane
// leaves out.
std::shared_ptr<ChatFragment> image(const QString &id, int minutes,
                                    const QByteArray &data = encoded("PNG")) {
    return fragment(id, ChatFragment::FragmentType::image, minutes, std::nullopt, std::nullopt,
                    data);
}

// A message always has the text "text"; the fragment is set only when one is passed, so a
// fragment-role message can have no fragment, the case loadGathersFragmentMessages skips.
std::shared_ptr<ChatMessage> message(const QString &id, ChatRole role,
                                     const std::shared_ptr<ChatFragment> &f = {}) {
    auto m = std::make_shared<ChatMessage>(id, role, QString("text"));
    if (f)
        m->setFragment(f);
    return m;
}

std::shared_ptr<Chat> chatOf(const Chat::MessageList &messages) {
    auto chat = std::make_shared<Chat>();
    chat->setMessages(messages);
    return chat;
}

// A fragment without an id shows as "-", so it still takes a place in the compared list.
QStringList ids(const ChatFragmentsViewModel::FragmentList &list) {
    QStringList result;
    for (const auto &f : list)
        result.append(f->id().value_or("-"));
    return result;
}

QStringList messageIds(const Chat &chat) {
    QStringList result;
    for (const auto &m : chat.messages())
        result.append(m->id());
    return result;
}

// A file that cannot be opened reads as "<unreadable>", so it never passes as an empty file.
QString readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<unreadable>");
}

} // namespace

class tst_ChatFragments : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Only fragment messages with a fragment count; charts go nowhere; the same fragment in two
    // messages gives two entries; the lists keep message order.
    void loadGathersFragmentMessages() {
        // f1 is carried by both m1 and m6. The test expects two f1 entries, with f2 last even
        // though it is the oldest: loading keeps message order and does not sort.
        auto f1 = file("f1", 1, "a.txt");
        auto chat = chatOf(
            {message("u", ChatRole::user), message("m1", ChatRole::fragment, f1),
             message("m2", ChatRole::fragment, image("i1", 2)), message("m3", ChatRole::fragment),
             message("m4", ChatRole::fragment, fragment("c", ChatFragment::FragmentType::chart, 3)),
             message("m5", ChatRole::assistant, file("hidden", 9, "no.txt")),
             message("m6", ChatRole::fragment, f1),
             message("m7", ChatRole::fragment, file("f2", 0, "b.txt"))});
        ChatFragmentsViewModel model;
        model.load(*chat);
        QCOMPARE(ids(model.files()), QStringList({"f1", "f1", "f2"}));
        QCOMPARE(ids(model.images()), QStringList({"i1"}));
    }

    void newestFirstIsStable() {
        const ChatFragmentsViewModel::FragmentList list = {
            file("old", 1, "a"), file("new", 5, "b"), file("tie1", 3, "c"), file("tie2", 3, "d")};
        QCOMPARE(ids(ChatFragmentsViewModel::newestFirst(list)),
                 QStringList({"new", "tie1", "tie2", "old"}));
    }

    void firstFilter_data() {
        QTest::addColumn<bool>("files");
        QTest::addColumn<bool>("images");
        QTest::addColumn<QString>("filter");
        // Files win whenever there are any; images are chosen only when there are no files; an
        // empty chat still starts on files.
        QTest::newRow("only files") << true << false << "files";
        QTest::newRow("only images") << false << true << "images";
        QTest::newRow("both") << true << true << "files";
        QTest::newRow("neither") << false << false << "files";
    }

    void firstFilter() {
        QFETCH(bool, files);
        QFETCH(bool, images);
        QFETCH(QString, filter);
        Chat::MessageList messages;
        if (files)
            messages.append(message("m1", ChatRole::fragment, file("f", 1, "a.txt")));
        if (images)
            messages.append(message("m2", ChatRole::fragment, image("i", 1)));
        ChatFragmentsView view(chatOf(messages));
        QCOMPARE(view.selectedFilter(), filter);
        // Exactly one of the two lists shows: the files list when the filter is files, the grid
        // otherwise.
        QCOMPARE(view.filesList()->isHidden(), filter != "files");
        QCOMPARE(view.imagesGrid()->isHidden(), filter == "files");
    }

    void gridColumns_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // The cases sit at the column boundaries: 149 gives no column, 300 and 449 give two, 450
        // gives three.
        QTest::newRow("149") << 149 << 0;
        QTest::newRow("300") << 300 << 2;
        QTest::newRow("449") << 449 << 2;
        QTest::newRow("450") << 450 << 3;
    }

    void gridColumns() {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(ChatFragmentsViewModel::gridColumns(width), columns);
        ImagesGridView grid;
        grid.setImages({QImage(100, 50, QImage::Format_RGB32),
                        QImage(100, 50, QImage::Format_RGB32),
                        QImage(100, 50, QImage::Format_RGB32)});
        const auto rects = grid.cellRects(width);
        // With no column the grid lays out no cells at all, not even for images it holds.
        QCOMPARE(rects.size(), columns == 0 ? 0 : 3);
        // With three images, cell 2 is the third image when there are two columns, which wraps to
        // a lower row; with three columns index 2 is also the third image, and it stays on the
        // first row, so its y is not greater.
        if (columns > 0) // the first row holds `columns` images side by side
            QCOMPARE(rects.at(std::min(columns, 2)).y() > rects.at(0).y(), columns < 3);
    }

    // The grid shows newest first and leaves out what is not a PNG or JPEG image.
    void gridSkipsWhatDoesNotDecode() {
        // Of five image fragments only the PNG and the JPEG count: BMP data, text bytes and a
        // fragment with no data are all left out, so the grid ends with two images.
        auto chat = chatOf({message("m1", ChatRole::fragment, image("png", 1)),
                            message("m2", ChatRole::fragment, image("bmp", 2, encoded("BMP"))),
                            message("m3", ChatRole::fragment, image("junk", 3, "not an image")),
                            message("m4", ChatRole::fragment, image("jpeg", 4, encoded("JPEG"))),
                            message("m5", ChatRole::fragment,
                                    fragment("none", ChatFragment::FragmentType::image, 5))});
        ChatFragmentsView view(chat);
        QCOMPARE(view.selectedFilter(), QString("images"));
        // QTRY, because decoding runs off the GUI thread and the grid fills only once it is done.
        QTRY_COMPARE(view.imagesGrid()->images().size(), 2);
        QVERIFY(FragmentImageDecoder::decodeImage(*image("j", 0, encoded("JPEG"))).width() == 40);
        // A BMP that the image library could read still decodes to a null image here: the decoder
        // takes PNG and JPEG only.
        QVERIFY(FragmentImageDecoder::decodeImage(*image("b", 0, encoded("BMP"))).isNull());
    }

    // Images are decoded on the pool, once each: not while the messages are loaded, and not
    // again when the chat's messages change; a fragment that is gone is forgotten.
    void imagesDecodeOnceOffTheGuiThread() {
        auto png = image("png", 1);
        auto chat = chatOf({message("m1", ChatRole::fragment, png)});
        ChatFragmentsViewModel model;
        QSignalSpy decoded(&model, &ChatFragmentsViewModel::imagesDecoded);
        model.load(*chat);
        // Straight after load the optional is empty, which means not decoded yet; the image is not
        // decoded synchronously.
        QVERIFY(!model.decodedImage(*png)); // under way, not decoded on this thread
        QTRY_COMPARE(decoded.size(), 1);
        QCOMPARE(model.decodedImage(*png).value_or(QImage()).size(), QSize(40, 20));

        chat->appendMessage(message("m2", ChatRole::fragment, image("junk", 2, "not an image")));
        // The second load must not decode the PNG again: its size is there at once, with no wait
        // and no new signal.
        model.load(*chat);
        QCOMPARE(model.decodedImage(*png).value_or(QImage()).size(), QSize(40, 20));
        auto junk = model.images().last();
        QVERIFY(!model.decodedImage(*junk));
        // The junk image counts as decoded once the second signal comes; it is stored as a null
        // image, so has_value tells a failed decode apart from one not yet done.
        QTRY_COMPARE(decoded.size(), 2);
        QVERIFY(model.decodedImage(*junk).has_value());
        QVERIFY(model.decodedImage(*junk)->isNull());

        chat->setMessages({});
        model.load(*chat);
        // After the messages are gone and the chat reloads, the PNG's decoded image is gone too.
        QVERIFY(!model.decodedImage(*png));
    }

    void filesAreListedNewestFirst() {
        auto chat = chatOf({message("m1", ChatRole::fragment, file("new", 5, "new.txt")),
                            message("m2", ChatRole::fragment, file("old", 1, "old.txt"))});
        // The older file's message comes later.
        chat->appendMessage(message("m3", ChatRole::fragment, file("newest", 9, "newest.txt")));
        ChatFragmentsView view(chat);
        QCOMPARE(ids(view.shownFiles()), QStringList({"newest", "new", "old"}));
        QVERIFY(view.previewButton(2));
        // With three rows, row 2 has a preview button and row 3 returns none.
        QVERIFY(!view.previewButton(3));
    }

    // Deleting drops every message carrying that fragment; the others keep their order and the
    // row goes.
    void deleteKeepsTheOrderOfTheRest() {
        // The same fragment in two messages: deleting its first row must remove both messages and
        // both rows.
        auto doomed = file("doomed", 2, "gone.txt");
        auto chat =
            chatOf({message("u1", ChatRole::user), message("m1", ChatRole::fragment, doomed),
                    message("m2", ChatRole::fragment, file("keep", 1, "keep.txt")),
                    message("a1", ChatRole::assistant), message("m3", ChatRole::fragment, doomed),
                    message("m4", ChatRole::fragment, image("img", 3))});
        ChatFragmentsView view(chat);
        QCOMPARE(ids(view.shownFiles()), QStringList({"doomed", "doomed", "keep"}));
        view.deleteButton(0)->click();
        // Waited for with QTRY, then the rest are checked in their original order: u1, m2, a1, m4.
        QTRY_COMPARE(messageIds(*chat), QStringList({"u1", "m2", "a1", "m4"}));
        QCOMPARE(ids(view.shownFiles()), QStringList({"keep"}));
    }

    // The rows are made anew on every change. The keyboard on a row's button stays on that
    // button of its row; its row deleted, it goes to the same button of the row taking its
    // place, else of the one before, and with no row left to the pane: never nowhere, where a
    // Tab starts over at the window's first control.
    void theKeyboardStaysOnItsRowOrGoesToTheNext_data() {
        QTest::addColumn<int>("focusedRow");
        QTest::addColumn<int>("button");
        // Button indexes follow buttonOf below: 0 preview, 1 save, 2 delete.
        QTest::addColumn<QStringList>("deletedElsewhere"); // none: Space on the focused button
        QTest::addColumn<int>("expectedRow");              // -1: the pane
        QTest::addColumn<QStringList>("rowsLeft");
        QTest::addColumn<bool>("underPreview"); // deleted while the row's preview sheet shows
        // Rows are a, b, c, newest first. Here b's delete button is focused and Space deletes b,
        // so focus goes to c's delete button, now row 1.
        QTest::newRow("its row deleted by Space: the next row")
            << 1 << 2 << QStringList() << 1 << QStringList({"a", "c"}) << false;
        // c, the last row, is deleted by its own button; with no row after it, focus goes to b's
        // delete button, row 1.
        QTest::newRow("the last row deleted by Space: the one before")
            << 2 << 2 << QStringList() << 1 << QStringList({"a", "b"}) << false;
        QTest::newRow("a row above deleted: the same row")
            << 1 << 0 << QStringList({"a"}) << 0 << QStringList({"b", "c"}) << false;
        QTest::newRow("a row below deleted: the same row")
            << 1 << 1 << QStringList({"c"}) << 1 << QStringList({"a", "b"}) << false;
        // With every row gone, focus must go to the pane itself, not to no widget at all.
        QTest::newRow("every row deleted: the pane")
            << 0 << 2 << QStringList({"a", "b", "c"}) << -1 << QStringList() << false;
        QTest::newRow("a row above deleted under the sheet: the same row")
            << 1 << 0 << QStringList({"a"}) << 0 << QStringList({"b", "c"}) << true;
        QTest::newRow("its row deleted under the sheet: the next row")
            << 1 << 0 << QStringList({"b"}) << 1 << QStringList({"a", "c"}) << true;
    }
    void theKeyboardStaysOnItsRowOrGoesToTheNext() {
        QFETCH(int, focusedRow);
        QFETCH(int, button);
        QFETCH(QStringList, deletedElsewhere);
        QFETCH(int, expectedRow);
        QFETCH(QStringList, rowsLeft);
        QFETCH(bool, underPreview);
        // Minutes 1, 2 and 3 for c, b and a, so the rows show a, b, c: the reverse of message
        // order.
        auto chat = chatOf({message("m1", ChatRole::fragment, file("c", 1, "c.txt")),
                            message("m2", ChatRole::fragment, file("b", 2, "b.txt")),
                            message("m3", ChatRole::fragment, file("a", 3, "a.txt"))});
        ChatFragmentsView view(chat);
        view.resize(500, 400);
        view.show();
        // Focus only lands in an active window, so the test waits for it before setting focus.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // value() returns nullptr for an index out of range, never a wrong button.
        const auto buttonOf = [&view, button](int row) -> QWidget * {
            return QList<QWidget *>{view.previewButton(row), view.saveButton(row),
                                    view.deleteButton(row)}
                .value(button);
        };
        QWidget *focused = buttonOf(focusedRow);
        focused->setFocus(Qt::TabFocusReason);
        // The preview sheet takes focus into its own window, so the deletion happens while the
        // pane is not active; focus is checked after the sheet closes.
        if (underPreview) {
            view.previewButton(focusedRow)->click();
            QVERIFY(view.sheet());
            QVERIFY(QTest::qWaitForWindowActive(view.sheet()));
        }
        if (deletedElsewhere.isEmpty()) {
            QTest::keyClick(focused, Qt::Key_Space);
        } else {
            // auto copies the list, so the loop walks the rows as they were before any deletion
            // rebuilds them.
            const auto shownBefore = view.shownFiles();
            for (const auto &shown : shownBefore)
                if (deletedElsewhere.contains(shown->id().value_or(QString())))
                    ChatFragmentsViewModel::deleteFragment(*chat, *shown);
        }
        // QTRY: the rows are rebuilt after the chat changes, so the test waits for the list to
        // settle before checking focus.
        QTRY_COMPARE(ids(view.shownFiles()), rowsLeft);
        if (underPreview) {
            view.sheet()->close();
            QVERIFY(QTest::qWaitForWindowActive(&view));
        }
        // An expected row of -1 stands for the pane widget itself.
        QWidget *expected = expectedRow < 0 ? &view : buttonOf(expectedRow);
        QCOMPARE(QApplication::focusWidget(), expected);
    }

    // A change inside a message does not reload; another chat reloads and keeps the filter.
    void reloadsOnMessageListAndChatChanges() {
        auto first = chatOf({message("m1", ChatRole::fragment, file("f", 1, "a.txt")),
                             message("m2", ChatRole::fragment, image("i", 1))});
        ChatFragmentsView view(first);
        view.setSelectedFilter("images");
        // Appending a message is a change to the message list: the pane already shows f and g at
        // the next line, with no wait.
        first->appendMessage(message("m3", ChatRole::fragment, file("g", 2, "b.txt")));
        QCOMPARE(view.shownFiles().size(), 2);
        auto second = chatOf({message("n1", ChatRole::fragment, file("h", 1, "c.txt"))});
        // A different chat reloads the rows but keeps the filter chosen by hand, even though this
        // chat has only files.
        view.setChat(second);
        QCOMPARE(ids(view.shownFiles()), QStringList({"h"}));
        QCOMPARE(view.selectedFilter(), QString("images"));
    }

    // The lists lie on the pane's own colour, not on the scroll area's.
    void paneLiesOnItsColour() {
        ChatFragmentsView view(chatOf({message("m1", ChatRole::fragment, file("f", 1, "a.txt"))}));
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage shot = view.grab().toImage();
        // The sampled point lies well below the single file row, where only the pane's ground
        // shows.
        QCOMPARE(shot.pixelColor(100, 350).rgb(), NamedColor::color("v2b1").rgb());
    }

    // The extension badge of a file row is drawn in colours of the appearance: its text reads on
    // the pane, also after a switch while the pane shows.
    void badgeReadsInBothAppearances_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("switchedWhileShown");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("to light while shown") << false << true;
        QTest::newRow("to dark while shown") << true << true;
    }
    void badgeReadsInBothAppearances() {
        QFETCH(bool, dark);
        QFETCH(bool, switchedWhileShown);
        // The switch starts in the other appearance and moves to the one it is made for.
        const AppearanceSwitch appearance(switchedWhileShown ? dark : !dark);
        ChatFragmentsView view(
            chatOf({message("m1", ChatRole::fragment, file("f", 1, "data.csv", "a,b"))}));
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        if (switchedWhileShown)
            appearance.switchOver();
        QLabel *badge = nullptr;
        // The badge is found by its accessible name, the extension "csv"; if several match, the
        // last one wins.
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->accessibleName() == QStringLiteral("csv"))
                badge = label;
        }
        QVERIFY(badge);
        QCOMPARE(NamedColor::appearance(),
                 dark ? NamedColor::Appearance::dark : NamedColor::Appearance::light);
        // Inside the outline: the badge's ground, its most frequent colour, and the colour
        // farthest from it, the text's.
        const auto contrastInside = [&] {
            // Inset by 3 points on each side, so the outline does not count towards the colours.
            const QRect inside(badge->mapTo(&view, QPoint(3, 3)), badge->size() - QSize(6, 6));
            const QImage shot = view.grab(inside).toImage();
            QHash<QRgb, int> counts;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x)
                    ++counts[shot.pixel(x, y)];
            }
            // The ground is the most frequent pixel colour; counts.value(0) is 0 when black is
            // absent, so the first real colour replaces it.
            QRgb ground = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (it.value() > counts.value(ground))
                    ground = it.key();
            }
            // Starting at 1, the ratio of a colour against itself, a badge of one plain colour
            // scores 1 and fails the 4.5 threshold.
            qreal best = 1;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                best = qMax(best, NamedColor::contrast(QColor(it.key()), QColor(ground)));
            return best;
        };
        // A window takes a new palette on a later turn of the event loop.
        QTRY_VERIFY2(contrastInside() >= 4.5, qPrintable(QString::number(contrastInside())));
    }

    void windowShowsPlaceholderWithoutChat() {
        ChatFragmentsWindow window;
        QCOMPARE(window.windowTitle(), QString("Chat Fragments"));
        // With no chat there is no pane, only the placeholder.
        QVERIFY(!window.pane());
        QCOMPARE(window.placeholder()->text(), QString("No Generated Fragments"));
        QVERIFY(!window.placeholder()->isHidden());
        auto chat = chatOf({message("m1", ChatRole::fragment, image("i", 1))});
        window.setChat(chat);
        QVERIFY(window.pane());
        QVERIFY(window.placeholder()->isHidden());
        // The pane opens on images, since this chat holds no files.
        QCOMPARE(window.pane()->selectedFilter(), QString("images"));
        // Once the test drops its only reference the pane goes, so the window does not keep the
        // chat alive.
        chat.reset(); // released by its window: nothing left to show
        QVERIFY(!window.pane());
        QVERIFY(!window.placeholder()->isHidden());
    }

    void exportRequests_data() {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<std::optional<QString>>("content");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("type");
        using O = std::optional<QString>;
        // Only the part after the last dot decides the type, so "report.final.csv" is
        // comma-separated values and the whole name is kept.
        QTest::newRow("csv") << O("report.final.csv") << O("a,b") << true << "report.final.csv"
                             << "public.comma-separated-values-text";
        // A name with no dot is looked up whole as an extension: "swift" gives Swift source and
        // "notes" gives the type named "ext:notes".
        QTest::newRow("no dot: the whole name") << O("swift") << O("x") << true << "swift"
                                                << "public.swift-source";
        QTest::newRow("unknown type: plain text") << O("notes") << O("x") << true << "notes"
                                                  << "ext:notes";
        QTest::newRow("ends in a dot: plain text") << O("notes.") << O("x") << true << "notes."
                                                   << "public.plain-text";
        // A missing name or missing content gives no request; empty content is still offered, as
        // plain text.
        QTest::newRow("no content") << O("a.txt") << O() << false << ""
                                    << "";
        QTest::newRow("empty content") << O("a.txt") << O("") << true << "a.txt"
                                       << "public.plain-text";
        QTest::newRow("no name") << O() << O("x") << false << ""
                                 << "";
        QTest::newRow("spaces") << O("my notes.txt") << O("x") << true << "my notes.txt"
                                << "public.plain-text";
        // A name that does not parse as a URL gives no request.
        QTest::newRow("not a URL") << O("http://[bad/x.txt") << O("x") << false << ""
                                   << "";
        // The name as the file's row shows it, never read as a web address.
        QTest::newRow("hash") << O("notes#1.txt") << O("x") << true << "notes#1.txt"
                              << "public.plain-text";
        QTest::newRow("ampersand, question mark") << O("Q&A?.txt") << O("x") << true << "Q&A?.txt"
                                                  << "public.plain-text";
        QTest::newRow("percent") << O("report%20final.csv") << O("x") << true
                                 << "report%20final.csv"
                                 << "public.comma-separated-values-text";
        // Only the last path component is proposed: "out/notes#2.md" becomes "notes#2.md", a
        // Markdown type.
        QTest::newRow("in a folder") << O("out/notes#2.md") << O("x") << true << "notes#2.md"
                                     << "net.daringfireball.markdown";
    }

    void exportRequests() {
        QFETCH(std::optional<QString>, name);
        QFETCH(std::optional<QString>, content);
        QFETCH(bool, offered);
        QFETCH(QString, fileName);
        QFETCH(QString, type);
        const auto f = fragment("f", ChatFragment::FragmentType::file, 0, name, content);
        const auto request = ChatFragmentsViewModel::exportRequest(*f);
        QCOMPARE(bool(request), offered);
        if (!request)
            return;
        QCOMPARE(request->fileName, fileName);
        QCOMPARE(request->type.name(), type);
        // Reached only for offered rows, and every offered row has content, so *content is valid
        // here.
        QCOMPARE(request->content, *content);
    }

    // The save dialog proposes the name the file's row shows.
    void saveProposesTheNameTheRowShows() {
        auto chat =
            chatOf({message("m1", ChatRole::fragment, file("f", 1, "Q&A #1?.txt", "answers"))});
        ChatFragmentsView view(chat);
        QString proposed;
        // The chooser stands in for the save dialog; it records the proposed name and never calls
        // done, so nothing is written.
        view.setSaveChooser(
            [&](QWidget *, const ChatFragmentsViewModel::ExportRequest &request,
                std::function<void(const QString &)>) { proposed = request.fileName; });
        view.saveButton(0)->click();
        const auto rows = view.findChildren<FileRowView *>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()->nameLabel()->text(), QStringLiteral("Q&A #1?.txt"));
        // The proposed name must equal the label text exactly, with &, # and ? kept as they stand.
        QCOMPARE(proposed, rows.first()->nameLabel()->text());
    }

    // Save writes through the chosen path; a folder that cannot take the file shows "Error" with
    // the reason, and leaves nothing behind.
    void saveAndItsFailure() {
        QTemporaryDir dir;
        auto chat = chatOf({message("m1", ChatRole::fragment, file("f", 1, "r.csv", "a,ü"))});
        ChatFragmentsView view(chat);
        QString target = dir.filePath("saved.csv");
        QString proposed;
        // This chooser calls done with target at once; target is captured by reference, so
        // changing it below redirects the next save.
        view.setSaveChooser([&](QWidget *, const ChatFragmentsViewModel::ExportRequest &request,
                                std::function<void(const QString &)> done) {
            proposed = request.fileName;
            done(target);
        });
        view.saveButton(0)->click();
        QCOMPARE(proposed, QString("r.csv"));
        // The ü must read back through UTF-8, so the export is written as UTF-8.
        QCOMPARE(readAll(target), QString("a,ü"));
        QVERIFY(!view.errorAlert());

        // A path below a regular file fails for every user, also for root.
        target = dir.filePath("saved.csv/inside.csv");
        view.saveButton(0)->click();
        QVERIFY(view.errorAlert());
        QCOMPARE(view.errorAlert()->windowTitle(), QString("Error"));
        QVERIFY(!view.errorAlert()->text().isEmpty());
        // Plain text, so the error reason, which may contain a path, is never read as markup.
        QCOMPARE(view.errorAlert()->textFormat(), Qt::PlainText);
    }

    void saveIntoReadOnlyFolder() {
        TAVRIN_RUN_WITHOUT_ROOT_POWERS();
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        // Restores the write permission when the test ends, including after a failed QVERIFY, so
        // QTemporaryDir can remove the folder.
        const auto writable = qScopeGuard([&dir] {
            QFile::setPermissions(dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        // Checks that the permission change took effect before relying on it.
        QVERIFY(!QFileInfo(dir.path()).isWritable());
        const auto error = ChatFragmentsViewModel::writeExport(dir.filePath("x.txt"), "x");
        QVERIFY(error);
        // The failed write must leave no partial file behind.
        QVERIFY(!QFile::exists(dir.filePath("x.txt")));
        const auto drag = ChatFragmentsViewModel::writeDragFile(*file("f", 0, "x.txt"), dir.path());
        QVERIFY(!drag.path);
        QVERIFY(!drag.error.isEmpty());
    }

    // Every drag writes a fresh file under the base name only; a fragment without content gives
    // an empty file, never the file of an earlier drag of the same name.
    void dragFiles() {
        QTemporaryDir dir;
        // "../../same.txt" keeps only its base name, so the file cannot escape the drag folder.
        const auto first = ChatFragmentsViewModel::writeDragFile(
            *file("a", 0, "../../same.txt", "one"), dir.path());
        const auto second = ChatFragmentsViewModel::writeDragFile(
            *file("b", 0, "same.txt", std::nullopt), dir.path());
        QVERIFY(first.path && second.path);
        // Two drags of the same name get different paths, so the second never reuses the first's
        // file.
        QVERIFY(*first.path != *second.path);
        QCOMPARE(QFileInfo(*first.path).fileName(), QString("same.txt"));
        // The file sits one folder below the drag folder: its folder's parent is the drag folder
        // itself.
        QCOMPARE(QFileInfo(QFileInfo(*first.path).absolutePath()).absolutePath(),
                 QFileInfo(dir.path()).absoluteFilePath());
        QCOMPARE(readAll(*first.path), QString("one"));
        QCOMPARE(readAll(*second.path), QString());
        const auto unnamed = ChatFragmentsViewModel::writeDragFile(
            *fragment("c", ChatFragment::FragmentType::file, 0), dir.path());
        // A fragment with no name is written as "file".
        QCOMPARE(QFileInfo(*unnamed.path).fileName(), QString("file"));
        // A drag folder that is a regular file: nothing is offered.
        const auto failed =
            ChatFragmentsViewModel::writeDragFile(*file("d", 0, "x.txt"), *first.path);
        QVERIFY(!failed.path);
        QVERIFY(!failed.error.isEmpty());
    }

    void previewAndEnlargedImage() {
        auto text = file("f", 1, "notes.py", "print(1)");
        auto chat = chatOf({message("m1", ChatRole::fragment, text),
                            message("m2", ChatRole::fragment, image("i", 2))});
        ChatFragmentsView view(chat);
        view.resize(700, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.previewButton(0)->click();
        QVERIFY(view.sheet());
        QCOMPARE(view.previewFragment(), text);
        auto *preview = view.sheet()->findChild<FragmentPreviewView *>();
        QVERIFY(preview);
        // A freshly opened preview starts with no font change.
        QCOMPARE(preview->model()->fontChange(), 0);
        view.sheet()->reject();
        // Rejecting the sheet clears the previewed fragment.
        QVERIFY(!view.previewFragment());

        view.setSelectedFilter("images");
        // Waits for the grid to be laid out at least 450 wide, three columns, so the first cell
        // rect matches the grid on screen.
        QTRY_VERIFY(view.imagesGrid()->width() >= 450);
        QTRY_COMPARE(view.imagesGrid()->images().size(), 1);
        const QRect cell = view.imagesGrid()->cellRects(view.imagesGrid()->width()).first();
        QTest::mouseClick(view.imagesGrid(), Qt::LeftButton, {}, cell.center());
        // Clicking the first cell selects the decoded 40 by 20 image; its sheet opens after the
        // click, hence QTRY.
        QCOMPARE(view.selectedImage().size(), QSize(40, 20));
        QTRY_VERIFY(view.sheet());
        view.sheet()->reject();
    }
};

QTEST_MAIN(tst_ChatFragments)
#include "tst_ChatFragments.moc"
