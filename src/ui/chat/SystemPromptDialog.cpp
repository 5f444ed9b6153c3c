#include "ui/chat/SystemPromptDialog.h"

#include "core/chat/Chat.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/TabKeys.h"
#include "ui/kit/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

SystemPromptDialog::SystemPromptDialog(std::shared_ptr<Chat> chat, QWidget *parent)
    : QDialog(parent)
    , m_chat(std::move(chat)) {
    // Named as the other dialogs are; the desktop adds the application's name.
    setWindowTitle(QStringLiteral("System Prompt"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, NamedColor::color(QStringLiteral("v2b1")));
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    auto *heading = new QLabel(QStringLiteral("System Prompt"), this);
    applyTitleStyle1(heading);
    layout->addWidget(heading, 0, Qt::AlignLeft);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("systemPromptEditor"));
    m_editor->setFont(Typography::font(TextStyle::body));
    m_editor->setMinimumSize(400, 200);
    m_editor->setMaximumHeight(400);
    m_editor->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control, as from the prompt field: a tab character typed into a
    // prompt would be saved and sent. Ctrl+Tab moves on too, from the buttons as well.
    m_editor->setTabChangesFocus(true);
    TabKeys::ctrlTabMovesFocus(this);
    const QColor outline = NamedColor::color(QStringLiteral("v2b5"), 0.8);
    const QColor fill = NamedColor::color(QStringLiteral("v2b5"), 0.1);
    m_editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgba(%1,%2,%3,%4); border: 0.5px solid "
                       "rgba(%5,%6,%7,%8); border-radius: 12px; padding: 4px; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alpha())
            .arg(outline.red())
            .arg(outline.green())
            .arg(outline.blue())
            .arg(outline.alpha()));
    layout->addWidget(m_editor);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new TextButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_cancel->setLeadingSymbol(QStringLiteral("xmark"));
    m_save = new TextButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("Save"));
    m_save->setLeadingSymbol(QStringLiteral("checkmark"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(m_cancel, &QAbstractButton::clicked, this, &SystemPromptDialog::cancel);
    connect(m_save, &QAbstractButton::clicked, this, &SystemPromptDialog::save);
    if (m_chat)
        connect(m_chat.get(), &Chat::userSystemMessageChanged, this,
                &SystemPromptDialog::followChat);
}

void SystemPromptDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    m_editor->setFocus();
    load();
}

void SystemPromptDialog::load() {
    m_hasLoaded = true;
    m_loaded = m_chat ? m_chat->userSystemMessage() : std::nullopt;
    m_editor->setPlainText(m_loaded.value_or(QString()));
}

void SystemPromptDialog::followChat() {
    // An untouched editor shows the prompt saved meanwhile, so a save from here never puts an
    // older prompt over it unseen; text the user has typed stays as typed.
    if (m_hasLoaded && m_editor->toPlainText() == m_loaded.value_or(QString()))
        load();
}

void SystemPromptDialog::cancel() {
    load();
}

void SystemPromptDialog::save() {
    // As typed: not trimmed, and an empty text stays an empty prompt rather than none. Text left
    // as it was loaded does not replace a prompt saved meanwhile (in another window).
    const QString text = m_editor->toPlainText();
    const bool untouched = text == m_loaded.value_or(QString());
    if (m_chat && !(untouched && m_chat->userSystemMessage() != m_loaded))
        m_chat->setUserSystemMessage(text);
    accept();
}

void SystemPromptDialog::reject() {
    // Only the user's own edits are asked about, not a prompt saved meanwhile elsewhere.
    if (m_editor->toPlainText() == m_loaded.value_or(QString())) {
        QDialog::reject();
        return;
    }
    if (m_discardQuestion)
        return;
    // Window-modal and not waited for: the editor keeps its text while the question is up.
    m_discardQuestion = new QMessageBox(QMessageBox::Question, QStringLiteral("System Prompt"),
                                        QStringLiteral("Discard the changes to the system prompt?"),
                                        QMessageBox::Discard | QMessageBox::Cancel, this);
    m_discardQuestion->setDefaultButton(QMessageBox::Cancel);
    m_discardQuestion->setEscapeButton(QMessageBox::Cancel);
    m_discardQuestion->setAttribute(Qt::WA_DeleteOnClose);
    ErrorAlert::keepTitleWhole(m_discardQuestion);
    connect(m_discardQuestion, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Discard)
            QDialog::reject();
        else
            m_editor->setFocus();
    });
    m_discardQuestion->open();
}
