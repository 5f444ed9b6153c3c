#pragma once

#include <QWidget>

#include <functional>

// The "Context Window" rule in "v2a1" that stands above the first message the model still sees:
// a line, the label with a down arrow, a line. Each message list says where the rule runs within
// the marker and how far the arrow sits above the line.
class ContextWindowMarker final : public QWidget {
public:
    using Area = std::function<QRect(const QRect &bounds)>;

    ContextWindowMarker(Area area, int arrowRaise, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Area m_area;
    int m_arrowRaise;
};
