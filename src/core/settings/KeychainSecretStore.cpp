/*
 * Runs each keyring operation as a QtKeychain job for the service name given at construction,
 * awaits the job's finished signal through QCoro and maps its error onto SecretStore statuses.
 * Each of read, write and remove holds its job in a unique_ptr whose deleter calls deleteLater,
 * and run turns auto-delete off. So the job is freed only after the coroutine has left it and the
 * event loop runs again.
 */
#include "core/settings/KeychainSecretStore.h"

#include <QCoroSignal>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

// Starts the job once the caller is suspended, so that a job finishing at once cannot emit
// `finished` before anyone listens.
QCoro::Task<QKeychain::Error> run(QKeychain::Job *job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service)) {}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::read(QString name) {
    std::unique_ptr<QKeychain::ReadPasswordJob, JobDeleter> job(
        new QKeychain::ReadPasswordJob(m_service));
    job->setKey(name);
    // Only EntryNotFound is told apart; any other failure, a missing keyring included, reads as
    // unavailable.
    switch (co_await run(job.get())) {
    case QKeychain::NoError:
        co_return ReadResult{Status::ok, job->textData()};
    case QKeychain::EntryNotFound:
        co_return ReadResult{Status::notFound, {}};
    default:
        co_return ReadResult{Status::unavailable, {}};
    }
}

QCoro::Task<SecretStore::Status> KeychainSecretStore::write(QString name, QString secret) {
    std::unique_ptr<QKeychain::WritePasswordJob, JobDeleter> job(
        new QKeychain::WritePasswordJob(m_service));
    job->setKey(name);
    job->setTextData(secret);
    const auto error = co_await run(job.get());
    co_return error == QKeychain::NoError ? Status::ok : Status::unavailable;
}

QCoro::Task<SecretStore::Status> KeychainSecretStore::remove(QString name) {
    std::unique_ptr<QKeychain::DeletePasswordJob, JobDeleter> job(
        new QKeychain::DeletePasswordJob(m_service));
    job->setKey(name);
    const auto error = co_await run(job.get());
    // An entry that was never there counts as removed.
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound
        ? Status::ok
        : Status::unavailable;
}
