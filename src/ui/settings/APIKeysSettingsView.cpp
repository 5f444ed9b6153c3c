#include "ui/settings/APIKeysSettingsView.h"

#include "ui/kit/FocusMark.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Input on a field's show/hide button. The button is a child of the field, and an event its
// button leaves is offered to its parents: the field would take it, into a key that is masked
// where nobody sees it, and the key is saved at once.
// - Keys: the field would type them although it does not have the focus, so a key typed after
//   Tab lands in the field above. Return and Enter press the button, as they press the app's
//   other icon buttons; every other key the button leaves goes on past the field, so Escape,
//   Ctrl+Tab and the window's shortcuts still reach the window, and nothing is typed anywhere.
// - The mouse: the button uses the left button only. The middle button would paste the X
//   selection into the field, the right one open the field's menu (Paste), a drag would drop its
//   text there. Those end at the button; the wheel goes on past the field, so the pane scrolls.
class RevealInput final : public QObject {
public:
    RevealInput(QLineEdit *field, QAbstractButton *button)
        : QObject(button)
        , m_field(field)
        , m_button(button) {
        field->installEventFilter(this);
        button->installEventFilter(this);
        // A drop aims at the nearest widget that takes drops: the button takes them and refuses
        // each, so none reaches the field.
        button->setAcceptDrops(true);
        button->setContextMenuPolicy(Qt::PreventContextMenu);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return keyFilter(watched, static_cast<QKeyEvent *>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            if (watched != m_button)
                return false;
            // A move counts while the left button, the button's own, is held.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton ||
                (event->type() == QEvent::MouseMove &&
                 static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton))
                return false;
            event->accept();
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            if (watched != m_button)
                return false;
            // The button stays the drag's target, so the drag goes to no parent, and it
            // refuses the drop.
            event->setAccepted(event->type() == QEvent::DragEnter);
            if (event->type() != QEvent::DragEnter)
                static_cast<QDropEvent *>(event)->setDropAction(Qt::IgnoreAction);
            return true;
        case QEvent::Wheel:
            // The one wheel event travels from the button up through its parents.
            if (watched == m_button) {
                m_passingWheel = event;
                return false;
            }
            if (watched != m_field || event != m_passingWheel)
                return false;
            m_passingWheel = nullptr;
            event->ignore();
            return true;
        default:
            return false;
        }
    }

private:
    bool keyFilter(QObject *watched, QKeyEvent *key) {
        const QEvent::Type type = key->type();
        if (watched == m_button) {
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (type != QEvent::KeyPress || !enter ||
                (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
                return false;
            if (!key->isAutoRepeat())
                m_button->animateClick();
            key->accept();
            return true;
        }
        // Keys go to the focus widget and then up: with the button focused, a key reaching the
        // field is one the button left.
        if (watched != m_field || !m_button->hasFocus())
            return false;
        key->ignore();
        return true;
    }

    QLineEdit *m_field;
    QAbstractButton *m_button;
    const QEvent *m_passingWheel = nullptr;
};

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
        reveal->setCheckable(true);
        reveal->setObjectName(QStringLiteral("reveal"));
        // The symbol and the tooltip say what the button does: an eye shows the key, an eye
        // struck through hides it again.
        const auto drawReveal = [field, reveal] {
            const bool shown = reveal->isChecked();
            reveal->setIcon(SystemSymbol::icon(shown ? QStringLiteral("eye.slash.fill")
                                                     : QStringLiteral("eye.fill"),
                                               16, field->palette().color(QPalette::Text)));
            reveal->setToolTip(shown ? tr("Hide the key") : tr("Show the key"));
        };
        FollowedColor::redraw(field, drawReveal);
        connect(reveal, &QAction::toggled, field, [field, drawReveal](bool shown) {
            field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            drawReveal();
        });
        // The field's button for the action is the Tab stop after the field, marked like the
        // app's icon buttons while it has the keyboard; Space, Return and Enter press it. A click
        // leaves the focus where it was.
        for (QObject *object : reveal->associatedObjects())
            if (auto *button = qobject_cast<QToolButton *>(object)) {
                button->setFocusPolicy(Qt::TabFocus);
                FocusMark::drawOver(button);
                new RevealInput(field, button);
            }
        connect(field, &QLineEdit::textEdited, this,
                [this, provider](const QString &text) { keyEdited(provider, text); });
        // Leaving the field (or Return) ends the edit: the key goes to the keyring without
        // waiting for the pause.
        connect(field, &QLineEdit::editingFinished, &m_settings, &AppSettings::writeSecretsNow);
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
    // A note under a field whose key the keyring refused, gone once it takes one.
    connect(&m_settings, &AppSettings::apiKeysChanged, this,
            &APIKeysSettingsView::showKeyringState);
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
    for (Provider provider : AppSettings::APIKeys::providers)
        field(provider)->setText(m_settings.apiKeys().key(provider));
    showKeyringState();
}

void APIKeysSettingsView::keyEdited(Provider provider, const QString &text) {
    // Stored exactly as typed; the key is in memory at once, so the gate sees it right away. The
    // keyring gets it once the edit is done.
    m_settings.apiKeys().editKey(provider, text);
}

void APIKeysSettingsView::showKeyringState() {
    const AppSettings::APIKeys &keys = m_settings.apiKeys();
    for (Provider provider : AppSettings::APIKeys::providers)
        status(provider)->setVisible(keys.isSessionOnly(provider) && !keys.key(provider).isEmpty());
}
