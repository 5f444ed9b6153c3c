/*
 * Small shared containers. SheetWrapper paints a fill behind its content. ControlWithFootnote
 * stacks a control over an optional footnote in a smaller style. VisualEffectView paints a
 * translucent window-coloured fill that depends on its material and blending mode. blurBackground
 * stacks content over one of these in a single grid cell. applyTitleStyle1 sets a heading label's
 * font, alignment and size policy.
 */
#include "ui/kit/Containers.h"

#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

SheetWrapper::SheetWrapper(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The content fills the wrapper with no margins, and the layout becomes its parent.
    layout->addWidget(content);
}

void SheetWrapper::paintEvent(QPaintEvent *) {
    QPainter(this).fillRect(rect(), NamedColor::color(QStringLiteral("v2b1")));
}

ControlWithFootnote::ControlWithFootnote(QWidget *content, QWidget *footnoteContent,
                                         QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(content);
    // With a null footnote only the control is shown.
    if (footnoteContent) {
        footnoteContent->setFont(Typography::font(TextStyle::footnote));
        FollowedColor::secondary(footnoteContent, {QPalette::WindowText, QPalette::Text});
        layout->addWidget(footnoteContent);
    }
}

VisualEffectView::VisualEffectView(Material material, BlendingMode blendingMode, QWidget *parent)
    : QWidget(parent)
    , m_material(material)
    , m_blendingMode(blendingMode) {}

void VisualEffectView::paintEvent(QPaintEvent *) {
    QColor c = palette().color(QPalette::Window);
    // Alpha 0.92 behind the window and 0.85 within it; only hudWindow is darkened further, by
    // darker(110), while the other materials look alike.
    c.setAlphaF(m_blendingMode == BlendingMode::behindWindow ? 0.92f : 0.85f);
    if (m_material == Material::hudWindow)
        c = c.darker(110);
    QPainter(this).fillRect(rect(), c);
}

QWidget *blurBackground(QWidget *content, VisualEffectView::Material material,
                        VisualEffectView::BlendingMode blendingMode, QWidget *parent) {
    auto *host = new QWidget(parent);
    auto *layout = new QGridLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both widgets share cell 0, 0 and overlap.
    layout->addWidget(new VisualEffectView(material, blendingMode, host), 0, 0);
    layout->addWidget(content, 0, 0);
    // The effect view was created after the content, so the content is raised to stay in front of
    // it.
    content->raise();
    return host;
}

void applyTitleStyle1(QLabel *label) {
    QFont f = Typography::font(TextStyle::title3);
    f.setBold(true);
    label->setFont(f);
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // The label stretches across the width and keeps its vertical policy.
    label->setSizePolicy(QSizePolicy::Expanding, label->sizePolicy().verticalPolicy());
    label->setForegroundRole(QPalette::WindowText);
}
