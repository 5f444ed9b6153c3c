#pragma once

// Shared by the settings tests: a settings file of their own and a way to see what the code
// prints.

#include "core/settings/AppSettings.h"
#include "core/settings/MemorySecretStore.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

// A settings file in a temporary folder, handed to AppSettings instances made for one test.
class SettingsFixture {
public:
    SettingsFixture()
        : m_path(m_dir.filePath(QStringLiteral("settings.conf"))) {}

    QString path() const { return m_path; }

    // A store over the file; several stores over one file see each other's writes.
    std::unique_ptr<QSettings> newStore() const {
        return std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    }

    // Another view of the same file, to look at and plant stored data.
    QSettings &raw() {
        if (!m_raw)
            m_raw = newStore();
        return *m_raw;
    }

    // An AppSettings over the file; `secrets` stays owned by the fixture when given.
    std::unique_ptr<AppSettings> newSettings(MemorySecretStore *secrets = nullptr) {
        std::unique_ptr<SecretStore> store;
        if (secrets)
            store = std::make_unique<Forwarding>(secrets);
        else
            store = std::make_unique<MemorySecretStore>();
        return std::make_unique<AppSettings>(newStore(), std::move(store));
    }

private:
    // Lets a test keep the fake keyring across several AppSettings instances.
    class Forwarding final : public SecretStore {
    public:
        explicit Forwarding(SecretStore *target)
            : m_target(target) {}
        QCoro::Task<ReadResult> read(QString name) override { return m_target->read(name); }
        QCoro::Task<Status> write(QString name, QString secret) override {
            return m_target->write(name, secret);
        }
        QCoro::Task<Status> remove(QString name) override { return m_target->remove(name); }

    private:
        SecretStore *m_target;
    };

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<QSettings> m_raw;
};

// Captures everything written to standard output and standard error (file descriptors 1 and
// 2, so C stdio, iostreams and Qt's message handler alike) while it lives.
class OutputCapture {
public:
    OutputCapture() {
        m_file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = ::dup(1);
        m_savedErr = ::dup(2);
        ::dup2(m_file.handle(), 1);
        ::dup2(m_file.handle(), 2);
    }
    ~OutputCapture() { restore(); }

    // Stops capturing and returns what was written.
    QString finish() {
        restore();
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore() {
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, 1);
        ::dup2(m_savedErr, 2);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }

    QTemporaryFile m_file;
    int m_savedOut = -1;
    int m_savedErr = -1;
};
