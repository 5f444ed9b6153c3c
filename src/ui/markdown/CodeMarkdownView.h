#pragma once

#include <QWidget>

#include <optional>

class IconButton;
class QAbstractButton;
class QLabel;
class MarkdownTextView;

// A fenced code block: the language (capitalised) and a copy button over the verbatim code,
// white on black in a monospaced font.
class CodeMarkdownView final : public QWidget {
    Q_OBJECT
public:
    CodeMarkdownView(const QString &text, const std::optional<QString> &language,
                     QWidget *parent = nullptr);

    void setCode(const QString &text, const std::optional<QString> &language);
    QString text() const { return m_text; }
    std::optional<QString> language() const { return m_language; }
    bool copied() const { return m_copied; }
    // Rounded corners come from the caller (the message view); square by default.
    void setCornerRadius(int radius);

    QLabel *languageLabel() const { return m_languageLabel; }
    QAbstractButton *copyButton() const;
    MarkdownTextView *codeView() const { return m_code; }

    // The height at `width`, as the layout will make it, without laying the code out at the
    // view's present width first (for whoever places the view).
    int heightForWidth(int width) const override;

    // "sql" and "SQL" both become "Sql"; a hyphen does not start a word.
    static QString capitalized(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyFonts();
    void copy();
    void setCopied(bool copied);

    QString m_text;
    std::optional<QString> m_language;
    bool m_copied = false;
    int m_cornerRadius = 0;
    QLabel *m_languageLabel;
    class CopyButton *m_copyButton;
    MarkdownTextView *m_code;
};
