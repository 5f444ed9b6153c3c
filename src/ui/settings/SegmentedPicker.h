#pragma once

#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QLabel;

// A titled row of exclusive segments, each showing a label and standing for a value.
class SegmentedPicker final : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(const QString &title, const QList<QPair<QString, QString>> &segments,
                    QWidget *parent = nullptr);

    QString value() const;
    // Selects the segment of `value`, or none; emits nothing.
    void setValue(const QString &value);
    QStringList labels() const;

signals:
    void picked(const QString &value);

protected:
    void changeEvent(QEvent *event) override;

private:
    // The chosen segment in the highlight colours: the style's own checked look barely differs
    // from an unchecked button in a dark palette. The fill is deepened where the highlighted
    // text would not read on the palette's own highlight.
    void paintSegments();
    void placeTabStop();

    QButtonGroup *m_group;
    QList<QString> m_values;
};
