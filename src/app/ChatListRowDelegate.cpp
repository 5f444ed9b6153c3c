#include "app/ChatListRowDelegate.h"

#include "app/ChatListModel.h"
#include "app/WrappedLines.h"
#include "core/util/OneLineTitle.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int insetH = 4;
constexpr int insetV = 2;
constexpr int padding = 8;
constexpr int lineSpacing = 2;
constexpr int headerHeight = 40;
constexpr int glyph = 14;
// The title wraps onto as many lines as it needs; only a title far longer than any a model or a
// person writes is cut, so that its row stays shorter than the list. The last prompt is a
// reminder of the chat and may be megabytes: a few lines of it.
constexpr int titleLines = 20;
constexpr int promptLines = 3;
// The whole title in the row's tooltip, up to this length.
constexpr int toolTipLength = 4000;

bool isHeader(const QModelIndex &index) {
    return index.data(ChatListModel::RowKindRole).toInt() == int(ChatListModel::RowKind::header);
}

QRect background(const QRect &row) {
    return row.adjusted(insetH, insetV, -insetH, -insetV);
}

// One laid-out line of text, `width` wide (it fits the line it was laid out for): drawn in the
// text's own direction (a left-to-right text in a right-to-left row still ends at the right, as
// the window's title does), at the row's leading edge, centred on the line's height. Drawn from
// where it starts, the line is not laid out again.
void drawLine(QPainter *p, const QRect &line, Qt::LayoutDirection row, const QString &text,
              qreal width, const QFontMetricsF &metrics) {
    const qreal left = row == Qt::RightToLeft ? line.right() + 1 - width : line.left();
    const qreal baseline = line.top() + (line.height() - metrics.height()) / 2 + metrics.ascent();
    const Qt::LayoutDirection painter = p->layoutDirection();
    p->setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    p->drawText(QPointF(left, baseline), text);
    p->setLayoutDirection(painter);
}

// Rich text wraps only where a line may break: a word wider than the screen (a pasted link, one
// long run of letters) would stay one line, cut at both edges. Such a word gets a zero-width space
// every few characters, an invisible place to break.
QString breakableWords(const QString &text) {
    constexpr int longestRun = 24; // characters as the user sees them
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString result;
    result.reserve(text.size() + text.size() / longestRun);
    qsizetype start = 0;
    int run = 0;
    for (qsizetype end = characters.toNextBoundary(); end >= 0; end = characters.toNextBoundary()) {
        result += QStringView(text).mid(start, end - start);
        start = end;
        breaks.setPosition(end);
        if (breaks.isAtBoundary()) {
            run = 0;
        } else if (++run == longestRun) {
            result += QChar(0x200B);
            run = 0;
        }
    }
    return result;
}

// The length of a row's text, from the model's role for it where it has one.
qsizetype lengthOf(const QModelIndex &index, int lengthRole, int textRole) {
    const QVariant length = index.data(lengthRole);
    return length.isValid() ? length.toLongLong() : index.data(textRole).toString().size();
}

// The row's width as a list lays it out: sizes are asked for without a rectangle.
int rowWidth(const QStyleOptionViewItem &option) {
    if (option.rect.width() > 0)
        return option.rect.width();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        return view->viewport()->width();
    return 300;
}

} // namespace

ChatListRowDelegate::ChatListRowDelegate(ChatListModel *model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model) {
    setFont(Typography::font(TextStyle::body));
}

void ChatListRowDelegate::setFont(const QFont &base) {
    const auto styled = [&base](TextStyle style, QFont::Weight weight) {
        QFont font = base;
        font.setPixelSize(Typography::pixelSize(style));
        font.setWeight(weight);
        return font;
    };
    m_fonts.header = styled(TextStyle::title2, QFont::Bold);
    m_fonts.title = styled(TextStyle::body, QFont::Normal);
    m_fonts.date = styled(TextStyle::caption, QFont::Normal);
    // Lines and heights measured in the old fonts would place the rows wrongly.
    m_layouts.clear();
    m_heights.clear();
    const QFontMetrics titleMetrics(m_fonts.title);
    const QFontMetrics dateMetrics(m_fonts.date);
    m_fonts.titleLine = titleMetrics.height();
    m_fonts.dateLine = dateMetrics.height();
    m_fonts.averageCharWidth = titleMetrics.averageCharWidth();
    m_fonts.typicalDateWidth =
        dateMetrics.horizontalAdvance(dateText(QDateTime(QDate(2025, 12, 28), QTime(12, 0))));
}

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

