/*
 * Resets both limit texts to the stored values, emitting changed only when either text differs.
 */
#include "ui/settings/ModelLimitsViewModel.h"

#include "ui/settings/LimitText.h"

void ModelLimitsViewModel::showAppliedLimits() {
    const QString context = LimitText::fromValue(appliedContextWindow());
    const QString output = LimitText::fromValue(appliedMaxOutput());
    if (context == m_contextWindow && output == m_maxOutput)
        return;
    m_contextWindow = context;
    m_maxOutput = output;
    emit changed();
}
