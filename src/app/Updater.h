#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Checks a release feed for a newer version and only tells the user: it never downloads or
// runs anything. The feed is a JSON object {"version": "1.2.3", "url": "https://…"} served
// over HTTPS; without such a feed no check can start.
class Updater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    // The feed this build checks; empty while the project publishes none.
    static QUrl configuredFeed();

    Updater(QUrl feed, QString currentVersion, QObject *parent = nullptr);

    void start();
    bool canCheckForUpdates() const;
    // Starts a user-requested check; ignored while no check can start.
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    // The text to show the user once a check ends.
    void checkFinished(const QString &message);

private:
    void finish(QNetworkReply *reply);
    void setChecking(bool checking);

    QUrl m_feed;
    QString m_currentVersion;
    QNetworkAccessManager *m_network = nullptr;
    bool m_started = false;
    bool m_checking = false;
};

class QAction;

// The menu item "Check for Updates…": enabled exactly while the updater can start a check,
// from the moment it is made; triggering it starts a check.
namespace CheckForUpdatesView {
QAction *make(Updater &updater, QObject *parent);
}
