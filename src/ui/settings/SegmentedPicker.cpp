#include "ui/settings/SegmentedPicker.h"

#include "ui/settings/SettingsForm.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

SegmentedPicker::SegmentedPicker(const QString &title,
                                 const QList<QPair<QString, QString>> &segments, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this)) {
    setObjectName(title);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SettingsForm::label(title, this));
    layout->addStretch();
    auto *segmentsLayout = new QHBoxLayout;
    segmentsLayout->setSpacing(0);
    for (const auto &[text, value] : segments) {
        auto *button = new QToolButton(this);
        button->setText(text);
        button->setCheckable(true);
        button->setAutoRaise(false);
        m_group->addButton(button, int(m_values.size()));
        m_values.append(value);
        segmentsLayout->addWidget(button);
    }
    layout->addLayout(segmentsLayout);
    connect(m_group, &QButtonGroup::idClicked, this,
            [this](int id) { emit picked(m_values.value(id)); });
    connect(m_group, &QButtonGroup::idToggled, this, [this] { paintSegments(); });
    paintSegments();
}

void SegmentedPicker::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Another appearance: the segments take the new palette's colours.
    if (event->type() == QEvent::PaletteChange)
        paintSegments();
}

void SegmentedPicker::paintSegments() {
    const QPalette base = palette();
    for (QAbstractButton *button : m_group->buttons()) {
        QPalette segment = base;
        if (button->isChecked()) {
            segment.setColor(QPalette::Button, base.color(QPalette::Highlight));
            segment.setColor(QPalette::ButtonText, base.color(QPalette::HighlightedText));
        }
        button->setPalette(segment);
    }
}

QString SegmentedPicker::value() const {
    const int id = m_group->checkedId();
    return id < 0 ? QString() : m_values.value(id);
}

void SegmentedPicker::setValue(const QString &value) {
    const int index = int(m_values.indexOf(value));
    if (index < 0) {
        m_group->setExclusive(false);
        for (QAbstractButton *button : m_group->buttons())
            button->setChecked(false);
        m_group->setExclusive(true);
        return;
    }
    m_group->button(index)->setChecked(true);
}

QStringList SegmentedPicker::labels() const {
    QStringList result;
    for (QAbstractButton *button : m_group->buttons())
        result.append(button->text());
    return result;
}
