#pragma once
#include <QTreeView>

// The file list: a touch that ends over an entry selects that entry, wherever it began.
class CustomTreeView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
