#pragma once

#include <QCoroTask>
#include <QString>

// Where the provider keys are kept: the desktop keyring in the application, memory in tests.
// Every operation is asynchronous; a keyring that cannot be reached answers `unavailable`.
class SecretStore {
public:
    enum class Status { ok, notFound, unavailable };

    struct ReadResult {
        Status status = Status::notFound;
        QString secret;
    };

    virtual ~SecretStore() = default;

    virtual QCoro::Task<ReadResult> read(QString name) = 0;
    virtual QCoro::Task<Status> write(QString name, QString secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual QCoro::Task<Status> remove(QString name) = 0;
};
