#pragma once

#include "core/settings/SecretStore.h"

// The desktop keyring (Secret Service, KWallet) through QtKeychain. Never falls back to a file:
// when no keyring answers, every operation reports `unavailable`.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Tavrin"));

    QCoro::Task<ReadResult> read(QString name) override;
    QCoro::Task<Status> write(QString name, QString secret) override;
    QCoro::Task<Status> remove(QString name) override;

private:
    QString m_service;
};
