#pragma once

#include <QFuture>
#include <QPromise>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QThreadPool;

// Threads for the panel's background reading (folders, the tool file). They run a few nice
// steps below the program, so on a busy panel they yield the CPU to the GUI thread, which
// serves PAUSE and the remote clients' telemetry. Qt's thread priorities do nothing for
// ordinary threads on Linux; a thread's nice value does.
class BackgroundPool {
public:
    static constexpr int kNice = 5;

    // A pool of its own: a thread once lowered is never handed to other work.
    static QThreadPool *instance();

    // Lowers the calling thread for good, unless it is the GUI thread; each task of the
    // pool starts with it. (A raise back would need a privilege the program does not have.)
    static void lowerThisThread();

    // Runs `task` on a lowered thread of the pool. Waiting for the future never runs the
    // task in the waiting thread.
    template <typename Task>
    static auto run(Task task) -> QFuture<std::invoke_result_t<Task &>>
    {
        using Result = std::invoke_result_t<Task &>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        start([promise, task = std::move(task)]() mutable {
            lowerThisThread();
            try {
                if constexpr (std::is_void_v<Result>)
                    task();
                else
                    promise->addResult(task());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

private:
    static void start(std::function<void()> work);
};