ChatListRowDelegate::RowInputs ChatListRowDelegate::inputsOf(const QModelIndex &index, int width) {
    return {index.data(ChatListModel::TitleRole).toString(),
            index.data(ChatListModel::LastUserMessageRole).toString(),
            index.data(ChatListModel::LastEditRole).toDateTime(),
            index.data(ChatListModel::ShowInlineStarRole).toBool() &&
                index.data(ChatListModel::IsFavouriteRole).toBool(),
            width};
}

qint64 ChatListRowDelegate::rowKey(const QModelIndex &index, bool star) {
    // A favourite's row is laid out with its star in All and without it in Favourites: both are
    // kept, so a switch of views finds the rows it shows laid out.
    return 2 * index.data(ChatListModel::ChatIdRole).toLongLong() + (star ? 1 : 0);
}

const ChatListRowDelegate::RowLayout &ChatListRowDelegate::laidOut(const QModelIndex &index,
                                                                   int width) const {
    // A list paints a row again and again: a row keeps its layout while what it shows and its
    // width stay.
    RowInputs inputs = inputsOf(index, width);
    const qint64 key = rowKey(index, inputs.star);
    auto found = m_layouts.find(key);
    if (found != m_layouts.end() && found->inputs == inputs)
        return found->layout;
    if (m_layouts.size() >= maxKeptLayouts)
        m_layouts.clear();
    CachedLayout &cached = m_layouts[key];
    cached.layout = layoutRow(inputs);
    m_heights.insert(key, {inputs, cached.layout.height});
    cached.inputs = std::move(inputs);
    return cached.layout;
}

int ChatListRowDelegate::layOut(const QModelIndex &index, int width) const {
    if (isHeader(index))
        return headerHeight;
    return laidOut(index, width).height;
}

int ChatListRowDelegate::rowHeight(int titleLines, int promptLines) const {
    const int promptLine = std::max(m_fonts.dateLine, m_fonts.titleLine);
    return 2 * (insetV + padding) + m_fonts.titleLine * std::max(1, titleLines) + lineSpacing +
           promptLine * std::max(1, promptLines);
}

int ChatListRowDelegate::estimatedHeight(qsizetype titleLength, qsizetype promptLength, bool star,
                                         int width) const {
    // The same columns as layoutRow(), with a date of the usual width.
    const QRect row(0, 0, width, 0);
    const QRect content = background(row).adjusted(padding, padding, -padding, -padding);
    const int right = deleteButtonRect(row, Qt::LeftToRight).left() - 4;
    const int titleLeft = content.left() + (star ? glyph + 6 : 0);
    const int promptLeft = content.left() + m_fonts.typicalDateWidth + 6 + 2 + 6;
    return rowHeight(WrappedLines::estimate(titleLength, m_fonts.averageCharWidth,
                                            right - titleLeft, titleLines),
                     WrappedLines::estimate(promptLength, m_fonts.averageCharWidth,
                                            right - promptLeft, promptLines));
}

ChatListRowDelegate::RowLayout ChatListRowDelegate::layoutRow(const RowInputs &inputs) const {
    const QRect row(0, 0, inputs.width, 0);
    RowLayout laid;
    const QFontMetrics dateMetrics(m_fonts.date);
    // Room is kept for the hover buttons whether they show or not, so a row under the pointer
    // keeps its lines and its height.
    const QRect content = background(row).adjusted(padding, padding, -padding, -padding);
    const int right = deleteButtonRect(row, Qt::LeftToRight).left() - 4;

    laid.star = inputs.star;
    int titleLeft = content.left();
    if (laid.star)
        titleLeft += glyph + 6;
    // As plain text, on lines of its own making: the line breaks a model wrote read as spaces,
    // and the direction controls it may have written are left out.
    WrappedLines title = WrappedLines::of(OneLineTitle::shown(inputs.title), m_fonts.title,
                                          right - titleLeft, titleLines);
    laid.title = std::move(title.lines);
    laid.titleWidths = std::move(title.widths);
    const int titleHeight = m_fonts.titleLine * std::max<int>(1, int(laid.title.size()));
    laid.titleColumn = QRect(titleLeft, content.top(), std::max(0, right - titleLeft), titleHeight);

    // The date line: the date, a small square dot, the last prompt, which may take a few lines.
    const int dateTop = laid.titleColumn.bottom() + 1 + lineSpacing;
    const int lineHeight = std::max(m_fonts.dateLine, m_fonts.titleLine);
    laid.date = dateText(inputs.lastEdit);
    const int dateWidth =
        std::min(dateMetrics.horizontalAdvance(laid.date), std::max(0, right - content.left()));
    laid.dateRect = QRect(content.left(), dateTop, dateWidth, lineHeight);
    const int dotLeft = content.left() + dateWidth + 6;
    laid.dot = QRect(dotLeft, laid.dateRect.center().y() - 1, 2, 2);
    const int promptLeft = dotLeft + 2 + 6;
    WrappedLines prompt = WrappedLines::of(inputs.prompt.simplified(), m_fonts.title,
                                           right - promptLeft, promptLines);
    laid.prompt = std::move(prompt.lines);
    laid.promptWidths = std::move(prompt.widths);
    laid.promptColumn = QRect(promptLeft, dateTop, std::max(0, right - promptLeft),
                              lineHeight * std::max<int>(1, int(laid.prompt.size())));
    laid.height = rowHeight(int(laid.title.size()), int(laid.prompt.size()));
    return laid;
}

