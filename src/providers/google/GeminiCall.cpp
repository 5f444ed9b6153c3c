#include "providers/google/GeminiCall.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace Gemini {

Call::Call(const QNetworkRequest &request, const QByteArray &body, const Cancellation &cancellation)
    : m_manager(std::make_unique<QNetworkAccessManager>()) {
    cancellation.throwIfCancelled();
    m_reply = m_manager->post(request, body);
    m_abortOnCancel = cancellation.onCancel([reply = m_reply] {
        // cancel() may come from another thread: the abort runs on the reply's own thread.
        if (reply)
            QMetaObject::invokeMethod(reply.data(), [reply] {
                if (reply)
                    reply->abort();
            });
    });
}

Call::~Call() {
    m_abortOnCancel.reset();
    if (m_reply) {
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
    // The manager goes later too: this may run inside one of the reply's own signals.
    m_manager.release()->deleteLater();
}

bool Call::isFinished() const {
    return !m_reply || m_reply->isFinished();
}

bool Call::Progress::await_ready() const {
    return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0;
}

void Call::Progress::await_suspend(std::coroutine_handle<> handle) {
    // Resumed from the event loop, never inside the reply's signal: the coroutine may abort or
    // drop the reply when it runs. Whichever signal comes first resumes it, once.
    struct Waiting {
        bool resumed = false;
        QMetaObject::Connection readyRead;
        QMetaObject::Connection finished;
    };
    auto waiting = std::make_shared<Waiting>();
    auto resume = [handle, waiting] {
        if (std::exchange(waiting->resumed, true))
            return;
        QObject::disconnect(waiting->readyRead);
        QObject::disconnect(waiting->finished);
        handle.resume();
    };
    waiting->readyRead =
        QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, resume, Qt::QueuedConnection);
    waiting->finished =
        QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume, Qt::QueuedConnection);
}

} // namespace Gemini
