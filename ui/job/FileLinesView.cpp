/*
 * Draws a two-column model as a table by arithmetic alone: rows share one height, so a row's place
 * is its number times rowHeight() less offsetY(). The vertical scroll bar holds a row number, and
 * painting, hit testing and cell rectangles all go through offsetY(), so they agree on where a row
 * lies. updateGeometries() derives the bar's range from the row count and the viewport height and
 * has to run again when either changes. Pixel positions are 64-bit because a long file is taller
 * than an int can hold.
 */
#include "ui/job/FileLinesView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <limits>

FileLinesView::FileLinesView(QWidget *parent)
    : QAbstractItemView(parent)
{
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Never below 1, because fullRows(), rowAt() and paintEvent() divide by it.
int FileLinesView::rowHeight() const
{
    // The height a table's rows get from the style, so the viewer looks as it did as one.
    return std::max(1, style()->pixelMetric(QStyle::PM_HeaderDefaultSectionSizeVertical, nullptr, this));
}

int FileLinesView::rows() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int FileLinesView::topRow() const
{
    return verticalScrollBar()->value();
}

qint64 FileLinesView::offsetY() const
{
    // At the end of the range the last row sits on the viewport's bottom edge, as in a table.
    QScrollBar *bar = verticalScrollBar();
    // With 100 rows of 30 pixels and a viewport 310 high, the bar ends at 90. There 90 * 30 = 2700
    // is cut to 3000 - 310 = 2690, so the last 10 pixels of row 89 show at the top and row 99 is
    // seen whole.
    const qint64 top = qint64(bar->value()) * rowHeight();
    if (bar->maximum() > 0 && bar->value() == bar->maximum())
        return std::max<qint64>(0, std::min(top, qint64(rows()) * rowHeight() - viewport()->height()));
    return top;
}

int FileLinesView::fullRows() const
{
    return viewport()->height() / rowHeight();
}

int FileLinesView::columnX(int column) const
{
    return column == 0 ? 0 : kNumberColumnWidth;
}

int FileLinesView::columnWidth(int column) const
{
    return column == 0 ? kNumberColumnWidth : std::max(0, viewport()->width() - kNumberColumnWidth);
}

int FileLinesView::rowAt(int y) const
{
    // Integer division rounds towards zero, so without this a point just above the viewport would
    // count as row 0.
    if (y < 0)
        return -1;
    const qint64 row = (offsetY() + y) / rowHeight();
    return row < rows() ? int(row) : -1;
}

QRect FileLinesView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.column() > 1)
        return {};
    // One pixel of each cell is the grid line on its right and at its bottom.
    const qint64 y = qint64(index.row()) * rowHeight() - offsetY();
    // A cell more than a row's height outside the viewport gets an empty rectangle, which also
    // keeps y small enough for the cast to int below.
    if (y < -rowHeight() || y > viewport()->height() + rowHeight())
        return {};
    return QRect(columnX(index.column()), int(y), columnWidth(index.column()) - 1, rowHeight() - 1);
}

void FileLinesView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    const int row = index.row();
    const int top = topRow();
    // A viewport lower than one row still counts as showing one, so the sums below stay
    // meaningful.
    const int shown = std::max(1, fullRows());
    int next = top;
    switch (hint) {
    // Scrolls no further than needed. With 10 rows shown from row 0, asking for row 12 gives 12 -
    // 10 + 1 = 3, so rows 3 to 12 are shown; a row already in view leaves the position alone.
    case EnsureVisible:
        if (row < top)
            next = row;
        else if (row >= top + shown)
            next = row - shown + 1;
        break;
    case PositionAtTop:
        next = row;
        break;
    case PositionAtBottom:
        next = row - shown + 1;
        break;
    case PositionAtCenter:
        // With 10 rows shown, row 50 gives 50 - 4 = 46, so rows 46 to 55 are on the screen.
        next = row - (shown - 1) / 2;
        break;
    }
    // The upper end needs no test here, since the scroll bar limits a value to its own range.
    verticalScrollBar()->setValue(std::max(0, next));
}

QModelIndex FileLinesView::indexAt(const QPoint &point) const
{
    const int row = rowAt(point.y());
    if (row < 0 || point.x() < 0 || point.x() >= viewport()->width() || !model())
        return {};
    return model()->index(row, point.x() < kNumberColumnWidth ? 0 : 1, rootIndex());
}

QModelIndex FileLinesView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = rows();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    // Held in 64 bits and limited once at the end, so the cases below may step past either end: a
    // page of 10 up from row 3 gives -7, which becomes row 0.
    qint64 row = current.row();
    int column = current.column();
    const int page = std::max(1, fullRows());
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
        column = 0;
        break;
    case MoveRight:
        column = 1;
        break;
    }
    return model()->index(int(std::clamp<qint64>(row, 0, count - 1)), column, rootIndex());
}

int FileLinesView::horizontalOffset() const
{
    return 0;
}

int FileLinesView::verticalOffset() const
{
    // Qt wants an int here, so the offset is capped at the largest one; the view's own drawing
    // uses offsetY() and is not affected by the cap.
    return int(std::min<qint64>(offsetY(), std::numeric_limits<int>::max()));
}

bool FileLinesView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void FileLinesView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    // The corners are turned into cells through indexAt(), and the block between them goes to the
    // selection model. If either corner is not on a cell, the selection stays as it was.
    const QRect r = rect.normalized();
    const QModelIndex topLeft = indexAt(r.topLeft());
    const QModelIndex bottomRight = indexAt(r.bottomRight());
    if (!selectionModel() || !topLeft.isValid() || !bottomRight.isValid())
        return;
    selectionModel()->select(QItemSelection(topLeft, bottomRight), command);
}

