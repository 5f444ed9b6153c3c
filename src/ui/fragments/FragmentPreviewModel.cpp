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
    // The text types come first: a .csv file is one of them and shows its source as written,
    // doubled quotes and all, not as the fields a reader would make of it.
    if (FileTypes::supportedTextTypes().contains(*type))
        return Presentation::sourceText;
    if (type->conformsTo(FileType::commaSeparatedText()))
        return Presentation::table;
    return Presentation::plainText;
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
