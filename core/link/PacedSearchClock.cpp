#include "core/link/PacedSearchClock.h"

#ifdef QMX_TEST_HOOKS
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QThread>

namespace {
constexpr int kGone = 2;
// How long a fresh line of counts is waited for before the open.
constexpr int kFreshMs = 2000;
}

qint64 PacedSearchClock::elapsedMs() const
{
    return m_file.isEmpty() ? SearchClock::elapsedMs() : m_virtual;
}

void PacedSearchClock::sleepMs(int ms)
{
    if (m_file.isEmpty()) {
        SearchClock::sleepMs(ms);
        return;
    }
    // The received bytes are counted as they are delivered, so events run meanwhile.
    // The patience is one budget per opened port: a board that never gets idle costs it
    // once, not once for every look of every answer window.
    QElapsedTimer guard;
    guard.start();
    while (m_patienceLeft > 0 && !idle()) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
        if (guard.elapsed() >= m_patienceLeft)
            m_patienceLeft = 0;
    }
    if (m_patienceLeft > 0)
        m_patienceLeft -= guard.elapsed();
    else
        SearchClock::sleepMs(ms);
    m_virtual += ms;
}

void PacedSearchClock::opening(const QString &port)
{
    m_sent = m_received = 0;
    m_patienceLeft = kPatienceMs;
    m_file = port + QStringLiteral(".io");
    if (!QFile::exists(m_file)) {
        m_file.clear();
        return;
    }
    // What the board wrote and nobody read yet is what we will receive. The counts are
    // taken before our side opens the port (once open, it reads at once) and from a line
    // the simulator wrote after this call (an older one may miss a previous reader's
    // last bytes). A simulator stuck writing to a full port is not waited for.
    Counts c;
    QElapsedTimer guard;
    guard.start();
    qint64 first = -1;
    while (guard.elapsed() < kFreshMs) {
        if (readCounts(c)) {
            if (first < 0)
                first = c.generation;
            if (c.state == kGone || c.generation >= first + 2)
                break;
        }
        QThread::msleep(1);
    }
    m_read0 = c.read;
    m_taken0 = c.written - c.unread;
}

bool PacedSearchClock::readCounts(Counts &out) const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    if (fields.size() != 6)
        return false;
    bool ok[6];
    const qint64 read = fields[0].toLongLong(&ok[0]);
    const qint64 written = fields[1].toLongLong(&ok[1]);
    const qint64 unread = fields[2].toLongLong(&ok[2]);
    const int state = fields[3].toInt(&ok[3]);
    const qint64 generation = fields[4].toLongLong(&ok[4]);
    const qint64 sum = fields[5].toLongLong(&ok[5]);
    for (bool b : ok)
        if (!b)
            return false;
    if (read + written + unread + state + generation != sum)
        return false;
    out = Counts{read, written, unread, state, generation};
    return true;
}

bool PacedSearchClock::idle() const
{
    Counts c;
    if (!readCounts(c))
        return false;
    if (c.state == kGone)
        return true;
    return c.state == 0 && c.unread == 0 && c.read - m_read0 >= m_sent && m_received >= c.written - m_taken0;
}
#endif
