#pragma once

#include <QComboBox>

// A picker that asks for the room of its longest label and gives way in a narrow row: it may be
// squeezed to its minimum contents length, and its label is then cut short with "…", never
// clipped mid-letter.
class FittingComboBox final : public QComboBox {
    Q_OBJECT
public:
    explicit FittingComboBox(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // The label as the closed picker shows it at its present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString labelFor(const QString &text) const;
};
