#include "core/settings/AppSettings.h"
#include "core/settings/MemorySecretStore.h"
#include "support/TestMain.h"
#include "support/WithoutRootPowers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

// Ways the settings file stops being writable. Root's powers write into a read-only folder
// anyway, so that way is tried without them; the others fail for root too.
enum class Blocker { fileIsAFolder, folderIsAFile, readOnlyFolder };

// A settings file in a folder of its own, which the test can make unwritable and writable again.
class BlockableFile {
public:
    explicit BlockableFile(Blocker blocker)
        : m_blocker(blocker)
        , m_folder(m_dir.filePath(QStringLiteral("Tavrin")))
        , m_path(m_folder + QStringLiteral("/settings.conf")) {
        QDir().mkpath(m_folder);
    }
    ~BlockableFile() { unblock(); }

    QString path() const { return m_path; }

    void block() {
        switch (m_blocker) {
        case Blocker::fileIsAFolder:
            QFile::remove(m_path);
            QDir().mkpath(m_path);
            break;
        case Blocker::folderIsAFile: {
            QDir(m_folder).removeRecursively();
            QFile file(m_folder);
            file.open(QIODevice::WriteOnly);
            break;
        }
        case Blocker::readOnlyFolder:
            QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
            break;
        }
    }

    void unblock() {
        switch (m_blocker) {
        case Blocker::fileIsAFolder:
            QDir(m_path).removeRecursively();
            break;
        case Blocker::folderIsAFile:
            if (QFileInfo(m_folder).isFile()) {
                QFile::remove(m_folder);
                QDir().mkpath(m_folder);
            }
            break;
        case Blocker::readOnlyFolder:
            QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            break;
        }
    }

    // What the file on disk holds, not what the settings hold in memory.
    QByteArray onDisk() const {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

private:
    Blocker m_blocker;
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_path;
};

// Lets the settings write out what changed, as the running app does on its next turn of the
// event loop.
void turnEventLoop() {
    QCoreApplication::sendPostedEvents();
}

} // namespace

Q_DECLARE_METATYPE(Blocker)

class TestSettingsWrite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void failedWriteIsReportedOncePerRunOfFailures_data();
    void failedWriteIsReportedOncePerRunOfFailures();
    void firstGoodWriteAfterFailuresHoldsEverySetting_data();
    void firstGoodWriteAfterFailuresHoldsEverySetting();
    void keyRemovedWhileFailingStaysRemoved();
};

void TestSettingsWrite::failedWriteIsReportedOncePerRunOfFailures_data() {
    QTest::addColumn<Blocker>("blocker");
    QTest::newRow("file replaced by a folder") << Blocker::fileIsAFolder;
    QTest::newRow("folder replaced by a file") << Blocker::folderIsAFile;
    QTest::newRow("read-only folder") << Blocker::readOnlyFolder;
}

void TestSettingsWrite::failedWriteIsReportedOncePerRunOfFailures() {
    QFETCH(Blocker, blocker);
    if (blocker == Blocker::readOnlyFolder)
        TAVRIN_RUN_WITHOUT_ROOT_POWERS();
    BlockableFile file(blocker);
    AppSettings settings(std::make_unique<QSettings>(file.path(), QSettings::IniFormat),
                         std::make_unique<MemorySecretStore>());
    QSignalSpy failed(&settings, &AppSettings::writeFailed);

    settings.chatConfig().setModel(QStringLiteral("model-written"));
    turnEventLoop();
    QVERIFY(file.onDisk().contains("model-written"));
    QCOMPARE(failed.count(), 0);

    file.block();
    settings.chatConfig().setModel(QStringLiteral("model-while-failing"));
    turnEventLoop();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), file.path());

    // Still failing: the user has heard of it already.
    settings.chatConfig().setContextWindow(8123);
    turnEventLoop();
    QCOMPARE(failed.count(), 1);

    // Writable again: the next change saves everything kept in memory meanwhile.
    file.unblock();
    settings.chatConfig().setMaxOutput(2345);
    turnEventLoop();
    QCOMPARE(failed.count(), 1);
    const QByteArray saved = file.onDisk();
    QVERIFY(saved.contains("model-while-failing"));
    QVERIFY(saved.contains("8123"));
    QVERIFY(saved.contains("2345"));

    // A new run of failures is reported again.
    file.block();
    settings.chatConfig().setModel(QStringLiteral("model-failing-again"));
    turnEventLoop();
    QCOMPARE(failed.count(), 2);
}

void TestSettingsWrite::firstGoodWriteAfterFailuresHoldsEverySetting_data() {
    failedWriteIsReportedOncePerRunOfFailures_data();
}

// The settings and the window state written before the file stopped being writable are still in
// it after the first good write, beside the changes made meanwhile.
void TestSettingsWrite::firstGoodWriteAfterFailuresHoldsEverySetting() {
    QFETCH(Blocker, blocker);
    if (blocker == Blocker::readOnlyFolder)
        TAVRIN_RUN_WITHOUT_ROOT_POWERS();
    BlockableFile file(blocker);
    AppSettings settings(std::make_unique<QSettings>(file.path(), QSettings::IniFormat),
                         std::make_unique<MemorySecretStore>());
    settings.chatConfig().setModel(QStringLiteral("model-before"));
    settings.toolsConfig().setKnowledgeWindow(7777);
    settings.generalCofig().setQuickChatShortcut(QStringLiteral("Ctrl+Alt+K"));
    {
        // The window state, written as the app's user defaults write it: a QSettings of its own.
        QSettings defaults(file.path(), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("welcome_v2_macos"), false);
        defaults.setValue(QStringLiteral("lastSelectedChatID"), QStringLiteral("\"CHAT-1\""));
    }
    settings.writeOut();
    turnEventLoop();
    const QList<QByteArray> before = file.onDisk().split('\n');
    QVERIFY(before.size() > 5);

    file.block();
    settings.chatConfig().setContextWindow(8123);
    turnEventLoop();
    file.unblock();
    settings.chatConfig().setMaxOutput(2345);
    turnEventLoop();

    const QByteArray saved = file.onDisk();
    for (const QByteArray &line : before)
        QVERIFY2(saved.contains(line), line.constData());
    QVERIFY(saved.contains("8123"));
    QVERIFY(saved.contains("2345"));
}

void TestSettingsWrite::keyRemovedWhileFailingStaysRemoved() {
    BlockableFile file(Blocker::fileIsAFolder);
    AppSettings settings(std::make_unique<QSettings>(file.path(), QSettings::IniFormat),
                         std::make_unique<MemorySecretStore>());
    settings.chatConfig().setModel(QStringLiteral("model-before"));
    {
        QSettings defaults(file.path(), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("lastSelectedChatID"), QStringLiteral("\"CHAT-1\""));
    }
    settings.writeOut();
    QVERIFY(file.onDisk().contains("CHAT-1"));

    file.block();
    {
        QSettings defaults(file.path(), QSettings::IniFormat);
        defaults.remove(QStringLiteral("lastSelectedChatID"));
    }
    settings.noteRemoved(QStringLiteral("lastSelectedChatID"));
    settings.writeOut();
    turnEventLoop();
    file.unblock();
    settings.chatConfig().setMaxOutput(2345);
    turnEventLoop();

    const QByteArray saved = file.onDisk();
    QVERIFY(saved.contains("model-before"));
    QVERIFY(!saved.contains("CHAT-1"));
}

QTEST_GUILESS_MAIN(TestSettingsWrite)
#include "tst_SettingsWrite.moc"
