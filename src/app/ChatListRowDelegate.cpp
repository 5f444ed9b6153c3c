#include "app/ChatListRowDelegate.h"

#include "app/ChatListModel.h"
#include "core/util/OneLineTitle.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"

#include <QEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int insetH = 4;
constexpr int insetV = 2;
constexpr int padding = 8;
constexpr int lineSpacing = 2;
constexpr int headerHeight = 40;
constexpr int glyph = 14;

bool isHeader(const QModelIndex &index) {
    return index.data(ChatListModel::RowKindRole).toInt() == int(ChatListModel::RowKind::header);
}

QRect background(const QRect &row) {
    return row.adjusted(insetH, insetV, -insetH, -insetV);
}

// One line of text, cut short with "…" at its own end: laid out in the text's direction (a
// left-to-right text in a right-to-left row still ends at the right, as the window's title
// does), and placed at the row's leading edge.
void drawCutText(QPainter *p, const QRect &rect, Qt::LayoutDirection row, const QString &text,
                 const QFontMetrics &metrics) {
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    const int edge = row == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    const int direction =
        shown.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    p->drawText(rect, Qt::AlignAbsolute | edge | Qt::AlignVCenter | direction, shown);
}

} // namespace

ChatListRowDelegate::ChatListRowDelegate(ChatListModel *model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model) {}

QString ChatListRowDelegate::dateText(const QDateTime &lastEdit) {
    if (!lastEdit.isValid())
        return {};
    // The day where the user is (stored dates are UTC), in the locale's abbreviated style.
    return QLocale().toString(lastEdit.toLocalTime().date(), abbreviatedDateFormat(QLocale()));
}

QString ChatListRowDelegate::abbreviatedDateFormat(const QLocale &locale) {
    // Qt has no medium date style: the locale's long date with the month's short name and
    // without the weekday ("MMM d, yyyy" in US English, "d. MMM yyyy" in German).
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("\\s*,?\\s*d{4}\\s*,?\\s*"));
    const QRegularExpressionMatch match = weekday.match(format);
    if (match.hasMatch()) {
        const bool inside = match.capturedStart() > 0 && match.capturedEnd() < format.size();
        format.replace(match.capturedStart(), match.capturedLength(),
                       inside ? QStringLiteral(" ") : QString());
    }
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    format = format.trimmed();
    if (!format.contains(u'M') || !format.contains(u'y'))
        return locale.dateFormat(QLocale::ShortFormat);
    return format;
}

QRect ChatListRowDelegate::favouriteButtonRect(const QRect &row, Qt::LayoutDirection direction) {
    const QRect bg = background(row);
    return QStyle::visualRect(direction, row,
                              QRect(bg.right() - padding - buttonSize,
                                    bg.center().y() - buttonSize / 2, buttonSize, buttonSize));
}

QRect ChatListRowDelegate::deleteButtonRect(const QRect &row, Qt::LayoutDirection direction) {
    const QRect favourite = favouriteButtonRect(row, Qt::LeftToRight);
    return QStyle::visualRect(direction, row, favourite.translated(-buttonSize, 0));
}

QSize ChatListRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    if (isHeader(index))
        return {0, headerHeight};
    const QFontMetrics title(Typography::font(TextStyle::body));
    const QFontMetrics date(Typography::font(TextStyle::caption));
    // The date line holds the date in caption size and the last prompt in the body font.
    return {0, 2 * insetV + 2 * padding + title.height() + lineSpacing +
                   std::max(date.height(), title.height())};
}

void ChatListRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (isHeader(index)) {
        QFont font = Typography::font(TextStyle::title2);
        font.setBold(true);
        p->setFont(font);
        p->setPen(NamedColor::color(QStringLiteral("Text 1")));
        p->drawText(option.rect.adjusted(insetH + 4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
        return;
    }
    const bool selected = index.data(ChatListModel::SelectedRole).toBool();
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    const bool buttonFocused = focused && m_keyboardPart != KeyboardPart::row;
    const bool buttonsShown = option.state.testFlag(QStyle::State_MouseOver) || buttonFocused;
    const QRect bg = background(option.rect);
    QPainterPath shape;
    shape.addRoundedRect(bg, 12, 12);
    p->fillPath(shape, NamedColor::color(QStringLiteral("v2b2"), selected ? 1.0 : 0.1));
    // The fill alone hardly differs from the list behind it: the selected chat also gets a ring
    // in the accent colour, and the row the keyboard is on a dotted one (unless one of its
    // buttons has the keyboard, which then carries the mark).
    p->setBrush(Qt::NoBrush);
    if (selected) {
        p->setPen(QPen(selectionColor(), 2, Qt::SolidLine));
        p->drawRoundedRect(QRectF(bg).adjusted(1, 1, -1, -1), 11, 11);
    }
    if (focused && !buttonFocused) {
        // On the selected row the dotted ring runs inside the solid one, so the keyboard shows
        // there too.
        const qreal inset = selected ? 4 : 1;
        p->setPen(QPen(selectionColor(), 2, Qt::DotLine));
        p->drawRoundedRect(QRectF(bg).adjusted(inset, inset, -inset, -inset), 12 - inset,
                           12 - inset);
    }

    // The parts are placed from the leading edge as if left to right, then each is mirrored
    // within the row for a right-to-left layout.
    const Qt::LayoutDirection direction = option.direction;
    const auto visual = [&](const QRect &logical) {
        return QStyle::visualRect(direction, option.rect, logical);
    };
    QRect content = bg.adjusted(padding, padding, -padding, -padding);
    if (buttonsShown)
        content.setRight(deleteButtonRect(option.rect, Qt::LeftToRight).left() - 4);
    const QFont titleFont = Typography::font(TextStyle::body);
    const QFont dateFont = Typography::font(TextStyle::caption);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics dateMetrics(dateFont);

    // Title line.
    const QColor text1 = NamedColor::color(QStringLiteral("Text 1"));
    QRect titleLine(content.left(), content.top(), content.width(), titleMetrics.height());
    if (index.data(ChatListModel::ShowInlineStarRole).toBool() &&
        index.data(ChatListModel::IsFavouriteRole).toBool()) {
        const QRect star(titleLine.left(), titleLine.center().y() - glyph / 2, glyph, glyph);
        p->drawPixmap(visual(star), SystemSymbol::pixmap(QStringLiteral("star.fill"), glyph, text1,
                                                         p->device()->devicePixelRatioF()));
        titleLine.setLeft(star.right() + 6);
    }
    p->setFont(titleFont);
    p->setPen(text1);
    // Drawn as plain text: titles come from the model or the user. On its one line, without
    // the direction controls a model may have written, so nothing of it is turned round.
    drawCutText(p, visual(titleLine), direction,
                OneLineTitle::shown(index.data(ChatListModel::TitleRole).toString()), titleMetrics);

    // Date line: date, a small square dot, the last prompt.
    const QColor text3 = NamedColor::color(QStringLiteral("Text 3"));
    QRect dateLine(content.left(), titleLine.bottom() + 1 + lineSpacing, content.width(),
                   std::max(dateMetrics.height(), titleMetrics.height()));
    p->setPen(text3);
    p->setFont(dateFont);
    const QString date = dateText(index.data(ChatListModel::LastEditRole).toDateTime());
    const int dateWidth = std::min(dateMetrics.horizontalAdvance(date), dateLine.width());
    p->drawText(visual(QRect(dateLine.left(), dateLine.top(), dateWidth, dateLine.height())),
                Qt::AlignLeft | Qt::AlignVCenter, date);
    int x = dateLine.left() + dateWidth + 6;
    p->fillRect(visual(QRect(x, dateLine.center().y() - 1, 2, 2)), text3);
    x += 2 + 6;
    const QFont &messageFont = titleFont;
    p->setFont(messageFont);
    const QString message = index.data(ChatListModel::LastUserMessageRole).toString().simplified();
    const QRect messageRect(x, dateLine.top(), std::max(0, dateLine.right() - x),
                            dateLine.height());
    drawCutText(p, visual(messageRect), direction, message, QFontMetrics(messageFont));

    if (buttonsShown) {
        const QColor icon = NamedColor::color(QStringLiteral("v2b5"));
        const qreal dpr = p->device()->devicePixelRatioF();
        const auto drawButton = [&](const QRect &rect, const QString &symbol) {
            const QRect glyphRect(rect.center().x() - glyph / 2, rect.center().y() - glyph / 2,
                                  glyph, glyph);
            p->drawPixmap(glyphRect, SystemSymbol::pixmap(symbol, glyph, icon, dpr));
        };
        drawButton(deleteButtonRect(option.rect, direction), QStringLiteral("trash.fill"));
        drawButton(favouriteButtonRect(option.rect, direction),
                   index.data(ChatListModel::IsFavouriteRole).toBool() ? QStringLiteral("star.fill")
                                                                       : QStringLiteral("star"));
        // The mark of a focused button, as the app's own buttons draw it.
        if (buttonFocused) {
            const QRect button = m_keyboardPart == KeyboardPart::deleteButton
                                     ? deleteButtonRect(option.rect, direction)
                                     : favouriteButtonRect(option.rect, direction);
            p->setPen(QPen(selectionColor(), 2, Qt::SolidLine));
            p->drawRoundedRect(QRectF(button).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
    p->restore();
}

QColor ChatListRowDelegate::selectionColor() {
    return NamedColor::color(QStringLiteral("v2a1"));
}

bool ChatListRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *,
                                      const QStyleOptionViewItem &option,
                                      const QModelIndex &index) {
    if (event->type() != QEvent::MouseButtonRelease || isHeader(index))
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint pos = mouse->position().toPoint();
    // A click leaves the keyboard on the row, not on a button it had reached before.
    m_keyboardPart = KeyboardPart::row;
    if (deleteButtonRect(option.rect, option.direction).contains(pos))
        m_model->deleteChat(index.row());
    else if (favouriteButtonRect(option.rect, option.direction).contains(pos))
        m_model->toggleFavourite(index.row());
    else
        m_model->select(index.row());
    return true;
}
