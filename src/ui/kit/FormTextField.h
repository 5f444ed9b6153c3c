#pragma once

#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;

// A labelled text field; as a numbers-only field it drops key presses that would type anything
// but the digits 0 to 9 before they reach the field. Text that arrives another way (pasted,
// dropped, committed by an input method, set) is not filtered: it stays as written, and whoever
// reads the field reads that text. Tab and Shift+Tab leave it either way.
class FormTextField final : public QWidget {
    Q_OBJECT
public:
    enum class KeyPressResult { handled, ignored };

    FormTextField(const QString &title, const QString &text, const std::optional<QString> &prompt,
                  bool onlyNumbers, QWidget *parent = nullptr);
    ~FormTextField() override;

    // Only the key's character is looked at; modifiers are not.
    static KeyPressResult filterKeyPress(const QString &keyText, bool onlyNumbers);

    QString text() const;
    void setText(const QString &text);
    QLineEdit *lineEdit() const { return m_edit; }
    QLabel *label() const { return m_label; }

signals:
    void textChanged(const QString &text);
    // The field lost the focus or Return was pressed in it (a numbers-only field takes Return,
    // which types nothing there, yet it still ends the editing).
    void editingFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_label;
    QLineEdit *m_edit;
    bool m_onlyNumbers;
};
