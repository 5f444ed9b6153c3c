#include "support/WithoutRootPowers.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// Whether this process may pass over a file's mode: root with its capabilities, or any process
// given CAP_DAC_OVERRIDE (bit 1 of the effective set).
bool passesOverModes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) & 0x2) != 0;
    return true;
}

} // namespace

bool WithoutRootPowers::runsHere(QString &failure) {
    if (!passesOverModes())
        return true;
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        function += u':' + QString::fromUtf8(tag);
    // No capability left anywhere, so the program it runs gets none either.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--inh-caps=-all"), QStringLiteral("--ambient-caps=-all"),
                 QStringLiteral("--bounding-set=-all"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), function});
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
        failure =
            QStringLiteral("the run without root's powers did not end: ") + child.errorString();
        return false;
    }
    const QString said = QString::fromUtf8(child.readAll());
    // A run that skipped tested nothing either.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
        !said.contains(QStringLiteral("PASS   : ")) || said.contains(QStringLiteral("SKIP   : ")))
        failure = QStringLiteral("without root's powers:\n") + said;
    return false;
}
