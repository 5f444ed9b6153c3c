/*
 * Keeps secrets in a hash in memory behind the asynchronous SecretStore interface; while made
 * unavailable, every call answers `unavailable` and leaves the stored entries untouched, so they
 * come back once it is made available again.
 */
#include "core/settings/MemorySecretStore.h"

QCoro::Task<SecretStore::ReadResult> MemorySecretStore::read(QString name) {
    if (!m_available)
        co_return ReadResult{Status::unavailable, {}};
    const auto found = m_secrets.constFind(name);
    if (found == m_secrets.cend())
        co_return ReadResult{Status::notFound, {}};
    co_return ReadResult{Status::ok, *found};
}

QCoro::Task<SecretStore::Status> MemorySecretStore::write(QString name, QString secret) {
    if (!m_available)
        co_return Status::unavailable;
    // Replaces any secret already kept under the name.
    m_secrets.insert(name, secret);
    co_return Status::ok;
}

QCoro::Task<SecretStore::Status> MemorySecretStore::remove(QString name) {
    if (!m_available)
        co_return Status::unavailable;
    // A name with no entry is no error and still answers ok.
    m_secrets.remove(name);
    co_return Status::ok;
}
