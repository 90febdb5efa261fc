#include "core/gcode/ChunkEncoderPool.h"

#include <QThread>
#include <algorithm>

ChunkEncoderPool::ChunkEncoderPool(int workers)
{
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { loop(); });
}

ChunkEncoderPool::~ChunkEncoderPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

int ChunkEncoderPool::defaultWorkers()
{
    // The cores this process may run on (a CPU set or a container can allow fewer than the
    // machine has).
    const int cores = QThread::idealThreadCount();
    return std::clamp(cores - 1, 0, 3);
}

void ChunkEncoderPool::run(std::function<void()> job)
{
    if (m_threads.empty()) {
        job();
        return;
    }
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        wake = m_sleeping > 0;
    }
    // Waking a thread is a system call: only a sleeping worker needs one.
    if (wake)
        m_cv.notify_one();
}

void ChunkEncoderPool::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            ++m_sleeping;
            m_cv.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            --m_sleeping;
            // Jobs left at a stop still run: their sinks wait for them.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
