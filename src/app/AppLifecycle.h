#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

class SingleInstance;
class TavrinApp;

// The two ends of the app's run that reach past its windows: a later start of Tavrin brings
// back its chat window, and every road to quitting (Quit in a menu or the tray, Ctrl+Q, the last
// window closed, a quit signal) runs one sequence, whose steps read in the order they run.
class AppLifecycle final : public QObject {
    Q_OBJECT
public:
    // `instance` holds the data folder's lock and listens for later starts; none in tests that
    // need no hand-over.
    AppLifecycle(TavrinApp &app, SingleInstance *instance, QObject *parent = nullptr);
    ~AppLifecycle() override;

    bool isQuitting() const { return m_quitting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> quit();
    QCoro::Task<> endRunningCommands();

    TavrinApp &m_app;
    QPointer<SingleInstance> m_instance;
    bool m_quitting = false;
};
