/*
 * Builds the general pane over a GeneralSettingsViewModel made from the settings' general group
 * and an autostart entry. The pane holds a run-on-startup toggle, an appearance picker, and a
 * quick-chat shortcut field with a reset button and a message line. Widget actions call the view
 * model; its changed signal runs refresh to redraw every widget, and its errorMessageChanged
 * signal drives an error alert. The shortcut field is read-only, and an event filter turns each
 * press into modifiers plus a key name from keyName for the view model. Showing the pane reloads
 * the state.
 */
#include "ui/settings/GeneralSettingsView.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/FormTextField.h"
#include "ui/settings/SegmentedPicker.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

using ColorTheme = AppSettings::ColorTheme;

// The key of a press as the shortcut text keeps it: the character the key makes without the
// modifiers (Ctrl turns letters into control characters), lower-case for letters; none for a
// lone modifier key.
QString keyName(const QKeyEvent &event) {
    // Lone modifiers and unknown keys give the empty text, which the filter then ignores.
    const int key = event.key();
    if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_unknown)
        return {};
    // Letters come from the key code itself, since Qt's letter codes are the upper-case ASCII
    // values; Key_A gives "a" even with Ctrl held.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(key)).toLower();
    // Other keys take Qt's portable name in lower case; for example, F5 gives "f5".
    return QKeySequence(key).toString(QKeySequence::PortableText).toLower();
}

} // namespace

GeneralSettingsView::GeneralSettingsView(AppSettings &settings, AutostartEntry autostart,
                                         QWidget *parent)
    : QWidget(parent)
    , m_viewModel(settings.generalCofig(), std::move(autostart)) {
    auto *layout = new QVBoxLayout(this);
    auto *section = new SettingsForm::Section(QString(), this);
    m_runOnStartup = SettingsForm::toggle(QStringLiteral("Run on startup"), section);
    section->addRow(m_runOnStartup);
    m_appearance = new SegmentedPicker(QStringLiteral("Appearance"),
                                       {{QStringLiteral("System"), QStringLiteral("system")},
                                        {QStringLiteral("Light"), QStringLiteral("light")},
                                        {QStringLiteral("Dark"), QStringLiteral("dark")}},
                                       section);
    section->addRow(m_appearance);

    m_shortcut =
        new FormTextField(QStringLiteral("Quick Chat Shortcut"), QString(), std::nullopt, false);
    // Read-only keeps typed characters out of the text, and the filter below sees each press
    // before the line edit does.
    m_shortcut->lineEdit()->setReadOnly(true);
    m_shortcut->lineEdit()->installEventFilter(this);
    auto *note = new QWidget;
    auto *noteColumn = new QVBoxLayout(note);
    noteColumn->setContentsMargins(0, 0, 0, 0);
    auto *noteLayout = new QHBoxLayout;
    noteColumn->addLayout(noteLayout);
    // The text takes the free width, so it wraps only when the pane is narrow.
    noteLayout->addWidget(SettingsForm::footnote(shortcutFootnote, note), 1);
    m_reset = new TextButton(QStringLiteral("Reset"), note);
    m_reset->setObjectName(QStringLiteral("Reset"));
    noteLayout->addWidget(m_reset);
    // It quotes the pressed key, which may be any character.
    m_shortcutMessage = SettingsForm::footnote(QString(), note);
    m_shortcutMessage->setObjectName(QStringLiteral("ShortcutMessage"));
    m_shortcutMessage->setTextFormat(Qt::PlainText);
    m_shortcutMessage->hide();
    noteColumn->addWidget(m_shortcutMessage);
    section->addRow(new ControlWithFootnote(m_shortcut, note));
    layout->addWidget(section);
    layout->addStretch();

    // refresh blocks this toggle's signals while it sets the box, so this handler runs only for
    // user clicks.
    connect(m_runOnStartup, &QCheckBox::toggled, this,
            [this](bool on) { m_viewModel.setRunOnStartup(on); });
    connect(m_appearance, &SegmentedPicker::picked, this, [this](const QString &value) {
        // A raw value with no matching theme is dropped.
        if (const auto theme = AppSettings::colorThemeFromRawValue(value))
            m_viewModel.setColorTheme(*theme);
    });
    connect(m_reset, &QAbstractButton::clicked, this, [this] { m_viewModel.resetShortcut(); });
    connect(&m_viewModel, &GeneralSettingsViewModel::changed, this, &GeneralSettingsView::refresh);
    connect(&m_viewModel, &GeneralSettingsViewModel::errorMessageChanged, this, [this] {
        // m_errorAlert is a QPointer, so it reads null once the alert is deleted; the callback
        // clears the message through the view model.
        ErrorAlert::follow(m_errorAlert, this, m_viewModel.errorMessage(),
                           [this] { m_viewModel.setErrorMessage(std::nullopt); });
    });
    refresh();
}

void GeneralSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The view model reloads and emits changed, which refreshes the widgets.
    m_viewModel.loadState();
}

bool GeneralSettingsView::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    // Only key events on the shortcut field are handled here, and everything else goes to the base
    // filter.
    if (watched == m_shortcut->lineEdit() &&
        (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
        auto *press = static_cast<QKeyEvent *>(event);
        // Tab still moves the focus on; every other press is the shortcut's.
        if (press->key() == Qt::Key_Tab || press->key() == Qt::Key_Backtab)
            return false;
        // Before the window's shortcuts (Ctrl+Q quits): the combination comes here as a press.
        if (type == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the combination as a KeyPress instead of
            // firing a window shortcut; returning true keeps the line edit from handling it.
            press->accept();
            return true;
        }
        const QString key = keyName(*press);
        // A lone modifier gives no key and records nothing; the keypad flag is masked off so it
        // never reaches the recorded modifiers.
        if (!key.isEmpty())
            m_viewModel.recordShortcut(press->modifiers() & ~Qt::KeypadModifier, key,
                                       press->isAutoRepeat());
        // Every press other than Tab is consumed, so nothing reaches the line edit.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void GeneralSettingsView::refresh() {
    // Blocking the toggle keeps setChecked from calling setRunOnStartup, which would write or
    // remove the autostart entry.
    const QSignalBlocker blockToggle(m_runOnStartup);
    m_runOnStartup->setChecked(m_viewModel.runOnStartup());
    m_appearance->setValue(AppSettings::rawValue(m_viewModel.colorTheme()));
    m_shortcut->setText(m_viewModel.shortcutText());
    m_shortcutMessage->setText(m_viewModel.shortcutMessage());
    // The message line takes space only while there is a message.
    m_shortcutMessage->setVisible(!m_viewModel.shortcutMessage().isEmpty());
}
