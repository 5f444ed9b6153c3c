#pragma once

#include "ui/chat/PromptEditor.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class IconButton;

// The growing input bar of a prompt: attachment button, text editor and, in its full form, a
// send button that turns into a stop button while a reply is produced. It owns only the text
// being written; what a submit, a cancel or an attachment request means is up to its creator,
// who listens to the signals.
class PromptBarView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading WRITE setLoading)

public:
    // Which parts of the bar show. Shared by reference; the compact quick prompt derives its own.
    class Style {
    public:
        virtual ~Style() = default;
        virtual bool showsSendButton() const { return true; }
        virtual bool showsBarBackground() const { return true; }
    };

    explicit PromptBarView(std::shared_ptr<const Style> style = std::make_shared<Style>(),
                           QWidget *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    // While loading the editor still takes typing, but submits do nothing (the text stays) and
    // the trailing button stops.
    void setLoading(bool loading);
    // Whether the editor should hold the keyboard focus; followed on every change.
    void setFocusRequested(bool focus);
    // Set by a floating panel that hosts the bar: Escape then closes that panel.
    void setInFloatingPanel(bool inPanel) { m_inFloatingPanel = inPanel; }

    QString text() const;
    void submit();
    // A submitted text that was not sent comes back into the editor.
    void giveBack(const QString &text);

    PromptEditor *editor() const { return m_editor; }
    IconButton *attachmentButton() const { return m_attachmentButton; }
    IconButton *sendButton() const { return m_sendButton; }

    static constexpr int minimumEditorHeight = 21;
    static constexpr int maximumEditorHeight = 200;

signals:
    void submitted(const QString &text);
    void cancelRequested();
    void attachmentRequested();
    // Escape inside a floating panel: the panel resigns and closes.
    void resignMainWindowRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void onTrailingButton();
    void fitEditorHeight();

    const std::shared_ptr<const Style> m_style;
    bool m_isLoading = false;
    bool m_inFloatingPanel = false;
    IconButton *m_attachmentButton = nullptr;
    PromptEditor *m_editor = nullptr;
    IconButton *m_sendButton = nullptr;
    // The document's revision just after a submit emptied it, and the cursor's anchor and
    // position before that.
    std::optional<int> m_emptiedRevision;
    std::pair<int, int> m_submittedSelection;
};
