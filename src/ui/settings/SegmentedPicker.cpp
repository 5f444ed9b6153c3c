#include "ui/settings/SegmentedPicker.h"

#include "ui/kit/FocusMark.h"
#include "ui/kit/NamedColor.h"
#include "ui/settings/SettingsForm.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

namespace {

// The style draws no focus frame on a tool button: the segment the keyboard is on gets the app's
// focus mark. A label such as "1792 x 1024" reads left to right in any layout: a right-to-left
// one would set the numbers about the "x" the other way round. Only the segments' order follows
// the layout.
class SegmentButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override {
        if (!isChecked()) {
            // QToolButton's own paint, its text laid out left to right.
            QStylePainter painter(this);
            painter.setLayoutDirection(Qt::LeftToRight);
            QStyleOptionToolButton option;
            initStyleOption(&option);
            painter.drawComplexControl(QStyle::CC_ToolButton, option);
            FocusMark::paint(painter, *this, 3);
            return;
        }
        // The chosen segment is drawn here, flat in its own colours: a style shades a button
        // from its colour (lighter, paler, a gradient), and the text would no longer read on
        // what it drew. Its mark is in the text colour.
        QPainter painter(this);
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = palette().color(QPalette::Button);
        const QColor text = palette().color(QPalette::ButtonText);
        painter.setPen(fill.darker(115));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter.setPen(text);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, this->text());
        FocusMark::paint(painter, *this, 3, text);
    }
};

// Text on the chosen segment reaches the contrast the accessibility guidelines ask of body text.
constexpr qreal chosenTextContrast = 4.5;

} // namespace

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
        auto *button = new SegmentButton(this);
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
    connect(m_group, &QButtonGroup::idToggled, this, [this] {
        paintSegments();
        placeTabStop();
    });
    paintSegments();
    placeTabStop();
}

void SegmentedPicker::placeTabStop() {
    // The picker is one stop of the Tab chain, entered on the chosen segment (on the first while
    // none is); the arrows go on from there to the neighbours and pick them. Qt moves the stop to
    // whichever segment takes the focus, but until one has, every segment would be a stop and
    // Tab would land on the first.
    QAbstractButton *stop = m_group->checkedButton();
    const QList<QAbstractButton *> buttons = m_group->buttons();
    if (!stop && !buttons.isEmpty())
        stop = buttons.first();
    for (QAbstractButton *button : buttons)
        button->setFocusPolicy(button == stop ? Qt::TabFocus : Qt::NoFocus);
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
            const QColor text = base.color(QPalette::HighlightedText);
            segment.setColor(QPalette::Button,
                             NamedColor::readableFill(base.color(QPalette::Highlight), text,
                                                      chosenTextContrast));
            segment.setColor(QPalette::ButtonText, text);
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
