#pragma once

#include "core/settings/SecretStore.h"

#include <QHash>

// Keys in memory: for tests, and for runs that must not touch the user's keyring. Can play a
// keyring that cannot be reached.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<ReadResult> read(QString name) override;
    QCoro::Task<Status> write(QString name, QString secret) override;
    QCoro::Task<Status> remove(QString name) override;

    void setAvailable(bool available) { m_available = available; }
    bool contains(const QString &name) const { return m_secrets.contains(name); }
    QString secret(const QString &name) const { return m_secrets.value(name); }

private:
    QHash<QString, QString> m_secrets;
    bool m_available = true;
};
