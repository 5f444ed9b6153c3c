#pragma once

#include <QObject>

// The docking flags of the sliding split view, shared with whatever its columns show. A change
// from anywhere has the effects of a click on the handle: the split view stores it and applies
// the narrow-window rule.
class SlideSplitViewStateModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool leftExpanded READ leftExpanded WRITE setLeftExpanded NOTIFY leftExpandedChanged)
    Q_PROPERTY(
        bool rightExpanded READ rightExpanded WRITE setRightExpanded NOTIFY rightExpandedChanged)
public:
    using QObject::QObject;

    bool leftExpanded() const { return m_leftExpanded; }
    bool rightExpanded() const { return m_rightExpanded; }
    void setLeftExpanded(bool value);
    void setRightExpanded(bool value);

signals:
    void leftExpandedChanged(bool value);
    void rightExpandedChanged(bool value);

private:
    bool m_leftExpanded = false;
    bool m_rightExpanded = false;
};
