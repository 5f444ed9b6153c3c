#pragma once

#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QLocale>
#include <QStyledItemDelegate>

class ChatListModel;

// Paints the chat list's rows and section headers. A row: the title, wrapped onto as many lines as
// it needs (with a star before it for a favourite in the dated sections), then the date of the
// last change, a dot and the last prompt on up to three lines, on a rounded tint that is full, and
// ringed, for the selected chat. Under the pointer a row shows its delete and favourite buttons;
// clicks on them act alone, a click elsewhere selects. The keyboard's row shows them too while one
// of them has the keyboard, with the focus mark.
// A row's lines are laid out only when it is painted or layOut() asks for them: until then its
// size is an estimate from its texts' lengths, so a list places thousands of rows, long titles or
// not, for the cost of the few it shows (ChatListRows lays those out before it paints them).
class ChatListRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int buttonSize = 24;

    // What of the keyboard's row has the keyboard: the row itself or one of its buttons, in the
    // order Tab reaches them.
    enum class KeyboardPart { row, deleteButton, favouriteButton };

    explicit ChatListRowDelegate(ChatListModel *model, QObject *parent = nullptr);

    // The rows' fonts are taken from `base` (the list's font, which follows the desktop's) at the
    // text styles' sizes; every row is measured again in them.
    void setFont(const QFont &base);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // The row's height once it has been laid out at this width, else an estimate.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Lays the row out at `width` as it is painted, unless it already is; its height, which
    // sizeHint() gives from now on while the row's texts and the width stay.
    int layOut(const QModelIndex &index, int width) const;
    // How many rows hold their laid-out lines: the rows painted last, a few screens at most.
    int rowsHoldingLines() const { return int(m_layouts.size()); }
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // A chat row's tooltip: its whole title.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    static QString toolTip(const QModelIndex &index);

    KeyboardPart keyboardPart() const { return m_keyboardPart; }
    // Drawn on the list's current row while the list has the focus.
    void setKeyboardPart(KeyboardPart part) { m_keyboardPart = part; }

    // Where a row's hover buttons lie, for the row's rectangle: at its trailing edge.
    static QRect deleteButtonRect(const QRect &row,
                                  Qt::LayoutDirection direction = Qt::LeftToRight);
    static QRect favouriteButtonRect(const QRect &row,
                                     Qt::LayoutDirection direction = Qt::LeftToRight);
    // The ring around the selected row (solid) and the keyboard's current row (dotted).
    static QColor selectionColor();
    // The date line's date: the abbreviated date alone, in local time; empty without a date.
    static QString dateText(const QDateTime &lastEdit);
    // The locale's abbreviated date pattern, month by its short name.
    static QString abbreviatedDateFormat(const QLocale &locale);

private:
    // Where a chat row's texts go, left to right from the row's leading edge, and its lines.
    struct RowLayout {
        QStringList title;
        QList<qreal> titleWidths;
        QRect titleColumn;
        bool star = false;
        QString date;
        QRect dateRect;
        QRect dot;
        QStringList prompt;
        QList<qreal> promptWidths;
        QRect promptColumn;
        int height = 0;
    };
    // What a row's layout is made from.
    struct RowInputs {
        QString title;
        QString prompt;
        QDateTime lastEdit;
        bool star = false;
        int width = 0;
        bool operator==(const RowInputs &) const = default;
    };
    struct CachedLayout {
        RowInputs inputs;
        RowLayout layout;
    };
    struct CachedHeight {
        RowInputs inputs;
        int height = 0;
    };
    // What the rows are drawn with, taken when the font changes.
    struct Fonts {
        QFont header;
        QFont title;
        QFont date;
        int titleLine = 0;
        int dateLine = 0;
        int averageCharWidth = 0;
        int typicalDateWidth = 0;
    };
    // Rows whose lines are kept: several screens of the smallest rows.
    static constexpr int maxKeptLayouts = 256;
    static RowInputs inputsOf(const QModelIndex &index, int width);
    static qint64 rowKey(const QModelIndex &index, bool star);
    // The layout of a row `width` wide whose top left corner is at (0, 0).
    const RowLayout &laidOut(const QModelIndex &index, int width) const;
    RowLayout layoutRow(const RowInputs &inputs) const;
    int estimatedHeight(qsizetype titleLength, qsizetype promptLength, bool star, int width) const;
    int rowHeight(int titleLines, int promptLines) const;

    ChatListModel *m_model;
    Fonts m_fonts;
    // The lines of the rows laid out last, and the height of every row laid out, by rowKey(); a
    // height is a few bytes (the texts are the model's own, shared), the lines are not.
    mutable QHash<qint64, CachedLayout> m_layouts;
    mutable QHash<qint64, CachedHeight> m_heights;
    KeyboardPart m_keyboardPart = KeyboardPart::row;
};
