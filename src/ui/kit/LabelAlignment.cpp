#include "ui/kit/LabelAlignment.h"

#include <QEvent>
#include <QLabel>
#include <QStyle>

namespace {

// Sets the label's alignment for its direction now and at each change of the direction.
class AlignmentFollower final : public QObject {
public:
    explicit AlignmentFollower(QLabel *label)
        : QObject(label)
        , m_label(label) {
        label->installEventFilter(this);
    }

    void setAlignment(Qt::Alignment alignment) {
        m_alignment = alignment;
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_label && event->type() == QEvent::LayoutDirectionChange)
            apply();
        return false;
    }

private:
    void apply() {
        // Absolute, so the label does not turn it round again for a text of the other direction.
        m_label->setAlignment(Qt::AlignAbsolute |
                              QStyle::visualAlignment(m_label->layoutDirection(), m_alignment));
    }

    QLabel *m_label;
    Qt::Alignment m_alignment;
};

} // namespace

namespace LabelAlignment {

void follow(QLabel *label, Qt::Alignment alignment) {
    AlignmentFollower *follower = nullptr;
    for (QObject *child : label->children())
        if (auto *found = dynamic_cast<AlignmentFollower *>(child))
            follower = found;
    if (!follower)
        follower = new AlignmentFollower(label);
    follower->setAlignment(alignment);
}

} // namespace LabelAlignment
