#pragma once

#include <QLabel>

// One line of plain text that gives way in a narrow row: cut short with "…" where its room is
// smaller than the text, the whole text in its tooltip and accessible name. It asks for the room
// of the whole text and needs no more than the "…".
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString fullText() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QSize sizeFor(int textWidth) const;

    QString m_text;
};
