#pragma once
#include <QAbstractItemView>

// A read-only view of a two-column model (line number, text) of millions of rows.
// QTableView keeps state for every row in its header, so each batch of rows a growing
// model announced cost time in proportion to the whole file, on the GUI thread. This view
// keeps nothing per row: all rows share one height, the first column has a fixed width
// and the second takes the rest, and only the rows on the screen are looked at. It scrolls
// a row at a time, so its scroll range stays the row count however long the file.
class FileLinesView : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int kNumberColumnWidth = 70;

    explicit FileLinesView(QWidget *parent = nullptr);

    int rowHeight() const;
    // The row at viewport height `y`; -1 when no row is there.
    int rowAt(int y) const;
    int topRow() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;

protected slots:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    int rows() const;
    // Pixels of the rows above the viewport.
    qint64 offsetY() const;
    int columnX(int column) const;
    int columnWidth(int column) const;
    // Rows wholly inside the viewport.
    int fullRows() const;
};
