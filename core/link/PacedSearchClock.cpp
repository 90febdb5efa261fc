#include "core/link/PacedSearchClock.h"

#ifdef QMX_TEST_HOOKS
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QThread>

namespace {
constexpr int kGone = 2;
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

void PacedSearchClock::opened(const QString &port)
{
    m_sent = m_received = 0;
    m_patienceLeft = kPatienceMs;
    m_file = port + QStringLiteral(".io");
    Counts c;
    if (!QFile::exists(m_file)) {
        m_file.clear();
        return;
    }
    // A torn read is retried; the simulator rewrites the line on every change.
    for (int tries = 0; tries < 1000 && !readCounts(c); ++tries)
        QThread::msleep(1);
    m_read0 = c.read;
    m_taken0 = c.written - c.unread;
}

bool PacedSearchClock::readCounts(Counts &out) const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    if (fields.size() != 5)
        return false;
    bool ok[5];
    const qint64 read = fields[0].toLongLong(&ok[0]);
    const qint64 written = fields[1].toLongLong(&ok[1]);
    const qint64 unread = fields[2].toLongLong(&ok[2]);
    const int state = fields[3].toInt(&ok[3]);
    const qint64 sum = fields[4].toLongLong(&ok[4]);
    for (bool b : ok)
        if (!b)
            return false;
    if (read + written + unread + state != sum)
        return false;
    out = Counts{read, written, unread, state};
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
