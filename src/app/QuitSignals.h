#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (a session's logout), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed)
// quit Tavrin the way its Quit does, through the event loop: a signal only writes its number
// into a pipe, and the loop reads it and asks the application to quit. While one exists, those
// signals no longer end the process at once; when it goes they do what they did before.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    // One of those signals came, before the application was asked to quit: what runs before the
    // app's event loop (a box of the start) ends on it, as no quit reaches it, and so do the
    // boxes the quit itself waits for.
    void received();

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};
