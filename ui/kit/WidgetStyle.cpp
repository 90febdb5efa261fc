#include "ui/kit/WidgetStyle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStyle>
#include <QWidget>

void repolish(QWidget *widget)
{
    QStyle *style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    // Frames recompute their box (border, padding of the new rule) on a style change.
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(widget, &change);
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
