#pragma once

#include <QString>
#include <QStringList>

// A title as long as a paste into the rename field makes it: `length` characters of words in
// several scripts, right-to-left ones among them, the same for the same `seed`.
inline QString longTitle(int length, int seed = 0) {
    static const QStringList words = {
        QStringLiteral("lake"),   QStringLiteral("walk"),    QStringLiteral("boardwalk"),
        QStringLiteral("marsh"),  QStringLiteral("dusk"),    QStringLiteral("سلام"),
        QStringLiteral("مرحبا"),  QStringLiteral("بالعالم"), QStringLiteral("שלום"),
        QStringLiteral("עולם"),   QStringLiteral("東京"),    QStringLiteral("の"),
        QStringLiteral("天気"),   QStringLiteral("Привет"),  QStringLiteral("мир"),
        QStringLiteral("Köln"),   QStringLiteral("naïve"),   QStringLiteral("Straße"),
        QStringLiteral("x86_64"), QStringLiteral("(2024)")};
    QString title;
    for (int word = seed % 1009; title.size() < length; word = (word * 7 + 3) % 1009)
        title += words[word % words.size()] + u' ';
    return title.left(length);
}
