#include "app/WindowRegistry.h"
#include "support/TestMain.h"

#include <QWidget>

class tst_WindowRegistry final : public QObject {
    Q_OBJECT

    static QWidget *titled(const QString &title) {
        auto *window = new QWidget;
        window->setWindowTitle(title);
        return window;
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void cleanup() {
        for (QWidget *window : QApplication::topLevelWidgets())
            delete window;
    }

    void groupOpensAWindowEachTime() {
        WindowRegistry registry;
        registry.registerScene("main-window", WindowRegistry::Kind::group,
                               [] { return titled("Chat"); });
        QWidget *first = registry.open("main-window");
        QWidget *second = registry.open("main-window");
        QVERIFY(first && second && first != second);
        QCOMPARE(registry.windows("main-window").size(), 2);
        QCOMPARE(WindowRegistry::find("Chat").size(), 2);
    }

    void singleSceneHasAtMostOneWindow() {
        WindowRegistry registry;
        int made = 0;
        registry.registerScene("about-window", WindowRegistry::Kind::single, [&made] {
            ++made;
            return titled("About");
        });
        QWidget *first = registry.open("about-window");
        QCOMPARE(registry.open("about-window"), first);
        QCOMPARE(made, 1);
        first->close(); // deleted on close; the next open makes a new one
        QTRY_VERIFY(registry.windows("about-window").isEmpty());
        QVERIFY(registry.open("about-window"));
        QCOMPARE(made, 2);
    }

    void unknownIdentifierOpensNothing() {
        WindowRegistry registry;
        QCOMPARE(registry.open("nope"), nullptr);
    }

    void findMatchesTheExactTitleOnly_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("found");
        QTest::newRow("exact") << "Tavrin Settings" << 1;
        QTest::newRow("other case") << "tavrin settings" << 0;
        QTest::newRow("part of it") << "Tavrin" << 0;
        QTest::newRow("longer") << "Tavrin Settings " << 0;
    }
    void findMatchesTheExactTitleOnly() {
        QFETCH(QString, title);
        QFETCH(int, found);
        QWidget *window = titled("Tavrin Settings");
        window->show();
        QCOMPARE(WindowRegistry::find(title).size(), found);
    }

    void showWindowOpensOnlyWhenNoneHasTheTitle() {
        WindowRegistry registry;
        int made = 0;
        registry.registerScene("main-window", WindowRegistry::Kind::group, [&made] {
            ++made;
            return titled("Chat");
        });
        registry.showWindow("Chat", "main-window");
        QCOMPARE(made, 1);
        registry.showWindow("Chat", "main-window"); // one is open: brought forward, none made
        QCOMPARE(made, 1);
        registry.open("main-window");
        registry.showWindow("Chat", "main-window");
        QCOMPARE(made, 2);
    }
};

QTEST_MAIN(tst_WindowRegistry)
#include "tst_WindowRegistry.moc"
