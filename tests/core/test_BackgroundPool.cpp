#include "core/BackgroundPool.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

int niceOfThisThread()
{
    return getpriority(PRIO_PROCESS, 0);
}

int lowered()
{
    BackgroundPool::lowerThisThread();
    return niceOfThisThread();
}

} // namespace

// The panel's background reading yields the CPU to the GUI thread: its threads run nicer
// than the program, by the same steps however many tasks they have run, and the GUI
// thread keeps its own, also when it runs a task itself because it waited for one that had
// not started (Qt then takes the task off the pool).
TEST(BackgroundPool, ItsThreadsYieldToTheGuiThreadWhichStaysAsItWas)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    const int own = niceOfThisThread();
    if (own + BackgroundPool::kNice > 19)
        GTEST_SKIP() << "this test already runs at nice " << own;
    QThreadPool *pool = BackgroundPool::instance();
    ASSERT_NE(pool, nullptr);
    EXPECT_NE(pool, QThreadPool::globalInstance());
    pool->setMaxThreadCount(1); // every task on one thread
    for (int round = 0; round < 3; ++round) {
        // Waited for at once: the task still runs on the pool's thread.
        QFuture<int> seen = BackgroundPool::run(&niceOfThisThread);
        EXPECT_EQ(seen.result(), own + BackgroundPool::kNice) << "task " << round;
    }
    EXPECT_EQ(niceOfThisThread(), own);

    // The pool's one thread held: the next task waits, and result() runs it here.
    QSemaphore go;
    QFuture<void> holding = QtConcurrent::run(pool, [&go] { go.acquire(); });
    QFuture<int> taken = QtConcurrent::run(pool, &lowered);
    EXPECT_EQ(taken.result(), own);
    go.release();
    holding.waitForFinished();
    EXPECT_EQ(niceOfThisThread(), own);
    // Qt's global pool is left as it was.
    QFuture<int> global = QtConcurrent::run([] { return niceOfThisThread(); });
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(global.result(), own);
    pool->setMaxThreadCount(QThread::idealThreadCount());
}
