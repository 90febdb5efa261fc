#include "core/BackgroundPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Destroyed at exit like Qt's own global pool, after its tasks end.
Q_GLOBAL_STATIC(QThreadPool, g_pool)

QThreadPool *BackgroundPool::instance()
{
    return g_pool();
}

void BackgroundPool::start(std::function<void()> work)
{
    g_pool()->start(std::move(work));
}

void BackgroundPool::lowerThisThread()
{
#ifdef Q_OS_LINUX
    // A task waited for before it started is run by the waiting thread itself (Qt takes it
    // off the pool): the GUI thread must never be lowered that way.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return;
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const int nice = getpriority(PRIO_PROCESS, 0);
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), std::min(19, nice + kNice));
#endif
}
