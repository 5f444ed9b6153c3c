#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What the preview of a file fragment shows and at which text size. Nothing here touches a
// widget.
class FragmentPreviewModel final : public QObject {
    Q_OBJECT
public:
    enum class Presentation { sourceText, table, plainText };

    static constexpr int baseTextSize = 15;
    static constexpr int maxFontChange = 6;
    static constexpr int tableFontChange = -4;

    explicit FragmentPreviewModel(int fontChange = 0, QObject *parent = nullptr);

    // A type listed as text (comma-separated values among them) in monospace; another kind of
    // comma-separated values as a table; anything else in proportional type. The extension is the
    // text after the name's last "." (the whole name when it has none; none for no name).
    static Presentation presentation(const std::optional<QString> &name);

    int fontChange() const { return m_fontChange; }
    int textSize() const { return baseTextSize + m_fontChange; }
    // One point larger or smaller, kept within six points of the base size.
    void larger();
    void smaller();
    // A table starts small, whatever the size was.
    void tableAppeared();

signals:
    void fontChangeChanged();

private:
    void setFontChange(int change);

    int m_fontChange;
};
