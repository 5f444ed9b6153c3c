#pragma once

#include "core/util/Cancellation.h"

#include <QByteArray>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QPointer>

#include <coroutine>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace Gemini {

// One POST owned by the coroutine that awaits it. Cancelling aborts the reply at once; dropping
// the call (the coroutine ended, or its stream was abandoned) aborts it too. Lives on one thread.
class Call final {
public:
    Call(const QNetworkRequest &request, const QByteArray &body, const Cancellation &cancellation);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    QNetworkReply *reply() const { return m_reply; }
    bool isFinished() const;

    // Awaited: resumes once the reply has unread bytes or has finished (at once if it has
    // either already). Drain the bytes before awaiting again.
    class Progress final {
    public:
        explicit Progress(QNetworkReply *reply)
            : m_reply(reply) {}
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const {}

    private:
        QPointer<QNetworkReply> m_reply;
    };
    Progress progress() const { return Progress(m_reply); }

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    Cancellation::Registration m_abortOnCancel;
};

} // namespace Gemini
