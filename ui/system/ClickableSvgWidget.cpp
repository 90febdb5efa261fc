#include "ui/system/ClickableSvgWidget.h"

#include <QPointer>

void ClickableSvgWidget::mousePressEvent(QMouseEvent *event)
{
    // A receiver may open a modal box and the widget may be gone when it returns.
    QPointer<ClickableSvgWidget> self(this);
    emit clicked();
    if (self)
        QSvgWidget::mousePressEvent(event);
}
