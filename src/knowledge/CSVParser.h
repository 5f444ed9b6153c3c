#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Splits comma-separated text into a header row and data rows for the preview of a generated
// file. Plain and forgiving: quotation marks only switch quoting on and off (there is no
// escaping), and a carriage return with its line feed stays inside the field it ends.
class CSVParser final {
public:
    struct Table {
        QStringList header;
        QList<QStringList> rows;

        bool operator==(const Table &) const = default;
    };

    // Never fails: any text gives at least a header of one field.
    static Table parse(const QString &text);
};