QSize ChatListRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
    if (isHeader(index))
        return {0, headerHeight};
    // A list asks every row's size each time it places its rows: a row never laid out is only
    // guessed at, from the lengths of its texts, which are read without their text.
    const int width = rowWidth(option);
    const bool star = index.data(ChatListModel::ShowInlineStarRole).toBool() &&
                      index.data(ChatListModel::IsFavouriteRole).toBool();
    const auto found = m_heights.constFind(rowKey(index, star));
    if (found != m_heights.cend() && found->inputs == inputsOf(index, width))
        return {0, found->height};
    return {0, estimatedHeight(
                   lengthOf(index, ChatListModel::TitleLengthRole, ChatListModel::TitleRole),
                   lengthOf(index, ChatListModel::LastUserMessageLengthRole,
                            ChatListModel::LastUserMessageRole),
                   star, width)};
}

QString ChatListRowDelegate::toolTip(const QModelIndex &index) {
    if (isHeader(index))
        return {};
    QString title = OneLineTitle::shown(index.data(ChatListModel::TitleRole).toString());
    if (title.size() > toolTipLength)
        title = title.left(toolTipLength) + QChar(0x2026);
    // As rich text the tooltip wraps at its own width; the title itself is escaped, so it shows
    // as written.
    return QStringLiteral("<p>%1</p>").arg(breakableWords(title).toHtmlEscaped());
}

bool ChatListRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                    const QStyleOptionViewItem &option, const QModelIndex &index) {
    if (event->type() != QEvent::ToolTip || !index.isValid() || isHeader(index))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QToolTip::showText(event->globalPos(), toolTip(index), view->viewport(), option.rect);
    return true;
}

void ChatListRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (isHeader(index)) {
        p->setFont(m_fonts.header);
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
    // Laid out at the row's width from its top left corner; painted where the row is.
    const RowLayout &laid = laidOut(index, option.rect.width());
    const QPoint at = option.rect.topLeft();
    const QFont &titleFont = m_fonts.title;
    const QFont &dateFont = m_fonts.date;
    const QFontMetrics titleMetrics(titleFont);
    // Each laid-out line on a line of its own.
    const QFontMetricsF lineMetrics(titleFont);
    const auto drawLines = [&](const QStringList &lines, const QList<qreal> &widths,
                               const QRect &column, int lineHeight) {
        for (int i = 0; i < lines.size(); ++i)
            drawLine(p,
                     visual(QRect(column.left(), column.top() + i * lineHeight, column.width(),
                                  lineHeight)
                                .translated(at)),
                     direction, lines[i], widths[i], lineMetrics);
    };

    // Title lines.
    const QColor text1 = NamedColor::color(QStringLiteral("Text 1"));
    if (laid.star) {
        const QRect firstLine(laid.titleColumn.left(), laid.titleColumn.top(), 0,
                              titleMetrics.height());
        const QRect star =
            QRect(firstLine.left() - glyph - 6, firstLine.center().y() - glyph / 2, glyph, glyph)
                .translated(at);
        p->drawPixmap(visual(star), SystemSymbol::pixmap(QStringLiteral("star.fill"), glyph, text1,
                                                         p->device()->devicePixelRatioF()));
    }
    p->setFont(titleFont);
    p->setPen(text1);
    drawLines(laid.title, laid.titleWidths, laid.titleColumn, titleMetrics.height());

    // Date line: date, a small square dot, the last prompt.
    const QColor text3 = NamedColor::color(QStringLiteral("Text 3"));
    p->setPen(text3);
    p->setFont(dateFont);
    p->drawText(visual(laid.dateRect.translated(at)), Qt::AlignLeft | Qt::AlignVCenter, laid.date);
    p->fillRect(visual(laid.dot.translated(at)), text3);
    p->setFont(titleFont);
    drawLines(laid.prompt, laid.promptWidths, laid.promptColumn, laid.dateRect.height());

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
