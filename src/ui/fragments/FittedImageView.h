#pragma once

#include <QImage>
#include <QWidget>

// An image drawn at the width it is given, never wider than its own, with its proportions kept
// and rounded corners; it asks for no width of its own, so it never widens what holds it.
class FittedImageView final : public QWidget {
    Q_OBJECT
public:
    explicit FittedImageView(const QImage &image, int cornerRadius, QWidget *parent = nullptr);

    const QImage &image() const { return m_image; }
    // The size the image is drawn at within `width`.
    QSize fittedSize(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return fittedSize(width).height(); }
    QSize sizeHint() const override { return m_image.size(); }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    int m_cornerRadius;
};
