/*
 * Setters that store each docking flag and signal only a real change, so setting the current value
 * again emits nothing.
 */
#include "ui/chat/SlideSplitViewStateModel.h"

void SlideSplitViewStateModel::setLeftExpanded(bool value) {
    if (m_leftExpanded == value)
        return;
    m_leftExpanded = value;
    emit leftExpandedChanged(value);
}

void SlideSplitViewStateModel::setRightExpanded(bool value) {
    if (m_rightExpanded == value)
        return;
    m_rightExpanded = value;
    emit rightExpandedChanged(value);
}
