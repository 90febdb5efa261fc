#pragma once
#include <QObject>
#include <functional>

// Runs `fn` once, `ms` milliseconds from now, unless `context` has been deleted by then.
// The shell's delayed follow-ups go through this so tests can run them without waiting.
using DelayedCall = std::function<void(int ms, QObject *context, std::function<void()> fn)>;

DelayedCall qtDelayedCall();
