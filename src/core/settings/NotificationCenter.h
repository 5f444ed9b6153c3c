#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Named notifications posted by one part of the application and observed by others that do
// not know each other (the settings tell the shell that the quick-chat shortcut changed).
class NotificationCenter final : public QObject {
    Q_OBJECT

public:
    static NotificationCenter &defaultCenter();

    void post(const QString &name, const QVariant &object = {});

signals:
    void posted(const QString &name, const QVariant &object);
};
