#pragma once

#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

// A segmented tab row whose highlight slides from tab to tab. The selection is any QVariant;
// tabs are told apart by their position. The bound value is read when the picker is shown (and
// followed at once when the holder sets it while shown); only the user's changes are reported,
// so a showing never writes a value back over what the holder keeps.
class NTabPicker final : public QWidget {
    Q_OBJECT
public:
    struct Label {
        QVariant selectionValue;
        QString label;
    };

    NTabPicker(const QVariant &selectionValue, const QList<Label> &labels,
               QWidget *parent = nullptr);

    // The value the caller holds (the binding); while shown the highlight follows it, unreported.
    void setSelectionValue(const QVariant &value);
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
    void select(const std::optional<QVariant> &value, bool animated, bool byUser);

    QList<Label> m_labels;
    QVariant m_bound;
    std::optional<QVariant> m_selection;
    QRectF m_highlight;
    QVariantAnimation m_slide;
};
