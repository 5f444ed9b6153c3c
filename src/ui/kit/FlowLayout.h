#pragma once

#include <QLayout>

// Items side by side, left to right (right to left in a right-to-left layout), each centred on
// its line, going on to a new line where the next one no longer fits. An item alone on a line
// that is too narrow for it gets the line's width, down to its own minimum, so a label that can
// give way (ElidedLabel) is cut short there. The height follows the width: a narrower row takes
// more lines.
class FlowLayout final : public QLayout {
public:
    // A spacing below 0 takes the style's spacing between widgets.
    explicit FlowLayout(QWidget *parent = nullptr, int horizontalSpacing = -1,
                        int verticalSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    // A layout laid out as one item.
    void addLayout(QLayout *layout);
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int gap(Qt::Orientation orientation) const;
    // Lays the items out in `rect` (only measuring unless `apply`); returns the height taken.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};
