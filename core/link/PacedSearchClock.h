#pragma once
#ifdef QMX_TEST_HOOKS
#include "core/link/SearchClock.h"

// The search's clock in test builds: on a port whose simulator keeps its byte counts in
// "<port>.io", the answer windows pass only while that board is idle (it has handled
// every byte sent, owes no output of its own, and all it wrote since the port was opened
// has arrived here). A board
// on a loaded machine is never given up on early, and a silent one costs no real time.
// A port without the file runs on real time.
class PacedSearchClock final : public SearchClock {
public:
    // Set in the environment, the search of a test build runs on this clock.
    static constexpr const char *kVariable = "QMX_TEST_SEARCH_PACED";
    // A board that never gets idle (its process stopped) holds the search no longer.
    static constexpr int kPatienceMs = 60000;

    qint64 elapsedMs() const override;
    void sleepMs(int ms) override;
    void opening(const QString &port) override;
    // What the open dropped came from the board as well.
    void opened(qint64 dropped) override { m_received += dropped; }
    void sent(qsizetype bytes) override { m_sent += bytes; }
    void received(qsizetype bytes) override { m_received += bytes; }

private:
    struct Counts {
        qint64 read = 0, written = 0, unread = 0;
        int state = 0;
        qint64 generation = 0;
    };
    bool readCounts(Counts &out) const;
    bool idle() const;

    QString m_file; // empty: real time
    qint64 m_virtual = 0;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    qint64 m_read0 = 0;
    qint64 m_taken0 = 0; // written minus unread before the open: what others took
    qint64 m_patienceLeft = kPatienceMs;
};
#endif
