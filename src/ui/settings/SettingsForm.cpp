/*
 * Builds the shared pieces of the settings panes. Section paints its own rounded box behind the
 * rows, and footnote and notice restyle the plain label that label() builds. fillCombo refills a
 * combo box quietly, and showAppliedLimitsAfterEditing ties the limit fields to a view model.
 */
#include "ui/settings/SettingsForm.h"

#include "ui/kit/FormTextField.h"
#include "ui/kit/LabelAlignment.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"
#include "ui/settings/ModelLimitsViewModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace SettingsForm {

Section::Section(const QString &title, QWidget *parent)
    : QFrame(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // With an empty title no header is created, and header() returns null.
    if (!title.isEmpty()) {
        m_header = label(title, this);
        m_header->setFont(Typography::font(TextStyle::headline));
        layout->addWidget(m_header);
    }
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("sectionBox"));
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(10);
    layout->addWidget(m_box);
}

void Section::addRow(QWidget *row) {
    // Reparenting puts the row inside the box, so it paints over the box's fill.
    row->setParent(m_box);
    m_rows->addWidget(row);
}

void Section::paintEvent(QPaintEvent *event) {
    // The box widget paints nothing itself. The section fills the box's geometry (already in the
    // section's coordinates, since the box is its child) after the frame's own paint and before
    // the children paint. The half-pixel inset keeps the antialiased edge inside the box.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, NamedColor::color(QStringLiteral("v2b9")));
}

QLabel *label(const QString &text, QWidget *parent) {
    auto *result = new QLabel(text, parent);
    // Plain text, so a title or note holding markup characters shows them literally.
    result->setTextFormat(Qt::PlainText);
    LabelAlignment::follow(result, Qt::AlignLeading | Qt::AlignVCenter);
    return result;
}

QLabel *footnote(const QString &text, QWidget *parent) {
    QLabel *result = label(text, parent);
    result->setFont(Typography::font(TextStyle::footnote));
    result->setWordWrap(true);
    // The placeholder colour serves as the secondary text colour.
    result->setForegroundRole(QPalette::PlaceholderText);
    return result;
}

QWidget *labelled(const QString &title, QWidget *control, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label(title, row));
    layout->addStretch();
    // The control is moved into the row, whatever its parent was before.
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

QCheckBox *toggle(const QString &title, QWidget *parent) {
    auto *box = new QCheckBox(title, parent);
    // The title doubles as the object name, so the toggle can be looked up by its title.
    box->setObjectName(title);
    return box;
}

QLabel *notice(const QString &text, QWidget *parent) {
    QLabel *result = label(text, parent);
    result->setObjectName(QStringLiteral("notice"));
    // Overrides the leading alignment that label() set.
    LabelAlignment::follow(result, Qt::AlignCenter);
    result->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return result;
}

void fillCombo(QComboBox *combo, const QList<QPair<QString, QString>> &items,
               const QString &selected) {
    // The blocker restores signals when it goes out of scope, so neither the refill nor
    // setCurrentIndex emits.
    const QSignalBlocker blocker(combo);
    // Panes refresh on every keystroke and carry: the same list is left as it is, so an open
    // popup keeps its items and its highlighted row.
    bool same = combo->count() == items.size();
    // Compares text and data pair by pair, in order; any difference rebuilds the whole list.
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == items[i].first &&
               combo->itemData(i).toString() == items[i].second;
    if (!same) {
        combo->clear();
        for (const auto &[text, data] : items)
            combo->addItem(text, data);
    }
    // findData returns -1 when `selected` is absent, and setCurrentIndex(-1) then leaves no item
    // selected.
    const int index = combo->findData(selected);
    if (combo->currentIndex() != index)
        combo->setCurrentIndex(index);
}

void showAppliedLimitsAfterEditing(FormTextField *contextWindow, FormTextField *maxOutput,
                                   ModelLimitsViewModel &viewModel) {
    // The view model as receiver: it is gone before the fields, which may still lose the focus
    // while the pane is torn down.
    for (FormTextField *field : {contextWindow, maxOutput})
        QObject::connect(field, &FormTextField::editingFinished, &viewModel,
                         &ModelLimitsViewModel::showAppliedLimits);
}

} // namespace SettingsForm
