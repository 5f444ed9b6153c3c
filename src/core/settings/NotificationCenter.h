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
    // Posts once control is back in the event loop: a click that may delete its own button
    // (a message removed from the list) returns first.
    void postLater(const QString &name, const QVariant &object = {});

signals:
    void posted(const QString &name, const QVariant &object);
};
