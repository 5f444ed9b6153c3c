#pragma once

#include <QApplication>
#include <QPalette>
#include <QStyle>

// A switch of appearance for tests of what must follow it: the application starts in one of a
// light and a dark palette, switchOver() moves it to the other, and the palette it had before the
// test comes back when this goes.
class AppearanceSwitch {
public:
    explicit AppearanceSwitch(bool toDark)
        : m_toDark(toDark)
        , m_before(QApplication::palette()) {
        m_light = QApplication::style()->standardPalette();
        m_light.setColor(QPalette::Window, Qt::white);
        m_light.setColor(QPalette::PlaceholderText, QColor(0x6e, 0x6e, 0x73));
        m_dark = m_light;
        m_dark.setColor(QPalette::Window, QColor(0x1e, 0x1f, 0x22));
        m_dark.setColor(QPalette::WindowText, QColor(0xe8, 0xea, 0xed));
        m_dark.setColor(QPalette::Text, QColor(0xe8, 0xea, 0xed));
        m_dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9e, 0xa6));
        QApplication::setPalette(from());
    }
    ~AppearanceSwitch() { QApplication::setPalette(m_before); }
    AppearanceSwitch(const AppearanceSwitch &) = delete;
    AppearanceSwitch &operator=(const AppearanceSwitch &) = delete;

    const QPalette &from() const { return m_toDark ? m_light : m_dark; }
    const QPalette &to() const { return m_toDark ? m_dark : m_light; }
    void switchOver() const { QApplication::setPalette(to()); }

private:
    bool m_toDark;
    QPalette m_before;
    QPalette m_light;
    QPalette m_dark;
};
