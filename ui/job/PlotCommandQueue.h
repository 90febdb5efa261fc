#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// First-in first-out queue, unbounded, for any number of producer threads and one consumer.
// It also knows whether the consumer is busy, so a caller can wait until all is carried out.
template <class T>
class PlotCommandQueue {
public:
    void put(T item)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(item);
        }
        m_cv.notify_all();
    }

    // The next item, or nothing after `timeout`. The consumer is busy from a successful get
    // until its next call.
    std::optional<T> get(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_busy = false;
        m_cv.notify_all();
        if (!m_cv.wait_for(lock, timeout, [this] { return !m_items.empty(); }))
            return std::nullopt;
        T item = m_items.front();
        m_items.pop_front();
        m_busy = true;
        return item;
    }

    // Marks the consumer idle (when it leaves its loop).
    void done()
    {
        std::lock_guard lock(m_mutex);
        m_busy = false;
        m_cv.notify_all();
    }

    // Waits until nothing is queued and the consumer is not busy; false on time-out.
    bool waitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_items.empty() && !m_busy; });
    }

    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<T> m_items;
    bool m_busy = false;
};
