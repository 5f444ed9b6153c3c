#pragma once

#include <QObject>
#include <QString>

// One Boolean of the application's user defaults, shared by every view that reads it: a change
// made by one view is seen by all of them and survives restarts.
class UserDefaultsFlag final : public QObject {
    Q_OBJECT
public:
    // The flag stored under `key`; one instance per key for the whole application.
    static UserDefaultsFlag &named(const QString &key);

    bool value() const;
    void setValue(bool value);

signals:
    void changed(bool value);

private:
    explicit UserDefaultsFlag(const QString &key);
    QString m_key;
};
