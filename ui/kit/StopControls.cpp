/*
 * Tags widgets with a dynamic property and finds them again by it, so there is no separate list to
 * keep up to date. within() climbs from one widget through its parents, while onView() searches
 * down from a window.
 */
#include "ui/kit/StopControls.h"

#include <QWidget>

namespace {
constexpr const char *kProperty = "qmxStopControl";
}

void StopControls::mark(QWidget *widget)
{
    if (widget)
        widget->setProperty(kProperty, true);
}

bool StopControls::within(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kProperty).toBool())
            return true;
        // The climb ends at the first window, so a dialog whose parent is a marked control doesn't
        // count as part of it.
        if (w->isWindow())
            break;
    }
    return false;
}

QList<QRect> StopControls::onView(const QWidget *window)
{
    QList<QRect> rects;
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->property(kProperty).toBool() || !w->isVisible() || w->window() != window)
            continue;
        // A control scrolled or clipped by its frames shows only the part inside them.
        QRect seen(w->mapTo(window, QPoint(0, 0)), w->size());
        for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            seen &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        if (!seen.isEmpty())
            rects << seen;
    }
    return rects;
}
