#pragma once

#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

// A segmented tab row whose highlight slides from tab to tab. The selection is any QVariant;
// tabs are told apart by their position. The bound value is read when the picker is shown; from
// then on only clicks change the selection, and every change is reported.
class NTabPicker final : public QWidget {
    Q_OBJECT
public:
    struct Label {
        QVariant selectionValue;
        QString label;
    };

    NTabPicker(const QVariant &selectionValue, const QList<Label> &labels,
               QWidget *parent = nullptr);

    // The value the caller holds (the binding); read again at the next showing.
    void setSelectionValue(const QVariant &value) { m_bound = value; }
    QVariant selectionValue() const { return m_bound; }
    // The tab highlighted now, or -1.
    int selectedIndex() const;
    QRect tabRect(int index) const;

    QSize sizeHint() const override;

signals:
    void selectionValueChanged(const QVariant &value);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void select(const std::optional<QVariant> &value, bool animated);

    QList<Label> m_labels;
    QVariant m_bound;
    std::optional<QVariant> m_selection;
    QRectF m_highlight;
    QVariantAnimation m_slide;
};
