#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

// Images in a grid of one column per full 150 points of width, 6 points apart; each image fills
// its cell's width with its proportions kept, with rounded corners. A row is as tall as its
// tallest image. Below 150 points there is no column and nothing is shown.
class ImagesGridView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 6;

    explicit ImagesGridView(QWidget *parent = nullptr);

    void setImages(const QList<QImage> &images);
    const QList<QImage> &images() const { return m_images; }

    int columns() const;
    // Where each image is drawn at the current width.
    QList<QRect> cellRects(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

signals:
    void imagePressed(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<QImage> m_images;
};
