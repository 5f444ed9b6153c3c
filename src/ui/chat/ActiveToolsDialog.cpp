#include "ui/chat/ActiveToolsDialog.h"

#include "tools/GPTTools.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

ActiveToolsDialog::ActiveToolsDialog(GPTTools &tools, EmbeddingsServiceLookup embeddings,
                                     DisabledTools::Binding disabledTools, QWidget *parent)
    : QDialog(parent)
    , m_embeddings(std::move(embeddings))
    , m_disabledTools(std::move(disabledTools)) {
    // Named as the other dialogs are; the desktop adds the application's name. Its switches
    // alone would leave it too narrow for the desktop to show that title whole: it is at least
    // as wide as the other sheets of the chat's settings (the memory editor's least width).
    setWindowTitle(QStringLiteral("Active Tools"));
    setMinimumWidth(std::max(400, ErrorAlert::minimumWidth(this)));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, NamedColor::color(QStringLiteral("v2b1")));
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Active Tools"), this);
    QFont titleFont = Typography::font(TextStyle::title3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    // No help button: there is nothing for it to show, and a button that does nothing is a trap.
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto *form = new QWidget(this);
    form->setAutoFillBackground(true);
    QPalette formPalette = form->palette();
    formPalette.setColor(QPalette::Window, NamedColor::color(QStringLiteral("v2b9")));
    form->setPalette(formPalette);
    auto *grid = new QGridLayout(form);
    grid->setContentsMargins(12, 8, 12, 8);
    int index = 0;
    for (const GPTTools::FunctionRegistration &registration : tools.registeredFunctions()) {
        Row row;
        row.id = registration.id;
        row.requiresEmbeddings =
            registration.type && DisabledTools::requiresEmbeddings(registration.type->name);
        // Each row is a cell of its own, with its note laid over the switch there: a hidden note
        // in the form's grid would take the spacing above its row away.
        auto *cell = new QWidget(form);
        auto *cellLayout = new QGridLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        // The label is the registry's own text, shown verbatim.
        row.toggle = new QCheckBox(registration.label, cell);
        row.toggle->setObjectName(registration.id);
        row.toggle->setLayoutDirection(Qt::RightToLeft);
        cellLayout->addWidget(row.toggle, 0, 0);
        if (row.requiresEmbeddings) {
            row.note = new QLabel(requiresKeyText, cell);
            row.note->setAlignment(Qt::AlignCenter);
            row.note->setVisible(false);
            cellLayout->addWidget(row.note, 0, 0, Qt::AlignCenter);
        }
        grid->addWidget(cell, index, 0);
        const QString id = row.id;
        connect(row.toggle, &QCheckBox::clicked, this, [this, id](bool on) {
            const QStringList current = m_disabledTools.get();
            m_disabledTools.set(on ? DisabledTools::switchedOn(current, id)
                                   : DisabledTools::switchedOff(current, id));
            refresh();
        });
        m_rows.append(row);
        ++index;
    }
    layout->addWidget(form);
    layout->addStretch(1);
    refresh();
}

QList<QCheckBox *> ActiveToolsDialog::switches() const {
    QList<QCheckBox *> toggles;
    for (const Row &row : m_rows)
        toggles.append(row.toggle);
    return toggles;
}

QLabel *ActiveToolsDialog::lockNote(int row) const {
    const Row &r = m_rows.at(row);
    return r.note && !r.toggle->isEnabled() ? r.note : nullptr;
}

void ActiveToolsDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Whether a service exists, never the service or its key.
    const bool available = m_embeddings && m_embeddings();
    std::fputs(available ? "service? available\n" : "service? none\n", stdout);
    std::fflush(stdout);
    refresh();
}

void ActiveToolsDialog::refresh() {
    const QStringList disabled = m_disabledTools.get();
    // Asked again on every refresh: the key may have been set or removed meanwhile.
    bool asked = false;
    bool hasEmbeddings = false;
    for (Row &row : m_rows) {
        row.toggle->setChecked(DisabledTools::isOn(disabled, row.id));
        bool locked = false;
        if (row.requiresEmbeddings) {
            if (!asked) {
                hasEmbeddings = m_embeddings && m_embeddings();
                asked = true;
            }
            locked = !hasEmbeddings;
        }
        row.toggle->setEnabled(!locked);
        if (locked) {
            auto *dim = new QGraphicsOpacityEffect(row.toggle);
            dim->setOpacity(0.2);
            row.toggle->setGraphicsEffect(dim);
        } else {
            row.toggle->setGraphicsEffect(nullptr);
        }
        if (row.note)
            row.note->setVisible(locked);
    }
}
