#include "ui/settings/APIKeysSettingsView.h"

#include "ui/kit/FocusMark.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"

#include <QAction>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The order in which the pane lists the providers.
constexpr std::array<AppSettings::APIKeys::Provider, 4> shownOrder{
    AppSettings::APIKeys::Provider::openAI, AppSettings::APIKeys::Provider::groq,
    AppSettings::APIKeys::Provider::google, AppSettings::APIKeys::Provider::anthropic};
} // namespace

QString APIKeysSettingsView::label(Provider provider) {
    switch (provider) {
    case Provider::openAI:
        return QStringLiteral("OpenAI API Key");
    case Provider::groq:
        return QStringLiteral("Groq API Key");
    case Provider::google:
        return QStringLiteral("Google API Key");
    case Provider::anthropic:
        return QStringLiteral("Anthropic API Key");
    }
    return {};
}

APIKeysSettingsView::APIKeysSettingsView(AppSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings) {
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    for (Provider provider : shownOrder) {
        auto *section = new QVBoxLayout;
        section->setSpacing(6);
        auto *title = new QLabel(label(provider), this);
        title->setTextFormat(Qt::PlainText);
        auto *field = new QLineEdit(this);
        field->setObjectName(label(provider));
        field->setAccessibleName(label(provider));
        field->setEchoMode(QLineEdit::Password);
        field->setClearButtonEnabled(false);
        QAction *reveal = field->addAction(QIcon(), QLineEdit::TrailingPosition);
        FollowedColor::redraw(field, [field, reveal] {
            reveal->setIcon(SystemSymbol::icon(QStringLiteral("eye.fill"), 16,
                                               field->palette().color(QPalette::Text)));
        });
        reveal->setCheckable(true);
        reveal->setToolTip(tr("Show the key"));
        reveal->setObjectName(QStringLiteral("reveal"));
        connect(reveal, &QAction::toggled, field, [field, reveal](bool shown) {
            field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            reveal->setToolTip(shown ? tr("Hide the key") : tr("Show the key"));
        });
        // The field's button for the action is the Tab stop after the field, marked like the
        // app's icon buttons while it has the keyboard; Space presses it. A click leaves the
        // focus where it was.
        for (QObject *object : reveal->associatedObjects())
            if (auto *button = qobject_cast<QToolButton *>(object)) {
                button->setFocusPolicy(Qt::TabFocus);
                FocusMark::drawOver(button);
            }
        connect(field, &QLineEdit::textEdited, this,
                [this, provider](const QString &text) { keyEdited(provider, text); });
        auto *status = new QLabel(notSavedText, this);
        status->setWordWrap(true);
        status->setFont(Typography::font(TextStyle::footnote));
        QPalette warning = status->palette();
        warning.setColor(QPalette::WindowText, QColor(0xd9, 0x4a, 0x38));
        status->setPalette(warning);
        status->setVisible(false);
        section->addWidget(title);
        section->addWidget(field);
        section->addWidget(status);
        layout->addLayout(section);
        m_fields[index(provider)] = field;
        m_status[index(provider)] = status;
    }
    layout->addStretch();
    // Keys read from the keyring after the pane was built fill fields the user has not touched.
    connect(&m_settings, &AppSettings::apiKeysLoadFinished, this, [this] {
        for (Provider provider : AppSettings::APIKeys::providers)
            if (field(provider)->text().isEmpty())
                field(provider)->setText(m_settings.apiKeys().key(provider));
    });
}

void APIKeysSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    loadKeys();
}

void APIKeysSettingsView::loadKeys() {
    for (Provider provider : AppSettings::APIKeys::providers) {
        field(provider)->setText(m_settings.apiKeys().key(provider));
        status(provider)->setVisible(false);
    }
}

void APIKeysSettingsView::keyEdited(Provider provider, const QString &text) {
    // Stored exactly as typed; the key is in memory at once, so the gate sees it right away.
    QCoro::Task<bool> saving = m_settings.apiKeys().saveKey(provider, text);
    QPointer<APIKeysSettingsView> self(this);
    QCoro::connect(std::move(saving), this, [self, provider, text](bool saved) {
        // Only the answer for the text still held counts; a later edit has its own.
        if (!self || self->m_settings.apiKeys().key(provider) != text)
            return;
        self->status(provider)->setVisible(!saved && !text.isEmpty());
    });
}
