#include "ui/kit/WidgetStyle.h"

#include <QStyle>
#include <QWidget>

void repolish(QWidget *widget)
{
    QStyle *style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

void set_widget_style(QWidget *widget, const QString &name)
{
    if (!widget)
        return;
    auto *kit = dynamic_cast<KitStyleable *>(widget);
    if (kit)
        kit->applyObjectName(name);
    else
        widget->setObjectName(name);
    repolish(widget);
    if (kit)
        kit->refit();
}
