#include "ui/chat/EditableTitle.h"

#include "core/util/OneLineTitle.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/Typography.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <utility>

namespace {

constexpr int buttonFrame = 32;
constexpr int spinnerSize = 12;

IconButton *titleButton(const QString &symbol, const QString &name, QWidget *parent) {
    auto *button = new IconButton(symbol, parent);
    button->setObjectName(name);
    button->setControlSize(ControlSize::small);
    button->setFixedSize(buttonFrame, buttonFrame);
    return button;
}

} // namespace

EditableTitle::EditableTitle(QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("titleLabel"));
    // Titles come from models and users: never read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Typography::font(TextStyle::title3));
    m_label->setContentsMargins(5, 0, 5, 0);
    m_label->setMinimumWidth(0);
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    // The label narrows when the buttons beside it show, without this widget changing size: the
    // title is elided again whenever the label's own width changes.
    m_label->installEventFilter(this);
    layout->addWidget(m_label, 1);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("titleField"));
    m_field->setFrame(false);
    m_field->setFont(Typography::font(TextStyle::title3));
    m_field->setTextMargins(5, 0, 5, 0);
    m_field->setVisible(false);
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_editTitle = text;
        emit shownTitleChanged();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &EditableTitle::commit);
    layout->addWidget(m_field, 1);

    m_displayButtons = new QWidget(this);
    auto *display = new QHBoxLayout(m_displayButtons);
    display->setContentsMargins(0, 0, 0, 0);
    display->setSpacing(0);
    m_star = titleButton(QStringLiteral("star"), QStringLiteral("favourite"), m_displayButtons);
    m_refresh =
        titleButton(QStringLiteral("arrow.clockwise"), QStringLiteral("refresh"), m_displayButtons);
    m_refreshSpinner = new ProgressSpinner(spinnerSize, m_refresh);
    m_refreshSpinner->move((buttonFrame - spinnerSize) / 2, (buttonFrame - spinnerSize) / 2);
    m_refreshSpinner->setVisible(false);
    m_pencil = titleButton(QStringLiteral("pencil"), QStringLiteral("edit"), m_displayButtons);
    for (IconButton *button : {m_star, m_refresh, m_pencil}) {
        display->addWidget(button);
        button->installEventFilter(this);
    }
    // Hidden by opacity, not by hiding: a hidden widget is no Tab stop.
    m_displayButtons->setGraphicsEffect(new QGraphicsOpacityEffect(m_displayButtons));
    layout->addWidget(m_displayButtons);

    m_editButtons = new QWidget(this);
    auto *edit = new QHBoxLayout(m_editButtons);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setSpacing(0);
    m_cancel = titleButton(QStringLiteral("xmark"), QStringLiteral("cancel"), m_editButtons);
    m_confirm = titleButton(QStringLiteral("checkmark"), QStringLiteral("confirm"), m_editButtons);
    edit->addWidget(m_cancel);
    edit->addWidget(m_confirm);
    layout->addWidget(m_editButtons);

    m_trailingSpinner = new ProgressSpinner(spinnerSize, this);
    layout->addWidget(m_trailingSpinner);

    connect(m_star, &QAbstractButton::clicked, this,
            [this] { emit favouriteToggled(!m_favourite); });
    connect(m_refresh, &QAbstractButton::clicked, this, &EditableTitle::refreshRequested);
    connect(m_pencil, &QAbstractButton::clicked, this, &EditableTitle::startEditing);
    connect(m_cancel, &QAbstractButton::clicked, this, &EditableTitle::cancel);
    connect(m_confirm, &QAbstractButton::clicked, this, &EditableTitle::commit);
    refresh();
}

void EditableTitle::setTitle(const QString &title) {
    // Only a new title replaces the working copy: the caller hands the same one again whenever
    // anything else about the chat changes, and that must not throw away what the user typed.
    if (title == m_title && !m_title.isNull())
        return;
    m_title = title;
    setEditTitle(title);
}

