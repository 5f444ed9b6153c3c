#include "ui/kit/FormTextField.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace {

// Whether a key's text, when it types anything, types only the digits 0 to 9. Keys that type no
// printable character (deletion, arrows, Ctrl shortcuts) type nothing.
bool isTypedNumber(const QString &keyText) {
    for (const QChar c : keyText)
        if (c.isPrint() && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    return true;
}

} // namespace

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
    connect(m_edit, &QLineEdit::editingFinished, this, &FormTextField::editingFinished);
}

// A field that is its own window (or whose window is closing) loses the focus in ~QWidget, after
// this object has stopped being a FormTextField: nothing from the line edit may reach it then.
FormTextField::~FormTextField() {
    m_edit->removeEventFilter(this);
    disconnect(m_edit, nullptr, this, nullptr);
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
        // Tab and Shift+Tab move the focus on, as from every other field; they never reach the
        // text.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return QWidget::eventFilter(watched, event);
        // With Ctrl held a key is a shortcut (paste, undo, select all) and types nothing. Text
        // that is pasted or dropped goes in as written: picking the digits out of "8k" or
        // "-4 096" would make a number nobody wrote, where the text as written reads as no
        // limit at all.
        if (key->modifiers() & Qt::ControlModifier)
            return QWidget::eventFilter(watched, event);
        QString keyText = key->text();
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Return carries its character only in some key events; it counts as white space.
        if (keyText.isEmpty() && isReturn)
            keyText = QStringLiteral(" ");
        if (m_onlyNumbers && isReturn)
            emit editingFinished();
        if (filterKeyPress(keyText, m_onlyNumbers) == KeyPressResult::handled)
            return true;
        // The filter lets through characters of no class it names, such as "²", "½" or an
        // Arabic-Indic digit: typed into a limit they would turn it into text that reads as no
        // limit at all. Only the digits 0 to 9 are typed into a numbers-only field.
        if (m_onlyNumbers && !isTypedNumber(keyText))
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
