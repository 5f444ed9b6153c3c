#pragma once

#include "support/FakeHttpServer.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>

// The loopback server on a thread of its own. The request of a wide window is hundreds of
// kilobytes, and reading it is the server's work: on the GUI thread it would be counted as the
// app's time of the send and as a stall.
class ServerThread final {
public:
    ServerThread() {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([this] {
            m_server = std::make_unique<FakeHttpServer>();
            if (!m_server->listen())
                qFatal("no loopback server");
            m_url = m_server->url();
        });
    }
    ~ServerThread() {
        QThread *const owner = QThread::currentThread();
        run([this, owner] {
            m_server.reset();
            m_context.moveToThread(owner);
        });
        m_thread.quit();
        m_thread.wait();
    }
    QUrl url() const { return m_url; }
    void enqueue(const FakeHttpServer::Reply &reply) {
        run([this, reply] { m_server->enqueue(reply); });
    }

private:
    void run(const std::function<void()> &work) {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<FakeHttpServer> m_server;
    QUrl m_url;
};
