#include "core/link/SearchClock.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

SearchClock::SearchClock(int slowdown)
    : m_slowdown(std::max(1, slowdown))
{
    m_timer.start();
}

qint64 SearchClock::elapsedMs() const
{
    return m_timer.elapsed() / m_slowdown;
}

void SearchClock::sleepMs(int ms)
{
    QThread::msleep(ulong(ms));
}

void SearchClock::processEvents()
{
    QCoreApplication::processEvents();
}
