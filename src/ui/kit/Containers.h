#pragma once

// Small containers and looks shared by the windows.

#include <QWidget>

class QLabel;

// The container of sheet content: the content on a "v2b1" background that fills the sheet.
class SheetWrapper final : public QWidget {
    Q_OBJECT
public:
    explicit SheetWrapper(QWidget *content, QWidget *parent = nullptr);
    QWidget *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
};

// A control with an optional explanatory note under it (footnote style, dimmed).
class ControlWithFootnote final : public QWidget {
    Q_OBJECT
public:
    ControlWithFootnote(QWidget *content, QWidget *footnoteContent, QWidget *parent = nullptr);
};

// The translucent window material behind a view. There is no system blur here; the material is
// the window colour, mostly opaque, and always drawn as active.
class VisualEffectView final : public QWidget {
    Q_OBJECT
public:
    enum class Material { windowBackground, sidebar, popover, hudWindow, underWindowBackground };
    enum class BlendingMode { behindWindow, withinWindow };

    VisualEffectView(Material material, BlendingMode blendingMode, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Material m_material;
    BlendingMode m_blendingMode;
};

// Puts `content` in front of a VisualEffectView that fills the whole area.
QWidget *blurBackground(QWidget *content, VisualEffectView::Material material,
                        VisualEffectView::BlendingMode blendingMode, QWidget *parent = nullptr);

// The heading line of a pane or sheet: full width, leading, title-3, bold, primary colour.
void applyTitleStyle1(QLabel *label);
