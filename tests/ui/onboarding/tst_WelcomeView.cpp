/*
 * Drives the onboarding welcome view and the about view offscreen through QtTest. It pages the
 * three-page view with its chevron buttons and the keyboard, and reads which labels each page
 * shows. It also checks that both ways out call the close action handed to the constructor. The
 * privacy page is built on its own as WelcomePage3; its label texts are joined and searched, and
 * the order of title providers is compared with the catalogue's title model list. Each test builds
 * its own view, so nothing passes between tests except the application version that the about test
 * sets.
 */
#include "core/service/AIServiceCatalogue.h"
#include "support/TestMain.h"
#include "ui/kit/Buttons.h"
#include "ui/onboarding/AboutView.h"
#include "ui/onboarding/WelcomeView.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

class tst_WelcomeView final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Each row gives a page index, whether the back and forward chevrons must be visible there,
    // and one label text that must be visible: page 0 has no back chevron and page 2 has no
    // forward one.
    void offersThreePagesWhateverTheHostPasses_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("shows");
        QTest::newRow("greeting") << 0 << false << true << "The Best AI Assistants in One App.";
        QTest::newRow("providers") << 1 << true << true << "The App Requires API Keys";
        QTest::newRow("privacy") << 2 << true << false << "Stay Connected, Stay Secure.";
    }
    void offersThreePagesWhateverTheHostPasses() {
        QFETCH(int, page);
        QFETCH(bool, back);
        QFETCH(bool, forward);
        QFETCH(QString, shows);
        // The second argument is 2, yet the view must still report three pages and open on page 0.
        WelcomeView view({}, 2);
        view.resize(600, 600);
        view.show();
        QCOMPARE(view.contentCount(), 3);
        QCOMPARE(view.currentPage(), 0);
        // Reaches the row's page only by clicking forward, e.g. two clicks for page 2, so the
        // check below also proves that each click advances exactly one page.
        for (int i = 0; i < page; ++i)
            QTest::mouseClick(view.forwardButton(), Qt::LeftButton);
        QCOMPARE(view.currentPage(), page);
        QCOMPARE(view.backButton()->isVisible(), back);
        QCOMPARE(view.forwardButton()->isVisible(), forward);
        // A label counts only if it is both visible and an exact match, so text left on hidden
        // pages cannot satisfy the row.
        bool found = false;
        for (QLabel *label : view.findChildren<QLabel *>())
            found = found || (label->isVisible() && label->text() == shows);
        QVERIFY(found);
    }

    // The last page says what holds on this system: chats stay on this computer; no account,
    // sync or other devices are promised.
    void privacyPageSaysWhatIsTrue() {
        // Built without a WelcomeView, so only the page's own labels are read.
        WelcomePage3 page;
        QStringList texts;
        for (QLabel *label : page.findChildren<QLabel *>())
            texts.append(label->text());
        // Joined with newlines so that one contains() covers every label; a phrase split across
        // two labels would not match.
        const QString all = texts.join(u'\n');
        QVERIFY(all.contains(QStringLiteral("stay on this computer")));
        // Each forbidden word is also the failure message, so a failing run names the word that
        // appeared.
        for (const char *promise : {"iCloud", "synced", "iPhone", "iPad", "devices"})
            QVERIFY2(!all.contains(QLatin1String(promise)), promise);
    }

    // Where a chat's text goes: to the provider of the chat's model, and, for the chat's title, to
    // the first title model whose provider has a key, whatever the chat's model. The page names
    // those providers in the order they are tried, says that tools and knowledge files reach
    // further services and where those are named, and promises no "only".
    void privacyPageSaysWhereAChatsTextGoes() {
        WelcomePage3 page;
        QStringList texts;
        for (QLabel *label : page.findChildren<QLabel *>())
            texts.append(label->text());
        // Checked over all labels together, so the word may not appear anywhere on the page, even
        // inside a longer word.
        QVERIFY(!texts.join(u'\n').contains(QLatin1String("only")));
        QVERIFY(texts.join(u'\n').contains(QLatin1String("provider of the model you chat with")));
        // Takes the first label that mentions a title; the order checks below run only against
        // that line.
        const auto titleLine = std::find_if(texts.cbegin(), texts.cend(), [](const QString &text) {
            return text.contains(QLatin1String("title"));
        });
        QVERIFY(titleLine != texts.cend());
        // at holds where the previous provider was found, starting at -1 so the first search
        // begins at 0. Each later search starts just after it; e.g. a hit at 10 makes the next
        // search start at 11, and a hit at 40 passes because 40 > 10. This proves the line names
        // the providers in the order they are tried.
        qsizetype at = -1;
        for (const QString &model : AIService::titlePrefferedService()) {
            // Maps each title model to its service type, then to the raw provider name that must
            // appear in the text.
            const QString provider = AIService::rawValue(AIService::chatModel(model).serviceType);
            const qsizetype found = titleLine->indexOf(provider, at + 1);
            QVERIFY2(found > at, qPrintable(provider + u'\n' + *titleLine));
            at = found;
        }
        const auto furtherLine =
            std::find_if(texts.cbegin(), texts.cend(), [](const QString &text) {
                return text.contains(QLatin1String("further services"));
            });
        QVERIFY(furtherLine != texts.cend());
        // All three words must be on the same line; on failure the whole line is printed.
        for (const char *named : {"Tools", "knowledge", "README"})
            QVERIFY2(furtherLine->contains(QLatin1String(named)), qPrintable(*furtherLine));
    }

    void providerRowsInOrderWithTheirKeyPages() {
        // Exactly four providers in a fixed order. Only the name, the https scheme and the URL
        // path are compared, not the host.
        const auto providers = WelcomeView::providers();
        QCOMPARE(providers.size(), 4);
        const QStringList names{"OpenAI", "Anthropic", "Groq", "Google"};
        const QStringList paths{"/", "/login", "/login", "/app/apikey"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(providers[i].name, names[i]);
            const QUrl url(providers[i].url);
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QCOMPARE(url.path(), paths[i]);
        }
    }

    // One row leaves through the corner close button on page 0, the other through the Close text
    // button on the last page.
    void bothWaysOutCallTheCloseAction_data() {
        QTest::addColumn<bool>("corner");
        QTest::newRow("corner button on page 0") << true;
        QTest::newRow("Close on the last page") << false;
    }
    void bothWaysOutCallTheCloseAction() {
        QFETCH(bool, corner);
        // Counts calls to the close action, so one click that called it twice would fail the
        // comparison with 1.
        int closed = 0;
        WelcomeView view([&closed] { ++closed; });
        view.show();
        if (corner) {
            QTest::mouseClick(view.findChild<CircleXButton *>(), Qt::LeftButton);
        } else {
            // Jumps straight to the last page, where the Close button is found by its object name.
            view.setCurrentPage(2);
            QTest::mouseClick(view.findChild<TextButton *>(QStringLiteral("Close")),
                              Qt::LeftButton);
        }
        QCOMPARE(closed, 1);
    }

    // From the keyboard alone: the focus starts on the forward chevron, Return turns the pages
    // and presses "Close" on the last, the arrows turn pages either way.
    void keysAloneGetThrough() {
        int closed = 0;
        // The view sits inside a dialog so that it has a real active window and can take keyboard
        // focus.
        QDialog sheet;
        auto *layout = new QVBoxLayout(&sheet);
        auto *view = new WelcomeView([&closed] { ++closed; }, 2, &sheet);
        layout->addWidget(view);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        // QTRY_ waits through the event loop, because focus settles only after the window becomes
        // active.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view->forwardButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(view->currentPage(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(view->currentPage(), 0);
        // Return on the focused forward chevron presses it; QTRY_ lets the page change land after
        // the key event is handled.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(view->currentPage(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(view->currentPage(), 2);
        // On the last page focus moves to the default button, which must read Close, so a third
        // Return calls the close action.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view->defaultButton()));
        QCOMPARE(view->defaultButton()->text(), QStringLiteral("Close"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(closed, 1);
    }

    // Tab visits every control of a page, the provider rows included.
    void tabReachesTheProviderRows() {
        WelcomeView view([] {});
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setCurrentPage(1);
        QStringList visited;
        // Presses Tab twelve times and records the object name of each widget that takes focus;
        // every provider row must be among them within those twelve presses.
        for (int i = 0; i < 12; ++i) {
            // Falls back to the view itself while nothing has focus, so the first press still has
            // a target.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view,
                            Qt::Key_Tab);
            if (QWidget *focus = QApplication::focusWidget())
                visited.append(focus->objectName());
        }
        // Each provider row is found by its object name, which must equal the provider's name.
        for (const WelcomeView::Provider &provider : WelcomeView::providers())
            QVERIFY2(visited.contains(provider.name), qPrintable(visited.join(", ")));
    }

    void lastPageWithoutActionDoesNothing() {
        WelcomePage3 page;
        page.show();
        // The page is built without a close action, so clicking Close must leave it shown.
        QTest::mouseClick(page.findChild<TextButton *>(QStringLiteral("Close")), Qt::LeftButton);
        QVERIFY(page.isVisible());
    }

    void aboutShowsTheVersionLine_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("line");
        QTest::newRow("with version") << "1.2.3"
                                      << "version: 1.2.3";
        QTest::newRow("without version") << ""
                                         << "";
    }
    void aboutShowsTheVersionLine() {
        QFETCH(QString, version);
        QFETCH(QString, line);
        // Sets the application-wide version before the view is built. The empty row expects an
        // empty label, not a bare prefix.
        QCoreApplication::setApplicationVersion(version);
        AboutView about;
        QCOMPARE(about.findChild<QLabel *>(QStringLiteral("version"))->text(), line);
    }
};

QTEST_MAIN(tst_WelcomeView)
#include "tst_WelcomeView.moc"
