#pragma once
// The tool table file held in a thread of its own, as a save waiting for the disk holds
// it (a client's, in the remote's tool thread), until let go. A thread that waits for the
// file meanwhile waits for that; past twice the tests' patience the file is let go anyway,
// so a GUI thread that waits for it fails its test instead of hanging it.
#include "core/tools/ToolLibrary.h"
#include "support/BoardSimFixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hometest {

class ToolFileHolder {
public:
    ToolFileHolder()
    {
        m_thread = std::thread([this] {
            const auto file = ToolLibrary::lockFile();
            std::unique_lock guard(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(guard, std::chrono::milliseconds(2 * boardsim::kPatienceMs), [this] { return m_letGo; });
            // Told while the file is still held.
            m_released = true;
        });
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return m_held; });
    }
    ~ToolFileHolder() { letGo(); }
    ToolFileHolder(const ToolFileHolder &) = delete;
    ToolFileHolder &operator=(const ToolFileHolder &) = delete;

    void letGo()
    {
        {
            std::lock_guard guard(m_mutex);
            m_letGo = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // False once the file was let go (or its time ran out).
    bool holding()
    {
        std::lock_guard guard(m_mutex);
        return !m_released;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_letGo = false;
    bool m_released = false;
    std::thread m_thread;
};

} // namespace hometest
