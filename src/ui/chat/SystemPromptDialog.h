#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class Chat;
class QMessageBox;
class QPlainTextEdit;
class TextButton;

// The sheet in which the user edits a chat's own system prompt. "Cancel" puts the stored
// prompt back and keeps the sheet open; "Save" stores the text exactly as typed and closes it.
// Escape and the window's close button never throw typed text away unasked: with the stored
// prompt in the editor they just close; with other text they ask first, and only "Discard"
// closes without saving. Until the user edits it, the editor follows the chat's prompt as it is
// saved elsewhere (the same chat's dialog in another window). Tab and Ctrl+Tab move the focus on,
// Shift+Tab and Ctrl+Shift+Tab back, from the editor and the buttons alike; they type nothing.
class SystemPromptDialog final : public QDialog {
    Q_OBJECT
public:
    explicit SystemPromptDialog(std::shared_ptr<Chat> chat, QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_editor; }
    TextButton *cancelButton() const { return m_cancel; }
    TextButton *saveButton() const { return m_save; }

    void cancel();
    void save();
    // Escape and the close button come here.
    void reject() override;

    // The open "discard?" question, if any.
    QMessageBox *discardQuestion() const { return m_discardQuestion; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void followChat();

    std::shared_ptr<Chat> m_chat;
    std::optional<QString> m_loaded; // the chat's prompt when the dialog loaded it
    bool m_hasLoaded = false;
    QPlainTextEdit *m_editor;
    TextButton *m_cancel;
    TextButton *m_save;
    QPointer<QMessageBox> m_discardQuestion;
};
