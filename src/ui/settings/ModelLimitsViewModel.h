#pragma once

#include <QObject>
#include <QString>

// What the default panes with a model's two limit fields (context window and maximum output)
// share without their widgets: the limits as the fields show them. While a limit is typed it
// reads as typed; once editing ends each reads as the limit applied, which the model's own may
// have lowered.
class ModelLimitsViewModel : public QObject {
    Q_OBJECT
public:
    const QString &contextWindow() const { return m_contextWindow; }
    const QString &maxOutput() const { return m_maxOutput; }
    // Each limit reads as the limit applied.
    void showAppliedLimits();

signals:
    // Anything the pane shows changed.
    void changed();

protected:
    using QObject::QObject;

    // The limits stored, as applied.
    virtual qint64 appliedContextWindow() const = 0;
    virtual qint64 appliedMaxOutput() const = 0;

    QString m_contextWindow;
    QString m_maxOutput;
};
