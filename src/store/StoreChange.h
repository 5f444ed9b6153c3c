#pragma once

#include <QObject>

// What a committed store operation changed, so that lists of chats refresh without polling.
struct StoreChange {
    Q_GADGET
public:
    enum class Kind { Inserted, Updated, Deleted };
    Q_ENUM(Kind)

    qint64 chatId = 0;
    Kind kind = Kind::Updated;
    bool operator==(const StoreChange &) const = default;
};
