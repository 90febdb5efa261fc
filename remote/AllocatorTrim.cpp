#include "remote/AllocatorTrim.h"

#include <QTimer>
#include <cstdio>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

AllocatorTrim::AllocatorTrim(QObject *parent, Held held, Trim trim)
    : QObject(parent), m_held(std::move(held)), m_trim(std::move(trim))
{
    if (!m_held)
        m_held = &AllocatorTrim::heldBytes;
    if (!m_trim)
        m_trim = [] {
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        };
    m_timer = new QTimer(this);
    m_timer->setInterval(kCheckMs);
    connect(m_timer, &QTimer::timeout, this, [this] { check(); });
}

void AllocatorTrim::start()
{
    m_timer->start();
}

void AllocatorTrim::check()
{
    check(m_lastTrim.isValid() ? m_lastTrim.elapsed() : qint64(kMinGapMs));
}

void AllocatorTrim::check(qint64 sinceTrimMs)
{
    const qint64 now = m_held();
    if (m_floor < 0 || now < m_floor) {
        m_floor = now;
        return;
    }
    if (now - m_floor < kStepBytes || sinceTrimMs < kMinGapMs)
        return;
    m_trim();
    m_lastTrim.start();
    ++m_trims;
    // What stays held is the allocator's own: the next trim waits for as much again.
    m_floor = m_held();
}

qint64 AllocatorTrim::heldBytes()
{
    // The second field of statm: resident pages.
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (read != 2)
        return 0;
    qint64 held = qint64(resident) * sysconf(_SC_PAGESIZE);
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    held -= qint64(info.uordblks + info.hblkhd);
#endif
    return held;
}
