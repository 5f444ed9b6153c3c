#pragma once

#include <QWidget>

// The quick prompt's drop zone: over the whole form while files are dragged over it, the
// "Drop Files" call to drop them. The compact form lays it out in one row, the expanded one in a
// column. It takes no pointer events, so the drop reaches the form beneath.
class QuickDropZone final : public QWidget {
    Q_OBJECT
public:
    QuickDropZone(Qt::Orientation orientation, QWidget *parent);
};
