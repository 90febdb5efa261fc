/*
 * Fits a list's font to a fixed sample line and row count, so the items themselves never change
 * the size.
 */
#include "ui/kit/ResizableListWidget.h"

#include "ui/kit/FitFont.h"

#include <QResizeEvent>
#include <algorithm>

ResizableListWidget::ResizableListWidget(QWidget *parent) : QListWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ResizableListWidget::setVisibleRows(int rows)
{
    // At least one row, or the height test below would accept any font.
    m_rows = std::max(1, rows);
    scale();
}

void ResizableListWidget::setObjectName(const QString &name)
{
    QListWidget::setObjectName(name);
    scale();
}

void ResizableListWidget::scale()
{
    const QRect r = contentsRect();
    const int availW = r.width() - 2 * kMargin;
    const int availH = r.height() - 2 * kMargin;
    if (availW <= 0 || availH <= 0)
        return;
    fit_widget_font(this, std::min(availH, 200), [&](const QFont &f) {
        // With 300 pixels available and 15 rows, a line may be at most 20 pixels high.
        return text_advance(f, kReferenceText) <= availW && QFontMetrics(f).height() * m_rows <= availH;
    });
}

void ResizableListWidget::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    scale();
}
