/*
 * Lets a test function run as the user nobody when the test program runs as root: it makes a home
 * that nobody owns, starts this same program again through setpriv with only the current function
 * and data row, and turns what the child printed into a failure message when the child did not
 * pass.
 */
#include "support/AsAnotherUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// nobody and nogroup on Debian; setpriv needs no account of that number.
constexpr int nobody = 65534;

} // namespace

bool AsAnotherUser::runsHere(QString &failure) {
    if (::geteuid() != 0)
        return true;
    // A home of the child's own, which it may write: made in /tmp, which every user can reach,
    // whatever TMPDIR root has.
    QTemporaryDir home(QStringLiteral("/tmp/tavrin-as-nobody-XXXXXX"));
    // The child, as nobody, must be able to write its own home, so the folder is handed over to
    // that user.
    if (!home.isValid() ||
        ::chown(QFile::encodeName(home.path()).constData(), nobody, nobody) != 0) {
        failure = QStringLiteral("no home for the user nobody: ") + home.errorString();
        return false;
    }
    // QTest runs only the function named on its command line, and a single data row when it is
    // given as function:tag.
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        function += u':' + QString::fromUtf8(tag);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these the child's paths would point into root's folders rather than under its new
    // home.
    for (const char *root : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(QString::fromLatin1(root));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                 QStringLiteral("--clear-groups"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), function});
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
        failure = QStringLiteral("the run as nobody did not end: ") + child.errorString();
        return false;
    }
    const QString said = QString::fromUtf8(child.readAll());
    // A run that skipped tested nothing either.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
        !said.contains(QStringLiteral("PASS   : ")) || said.contains(QStringLiteral("SKIP   : ")))
        failure = QStringLiteral("as nobody:\n") + said;
    // As root the test has already run in the child, so this process never goes on with it, passed
    // or not.
    return false;
}
