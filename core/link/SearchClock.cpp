/*
 * Runs on real time: milliseconds count from construction, and a sleep blocks the thread without
 * delivering events.
 */
#include "core/link/SearchClock.h"

#include <QCoreApplication>
#include <QThread>

SearchClock::SearchClock()
{
    m_timer.start();
}

qint64 SearchClock::elapsedMs() const
{
    return m_timer.elapsed();
}

void SearchClock::sleepMs(int ms)
{
    QThread::msleep(ulong(ms));
}

void SearchClock::processEvents()
{
    QCoreApplication::processEvents();
}
