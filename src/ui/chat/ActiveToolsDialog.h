#pragma once

#include "core/service/ServiceLookup.h"
#include "ui/chat/DisabledTools.h"

#include <QDialog>

class GPTTools;
class QCheckBox;
class QLabel;

// The sheet that switches a chat's tools off and on one by one: a switch per tool of the shared
// registry, editing the presenter's list of disabled ids at once (there is no cancel). The two
// tools that need text embeddings are locked while no OpenAI key is set.
class ActiveToolsDialog final : public QDialog {
    Q_OBJECT
public:
    static inline const QString requiresKeyText = QStringLiteral("Requires OpenAI API key");

    ActiveToolsDialog(GPTTools &tools, EmbeddingsServiceLookup embeddings,
                      DisabledTools::Binding disabledTools, QWidget *parent = nullptr);

    // One per registration, in the registry's order.
    QList<QCheckBox *> switches() const;
    // The "Requires OpenAI API key" note over a locked row; none for an open row.
    QLabel *lockNote(int row) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Row {
        QString id;
        bool requiresEmbeddings = false;
        QCheckBox *toggle = nullptr;
        QLabel *note = nullptr;
    };

    void refresh();

    EmbeddingsServiceLookup m_embeddings;
    DisabledTools::Binding m_disabledTools;
    QList<Row> m_rows;
};
