#pragma once

#include <QVariantAnimation>
#include <QWidget>

// An indeterminate circular progress indicator: an arc that turns while the widget is shown.
class LoadingIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit LoadingIndicator(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {30, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation m_turn;
};
