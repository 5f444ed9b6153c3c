/*
 * Checks a release feed over HTTPS and turns its answer into a message for the user. start()
 * allows checks, checkForUpdates() sends a GET, and finish() reads the JSON reply and emits
 * checkFinished. setChecking() and start() report every change of canCheckForUpdates() through its
 * signal, and CheckForUpdatesView::make() binds a menu action to that signal. No check runs before
 * start(), and only one runs at a time.
 */
#include "app/Updater.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVersionNumber>

QUrl Updater::configuredFeed() {
    return QUrl();
}

Updater::Updater(QUrl feed, QString currentVersion, QObject *parent)
    : QObject(parent)
    , m_feed(std::move(feed))
    , m_currentVersion(std::move(currentVersion)) {}

void Updater::start() {
    // A second call returns without emitting anything.
    if (m_started)
        return;
    m_started = true;
    emit canCheckForUpdatesChanged(canCheckForUpdates());
}

bool Updater::canCheckForUpdates() const {
    // Only an HTTPS feed is read: a plain-text answer could be altered on the way.
    const bool feedUsable = m_feed.isValid() && m_feed.scheme() == QLatin1String("https");
    // For example, once started with an https feed, this is false while a reply is pending and
    // true again once it ends.
    return m_started && feedUsable && !m_checking;
}

void Updater::checkForUpdates() {
    if (!canCheckForUpdates())
        return;
    // Created on the first check and kept for later ones; `this` owns it.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_feed);
    // Refuses redirects that go from HTTPS to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // 30000 ms is 30 s of no data; the reply then ends with an error, which finish() reports.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network->get(request);
    setChecking(true);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void Updater::finish(QNetworkReply *reply) {
    // Deleted later, so the reply can still be read below.
    reply->deleteLater();
    // Reset before any emit, so checkFinished handlers already see a check as possible again.
    setChecking(false);
    if (reply->error() != QNetworkReply::NoError) {
        emit checkFinished(tr("The update check failed: %1").arg(reply->errorString()));
        return;
    }
    const QJsonObject release = QJsonDocument::fromJson(reply->readAll()).object();
    // Malformed JSON or a missing "version" gives a null version, handled just below.
    const QVersionNumber latest = QVersionNumber::fromString(release.value("version").toString());
    if (latest.isNull()) {
        emit checkFinished(tr("The update check failed: the release feed could not be read."));
        return;
    }
    // For example, "1.3.0" from the feed against "1.2.9" counts as newer.
    if (latest > QVersionNumber::fromString(m_currentVersion)) {
        const QUrl page(release.value("url").toString());
        // A release page that is not HTTPS is left out of the message.
        const bool pageUsable = page.isValid() && page.scheme() == QLatin1String("https");
        emit checkFinished(
            pageUsable ? tr("Tavrin %1 is available: %2").arg(latest.toString(), page.toString())
                       : tr("Tavrin %1 is available.").arg(latest.toString()));
        return;
    }
    emit checkFinished(tr("Tavrin %1 is the newest version.").arg(m_currentVersion));
}

void Updater::setChecking(bool checking) {
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit canCheckForUpdatesChanged(canCheckForUpdates());
}

QAction *CheckForUpdatesView::make(Updater &updater, QObject *parent) {
    auto *action = new QAction(QStringLiteral("Check for Updates…"), parent);
    action->setMenuRole(QAction::ApplicationSpecificRole);
    // Set here because the signal only reports later changes.
    action->setEnabled(updater.canCheckForUpdates());
    QObject::connect(&updater, &Updater::canCheckForUpdatesChanged, action, &QAction::setEnabled);
    QObject::connect(action, &QAction::triggered, &updater, &Updater::checkForUpdates);
    return action;
}
