/*
 * Implements DelayedCall with single-shot timers, which need a running event loop.
 */
#include "ui/shell/DelayedCall.h"

#include <QTimer>

DelayedCall qtDelayedCall()
{
    return [](int ms, QObject *context, std::function<void()> fn) {
        QTimer::singleShot(ms, context, std::move(fn));
    };
}
