#pragma once

#include <QDateTime>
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
class ChatListRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int buttonSize = 24;

    // What of the keyboard's row has the keyboard: the row itself or one of its buttons, in the
    // order Tab reaches them.
    enum class KeyboardPart { row, deleteButton, favouriteButton };

    explicit ChatListRowDelegate(ChatListModel *model, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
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
        QRect titleColumn;
        bool star = false;
        QString date;
        QRect dateRect;
        QRect dot;
        QStringList prompt;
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
    static constexpr int maxKeptLayouts = 50'000;
    // The layout of a row `width` wide whose top left corner is at (0, 0).
    const RowLayout &laidOut(const QModelIndex &index, int width) const;
    static RowLayout layoutRow(const RowInputs &inputs);

    ChatListModel *m_model;
    mutable QHash<qint64, CachedLayout> m_layouts; // by chat
    KeyboardPart m_keyboardPart = KeyboardPart::row;
};