QRegion FileLinesView::visualRegionForSelection(const QItemSelection &selection) const
{
    const int top = topRow();
    // One row more than fit whole, to take in a row cut off at the bottom edge.
    const int last = top + fullRows() + 1;
    QRegion region;
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        // Only the part on the screen: a range may span the whole file.
        const int first = std::max(range.top(), top);
        const int end = std::min(range.bottom(), last);
        if (first > end)
            continue;
        const QRect a = visualRect(model()->index(first, range.left(), rootIndex()));
        const QRect b = visualRect(model()->index(end, range.right(), rootIndex()));
        // The first and last cells of the clipped range are enough: the rectangle around both
        // covers the cells between them.
        region += a.united(b);
    }
    return region;
}

void FileLinesView::initViewItemOption(QStyleOptionViewItem *option) const
{
    QAbstractItemView::initViewItemOption(option);
    // Lets the selection colour fill the whole cell rather than just the part behind the text.
    option->showDecorationSelected = true;
}

void FileLinesView::updateGeometries()
{
    // A row a step: the range is the row count less the rows the viewport holds whole.
    const int count = rows();
    // With 100 rows and 10 that fit, the range is 0 to 90; when all the rows fit it is 0 to 0 and
    // there is nothing to scroll.
    const int shown = fullRows();
    if (viewport()->height() <= 0 || count <= 0) {
        verticalScrollBar()->setRange(0, 0);
    } else {
        verticalScrollBar()->setPageStep(std::max(1, shown));
        verticalScrollBar()->setSingleStep(1);
        verticalScrollBar()->setRange(0, std::max(0, count - shown));
    }
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void FileLinesView::scrollContentsBy(int, int)
{
    // The scroll bar counts rows, not pixels; a screen of rows costs little to draw anew.
    viewport()->update();
}

void FileLinesView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // The range depends on the row count, so without this the new rows could not be scrolled to.
    // The cost does not grow with the number of rows.
    updateGeometries();
    viewport()->update();
}

void FileLinesView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const int count = rows();
    if (count == 0 || !itemDelegate())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rh = rowHeight();
    const qint64 offset = offsetY();
    // The bottom of the last row and the right of the text column, as drawn by the grid.
    const qint64 lastY = qint64(count) * rh - offset - 1;
    const int lastX = viewport()->width() - 1;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    QItemSelectionModel *selection = selectionModel();
    const QColor gridColor = QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));

    for (QRect dirty : event->region()) {
        // Cut to the area the rows cover. When the rows end above the dirty part, the rectangle
        // becomes invalid and is skipped, leaving the background as it is.
        dirty.setBottom(int(std::min<qint64>(dirty.bottom(), lastY)));
        dirty.setRight(std::min(dirty.right(), lastX));
        if (!dirty.isValid())
            continue;
        // Just the rows touching the dirty part are visited. With 30-pixel rows, an offset of 2690
        // and a dirty top of 0, the first is 2690 / 30 = 89, drawn from y = -20.
        const int first = int((offset + dirty.top()) / rh);
        const int last = int(std::min<qint64>((offset + dirty.bottom()) / rh, count - 1));
        for (int row = first; row <= last; ++row) {
            const int y = int(qint64(row) * rh - offset);
            for (int column = 0; column < 2; ++column) {
                const QModelIndex index = model()->index(row, column, rootIndex());
                QStyleOptionViewItem cell = option;
                // One pixel is left free on the right and at the bottom for the grid lines drawn
                // after the cells.
                cell.rect = QRect(columnX(column), y, columnWidth(column) - 1, rh - 1);
                if (!cell.rect.intersects(dirty))
                    continue;
                if (selection && selection->isSelected(index))
                    cell.state |= QStyle::State_Selected;
                if (option.state & QStyle::State_Enabled) {
                    // The model can disable a single cell while the view is enabled; that cell
                    // then takes the disabled colours. In a disabled view the option already says
                    // so for all cells.
                    if (model()->flags(index) & Qt::ItemIsEnabled) {
                        cell.palette.setCurrentColorGroup(QPalette::Normal);
                    } else {
                        cell.state &= ~QStyle::State_Enabled;
                        cell.palette.setCurrentColorGroup(QPalette::Disabled);
                    }
                }
                if (focus && index == current)
                    cell.state |= QStyle::State_HasFocus;
                // The row panel goes first, as the delegate paints its content over it.
                style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
                itemDelegateForIndex(index)->paint(&painter, cell, index);
            }
        }
        // The painter is shared by the dirty rectangles, so its pen is put back after the grid for
        // the cells of the next one.
        const QPen old = painter.pen();
        painter.setPen(QPen(gridColor, 1, Qt::SolidLine));
        for (int row = first; row <= last; ++row) {
            const int y = int(qint64(row) * rh - offset) + rh - 1;
            // The half-pixel shift puts a one-pixel line on the centre of its pixels.
            painter.drawLine(QLineF(dirty.left(), y, dirty.right(), y).translated(0.5, 0.5));
        }
        for (int column = 0; column < 2; ++column) {
            const int x = columnX(column) + columnWidth(column) - 1;
            if (x >= dirty.left() && x <= dirty.right())
                painter.drawLine(QLineF(x, dirty.top(), x, dirty.bottom()).translated(0.5, 0.5));
        }
        painter.setPen(old);
    }
}
