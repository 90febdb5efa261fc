#include "remote/AllocatorTrim.h"

#include <QElapsedTimer>
#include <QMetaObject>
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

AllocatorTrim::~AllocatorTrim()
{
    if (m_worker.joinable())
        m_worker.join();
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
    if (m_running.load())
        return;
    const qint64 now = m_held();
    const bool growing = m_lastLook >= 0 && now - m_lastLook > kSettledBytes;
    m_lastLook = now;
    if (m_floor < 0 || now < m_floor) {
        m_floor = now;
        return;
    }
    if (now - m_floor < kStepBytes || sinceTrimMs < kMinGapMs || growing)
        return;
    if (!mayTrim())
        return;
    if (m_worker.joinable())
        m_worker.join(); // the last, already over
    m_running = true;
    m_lastTrim.start();
    ++m_trims;
    // A trim locks each arena while it walks it: whoever runs it waits for every arena's
    // owner and holds them up. Here nobody who serves a stop does.
    m_worker = std::thread([this] {
        QElapsedTimer took;
        took.start();
        m_trim();
        const qint64 ms = took.elapsed();
        QMetaObject::invokeMethod(this, [this, ms] { finished(ms); }, Qt::QueuedConnection);
    });
}

void AllocatorTrim::finished(qint64 tookMs)
{
    m_longestMs = std::max(m_longestMs.load(), tookMs);
    // What stays held is the allocator's own and what is in use: the next trim waits for
    // as much again.
    m_floor = m_held();
    m_lastLook = m_floor;
    m_running = false;
    emit trimmed();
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
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

void AllocatorTrim::returnLargeBlocksAtOnce()
{
#if defined(__GLIBC__)
    // Fixed thresholds also keep the top of each arena given back once it is this large.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kLargeBlockBytes);
#endif
}
