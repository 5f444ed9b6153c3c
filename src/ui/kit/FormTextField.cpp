#include "ui/kit/FormTextField.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

FormTextField::FormTextField(const QString &title, const QString &text,
                             const std::optional<QString> &prompt, bool onlyNumbers,
                             QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(title, this))
    , m_edit(new QLineEdit(text, this))
    , m_onlyNumbers(onlyNumbers) {
    m_label->setTextFormat(Qt::PlainText);
    if (prompt)
        m_edit->setPlaceholderText(*prompt);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    layout->addWidget(m_edit, 1);
    m_label->setBuddy(m_edit);
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::textChanged, this, &FormTextField::textChanged);
}

FormTextField::KeyPressResult FormTextField::filterKeyPress(const QString &keyText,
                                                            bool onlyNumbers) {
    if (!onlyNumbers || keyText.isEmpty())
        return KeyPressResult::ignored;
    const char32_t c = keyText.toUcs4().value(0);
    if (QChar::isLetter(c) || QChar::isSpace(c) || QChar::isPunct(c) || QChar::isSymbol(c))
        return KeyPressResult::handled;
    return KeyPressResult::ignored;
}

bool FormTextField::eventFilter(QObject *watched, QEvent *event) {
    // Key down and key repeat both arrive as key presses.
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        QString keyText = key->text();
        // Tab and Return carry their character only in some key events; they count as white space.
        if (keyText.isEmpty() && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Return ||
                                  key->key() == Qt::Key_Enter))
            keyText = QStringLiteral(" ");
        if (filterKeyPress(keyText, m_onlyNumbers) == KeyPressResult::handled)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString FormTextField::text() const {
    return m_edit->text();
}

void FormTextField::setText(const QString &text) {
    m_edit->setText(text);
}
