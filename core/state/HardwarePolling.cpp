/*
 * Drives periodic requests to the board from three timers that live in the polling thread.
 * start_polling gets the thread going or queues run, which creates the timers; their ticks send
 * requests through comm, and stop deletes the timers again. The status tick is a small state
 * machine shared with status_lite_received, so a new request waits for an answer or a time-out,
 * while the diagnostics and buffer ticks send without tracking replies. A link error ends polling
 * until start_polling is called again.
 */
#include "core/state/HardwarePolling.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommandSet.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>

HardwarePolling::HardwarePolling(CommandSet *comm_, HardwareEvents *hwEvents_, const Clock *clock)
    : comm(comm_)
    , hwEvents(hwEvents_)
    , m_clock(Clock::or_system(clock))
{
}

HardwarePolling::~HardwarePolling() = default;

void HardwarePolling::start_polling()
{
    QThread *pollThread = thread();
    if (!pollThread->isRunning()) {
        // Link errors and reports queued before the first connection are stale: run
        // first, a stale link error would stop polling again at once.
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        // Its `started` enters `run`.
        pollThread->start();
        return;
    }
    // Queued so that the timers are created in the polling thread; if polling is still active, run
    // returns at its m_polling check.
    QMetaObject::invokeMethod(this, &HardwarePolling::run, Qt::QueuedConnection);
}

bool HardwarePolling::stop_and_wait(int timeoutMs)
{
    QThread *pollThread = thread();
    if (pollThread == QThread::currentThread()) {
        stop();
        return true;
    }
    // A thread that does not run has nothing ticking and would never take the call.
    if (!pollThread->isRunning())
        return true;
    // Shared with the queued lambda, because after a time-out this function has returned while the
    // call may still run and release the semaphore.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(this, [this, done] {
        stop();
        done->release();
    }, Qt::QueuedConnection);
    // Bounded: a thread that ends or hangs before taking the call can't hold up the quit.
    return done->tryAcquire(1, timeoutMs);
}

void HardwarePolling::run()
{
    // A second pass would overwrite the timer pointers and leave the earlier timers ticking.
    if (m_polling)
        return;
    if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
        AppLog::set_thread_name(QStringLiteral("HardwarePollingThread"));
    // A request left over from a lost link will never be answered.
    statusLiteRequested = false;
    statusLiteResponseReceived = false;

    status_lite = new QTimer(this);
    connect(status_lite, &QTimer::timeout, this, &HardwarePolling::status_lite_handler);
    // The interval is read here, so a later change to statusPollInterval takes effect at the next
    // run.
    status_lite->start(statusPollInterval);
    diag_lite = new QTimer(this);
    connect(diag_lite, &QTimer::timeout, this, &HardwarePolling::diag_lite_handler);
    diag_lite->start(kDiagIntervalMs);
    buffers = new QTimer(this);
    connect(buffers, &QTimer::timeout, this, &HardwarePolling::buffers_handler);
    m_buffersInterval = kBuffersIdleIntervalMs;
    buffers->start(m_buffersInterval);
    m_polling = true;

    std::printf("Started status polling.\n");
    std::fflush(stdout);
    LOG_INFO() << "Status Thread Started";
}

void HardwarePolling::drop_timers()
{
    // Pointers to the members, so that each member itself is nulled and a repeated stop finds
    // nothing to delete.
    for (QTimer **timer : {&status_lite, &diag_lite, &buffers}) {
        if (*timer) {
            (*timer)->stop();
            delete *timer;
            *timer = nullptr;
        }
    }
}

void HardwarePolling::stop()
{
    drop_timers();
    if (m_polling.exchange(false))
        LOG_INFO() << "Status Thread Stopped";
}

void HardwarePolling::comm_error_handler()
{
    std::printf("Polling Comm Error Detected.  Stopping polling.\n");
    std::fflush(stdout);
    stop();
}

void HardwarePolling::status_lite_received()
{
    statusLiteResponseReceived = true;
    status_lite_handler();
}

// An answer or a time-out just clears the outstanding request; the next call sends a new one. With
// ticks every 100 ms, a request at 0 is still waiting at 2000, is given up at 2100 and is repeated
// at 2200. A report that arrives with none outstanding triggers a request at once.
void HardwarePolling::status_lite_handler()
{
    if (!statusLiteEnabled)
        return;
    if (!statusLiteRequested) {
        comm->requestStatusLite();
        statusLiteRequested = true;
        statusLiteRequestTime = m_clock.now();
        statusLiteResponseReceived = false;
    } else if (statusLiteResponseReceived) {
        statusLiteRequested = false;
    } else if (m_clock.now() - statusLiteRequestTime > kStatusTimeoutMs) {
        LOG_WARNING() << "Status request timeout";
        statusLiteRequested = false;
    }
}

void HardwarePolling::diag_lite_handler()
{
    if (!diagLiteEnabled)
        return;
    comm->requestVoltages();
    comm->requestPacketLoss();
    comm->requestInputs();
    comm->requestTemperatures();
    if (hwEvents && hwEvents->hardwareMode == 2)
        comm->requestHomeSwitches();
    if (hwEvents) {
        // 24-hour time followed by the AM/PM designator, as the diagnostics page shows it.
        const QString now = QLocale::c().toString(QDateTime::currentDateTime(),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss AP"));
        emit hwEvents->current_time(now);
    }
}

void HardwarePolling::buffers_handler()
{
    // Read once, so the interval and the requests of this tick agree. After streaming is switched
    // on, up to 500 ms can pass before this tick shortens the period to 100 ms.
    const bool enabled = buffersEnabled;
    m_buffersInterval = enabled ? kBuffersStreamingIntervalMs : kBuffersIdleIntervalMs;
    if (buffers && buffers->interval() != m_buffersInterval)
        buffers->setInterval(m_buffersInterval);
    if (!enabled)
        return;
    comm->requestStreamBuffer();
    comm->requestMotorBuffer();
    comm->requestCurrentLine();
}
