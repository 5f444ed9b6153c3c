#include "ui/fragments/FragmentPreviewModel.h"

#include "knowledge/FileType.h"

#include <algorithm>

FragmentPreviewModel::FragmentPreviewModel(int fontChange, QObject *parent)
    : QObject(parent)
    , m_fontChange(fontChange) {}

FragmentPreviewModel::Presentation
FragmentPreviewModel::presentation(const std::optional<QString> &name) {
    const QString extension = name ? name->split(u'.').last() : QString();
    const auto type = FileType::forExtension(extension);
    if (!type)
        return Presentation::plainText;
    if (type->conformsTo(FileType::commaSeparatedText()))
        return Presentation::table;
    if (FileTypes::supportedTextTypes().contains(*type))
        return Presentation::sourceText;
    return Presentation::plainText;
}

FragmentPreviewModel::Table FragmentPreviewModel::parseTable(const QString &content) {
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool pending = false; // something of the current record was read
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < content.size() && content.at(i + 1) == u'"') {
                field.append(u'"');
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field.append(c);
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
            pending = true;
        } else if (c == u',') {
            record.append(field);
            field.clear();
            pending = true;
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < content.size() && content.at(i + 1) == u'\n')
                ++i;
            record.append(field);
            records.append(record);
            record.clear();
            field.clear();
            pending = false;
        } else {
            field.append(c);
            pending = true;
        }
    }
    if (pending || records.isEmpty()) {
        record.append(field);
        records.append(record);
    }
    Table table;
    table.header = records.takeFirst();
    table.rows = records;
    return table;
}

void FragmentPreviewModel::larger() {
    setFontChange(std::min(m_fontChange + 1, maxFontChange));
}

void FragmentPreviewModel::smaller() {
    setFontChange(std::max(m_fontChange - 1, -maxFontChange));
}

void FragmentPreviewModel::tableAppeared() {
    setFontChange(tableFontChange);
}

void FragmentPreviewModel::setFontChange(int change) {
    if (change == m_fontChange)
        return;
    m_fontChange = change;
    emit fontChangeChanged();
}
