/*
 * Converts token limits between numbers and field text. toValue checks every character itself, so
 * only an optional sign followed by ASCII digits ever reaches toLongLong.
 */
#include "ui/settings/LimitText.h"

QString LimitText::fromValue(qint64 value) {
    return value == 0 ? QString() : QString::number(value);
}

qint64 LimitText::toValue(const QString &text) {
    qsizetype start = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        start = 1;
    // An empty text or a lone sign reads as 0.
    if (start == text.size())
        return 0;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return 0;
    bool ok = false;
    // QString::toLongLong takes a leading "+" and rejects values outside the range.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString LimitText::prompt(qint64 limit) {
    return QStringLiteral("Unlimited (") + QString::number(limit) + QLatin1Char(')');
}