void EditableTitle::setEditTitle(const QString &text) {
    const bool changed = text != m_editTitle;
    m_editTitle = text;
    // The field starts from the title as shown. The working copy stays the title as written until
    // the user types, so confirming an untouched field leaves the chat's title as it was.
    const QString shown = shownTitle();
    if (m_field->text() != shown)
        m_field->setText(shown);
    updateLabelText();
    if (changed)
        emit shownTitleChanged();
}

QString EditableTitle::shownTitle() const {
    return OneLineTitle::shown(m_editTitle);
}

void EditableTitle::setLoading(bool loading) {
    m_loading = loading;
    refresh();
}

void EditableTitle::setFavourite(bool favourite) {
    m_favourite = favourite;
    m_star->setSymbol(favourite ? QStringLiteral("star.fill") : QStringLiteral("star"));
}

void EditableTitle::startEditing() {
    QWidget *focus = QApplication::focusWidget();
    m_keyboardBefore = focus && focus->window() == window() && !m_editButtons->isAncestorOf(focus)
                           ? focus
                           : nullptr;
    m_editing = true;
    // The field takes the keyboard before the pencil hides, which would pass it on down the chain.
    m_field->show();
    m_field->setFocus();
    refresh();
}

void EditableTitle::leaveEditMode() {
    const bool keyboardInside =
        m_field->hasFocus() || m_cancel->hasFocus() || m_confirm->hasFocus();
    m_editing = false;
    // The pencil shows again first, so the keyboard can go back to it.
    m_displayButtons->show();
    // Moved before the field hides: hidden with the keyboard, the field would pass it on to
    // whatever follows in the chain, such as a message's copy button that the next Return
    // presses. With no place of the user's left (a control gone meanwhile), the window chooses.
    const QPointer<QWidget> before = std::exchange(m_keyboardBefore, nullptr);
    if (keyboardInside && before && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
    refresh();
}

void EditableTitle::commit() {
    if (!m_editing)
        return;
    leaveEditMode();
    updateLabelText();
    emit editTitleCommitted(m_editTitle);
}

void EditableTitle::cancel() {
    if (!m_editing)
        return;
    leaveEditMode();
    setEditTitle(m_title);
}

void EditableTitle::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void EditableTitle::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void EditableTitle::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateLabelText();
}

bool EditableTitle::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_label && event->type() == QEvent::Resize)
        updateLabelText();
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        (watched == m_star || watched == m_refresh || watched == m_pencil))
        refresh();
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        cancel();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void EditableTitle::setHovered(bool hovered) {
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    refresh();
}

void EditableTitle::updateLabelText() {
    const int width = std::max(0, m_label->contentsRect().width());
    const QString shown = shownTitle();
    m_label->setText(m_label->fontMetrics().elidedText(shown, Qt::ElideRight, width));
    // The whole title, for one cut short. A tooltip guesses rich text from its content, so the
    // escaped title is marked as rich text: alone, an escape such as "&amp;" would show as typed.
    m_label->setToolTip(
        shown.isEmpty()
            ? QString()
            : QStringLiteral("<p style=white-space:pre-wrap>%1</p>").arg(shown.toHtmlEscaped()));
}

bool EditableTitle::areButtonsShown() const {
    return !m_editing &&
           (m_hovered || m_star->hasFocus() || m_refresh->hasFocus() || m_pencil->hasFocus());
}

void EditableTitle::refresh() {
    const bool shown = areButtonsShown();
    m_label->setVisible(!m_editing);
    m_field->setVisible(m_editing);
    m_label->setForegroundRole(shown ? QPalette::WindowText : QPalette::PlaceholderText);
    m_displayButtons->setVisible(!m_editing);
    static_cast<QGraphicsOpacityEffect *>(m_displayButtons->graphicsEffect())
        ->setOpacity(shown ? 1.0 : 0.0);
    m_editButtons->setVisible(m_editing);
    m_refresh->setSymbol(m_loading ? QString() : QStringLiteral("arrow.clockwise"));
    m_refreshSpinner->setVisible(m_loading);
    m_trailingSpinner->setVisible(m_loading && !shown && !m_editing);
}
