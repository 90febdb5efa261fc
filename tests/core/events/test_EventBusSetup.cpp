// The bus as the program runs it: types registered for queued signals, delivery from
// its own thread, the CPU temperature timer of the panel computer.
#include "core/events/BusTestKit.h"
#include "core/events/HardwareEvents.h"

#include <QFile>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>

using namespace bustest;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

} // namespace

TEST(EventBusSetup, EveryTypeCarriedByASignalIsRegisteredByName)
{
    HardwareEvents bus;
    const QMetaObject *mo = bus.metaObject();
    int signalCount = 0;
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Signal)
            continue;
        ++signalCount;
        for (int p = 0; p < m.parameterCount(); ++p) {
            const QByteArray name = m.parameterTypes().at(p);
            EXPECT_TRUE(QMetaType::fromName(name).isValid()) << m.methodSignature().toStdString();
            EXPECT_TRUE(m.parameterMetaType(p).isValid()) << m.methodSignature().toStdString();
        }
    }
    EXPECT_GE(signalCount, 120);
}

TEST(EventBusSetup, SignalsReachAnotherThreadQueuedAndIntact)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's event queue synchronises with futexes the thread sanitizer cannot see";
#endif
    auto *bus = new HardwareEvents;
    QThread thread;
    thread.setObjectName(QStringLiteral("HwEventThread"));
    bus->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, bus, &QObject::deleteLater);
    thread.start();

    QObject receiver;
    AxisVector pos{};
    MachState state = MachState::NONE;
    MotorFlags errors{};
    Qt::HANDLE emitter = nullptr;
    QObject::connect(bus, &HardwareEvents::mach_pos, &receiver, [&](AxisVector p) { pos = p; });
    QObject::connect(bus, &HardwareEvents::mach_state, &receiver, [&](MachState s) {
        state = s;
        emitter = QThread::currentThreadId();
    });
    bool delivered = false;
    QObject::connect(bus, &HardwareEvents::motor_error, &receiver, [&](MotorFlags e) {
        errors = e;
        delivered = true;
    });

    QMetaObject::invokeMethod(bus, "receiveData", Qt::QueuedConnection,
                              Q_ARG(QByteArray, statusLite(9, 1, 1, 2, 3, 4, 0, 0, false) + frame(190, bytes({0x03}))));
    // The receiver lives here, so its handlers run as this thread processes events.
    QDeadlineTimer deadline(60000);
    while (!delivered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(pos, (AxisVector{1, 2, 3, 4}));
    EXPECT_EQ(state, MachState::MOTOR_ERROR);
    EXPECT_EQ(errors, (MotorFlags{true, true, false, false, false}));
    EXPECT_EQ(emitter, QThread::currentThreadId()) << "delivered in the receiver's thread";

    thread.quit();
    thread.wait();
}

// A flood of reports while the screen's thread is busy: the screen then takes only the
// newest position, while every change of state still arrives, in order, after the values
// of the report that brought it.
TEST(EventBusSetup, PacedStatusIsCoalescedButKeepsEveryTransition)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's event queue synchronises with futexes the thread sanitizer cannot see";
#endif
    auto *bus = new HardwareEvents();
    QObject screen;
    bus->paceStatusFor(&screen);
    QThread thread;
    bus->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, bus, &QObject::deleteLater);
    thread.start();

    std::atomic<int> reports{0};
    std::atomic<int> cycleReports{0};
    QObject::connect(bus, &HardwareEvents::status_received, bus, [&] { ++reports; }, Qt::DirectConnection);
    QObject::connect(bus, &HardwareEvents::state_report, bus, [&](MachState s) {
        if (s == MachState::CYCLE)
            ++cycleReports;
    }, Qt::DirectConnection);
    QStringList seen; // in the screen's thread, in arrival order
    int frames = 0;
    QObject::connect(bus, &HardwareEvents::mach_pos, &screen, [&](AxisVector p) { seen << QString::number(p[0]); });
    QObject::connect(bus, &HardwareEvents::mach_state, &screen,
                     [&](MachState s) { seen << machStateName(s); });
    QObject::connect(bus, &HardwareEvents::status_frame, &screen, [&] { ++frames; });

    // Reports 1..50, X = report number; CYCLE for report 26 only.
    QByteArray flood;
    constexpr int kReports = 50;
    for (int i = 1; i <= kReports; ++i)
        flood += statusLite(i == 26 ? 2 : 1, 1, float(i), 0, 0, 0, 0, 0, false);
    QMetaObject::invokeMethod(bus, "receiveData", Qt::QueuedConnection, Q_ARG(QByteArray, flood));
    // This thread takes no event until the bus has decoded the whole flood.
    QDeadlineTimer hang(60000);
    while (reports.load() < kReports && !hang.hasExpired())
        QThread::yieldCurrentThread();
    ASSERT_EQ(reports.load(), kReports);
    EXPECT_EQ(cycleReports.load(), 1) << "the stream's flow sees every report";
    while (!seen.contains(QStringLiteral("50")) && !hang.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const QString idle = machStateName(MachState::IDLE);
    const QString cycle = machStateName(MachState::CYCLE);
    EXPECT_EQ(seen, (QStringList{"1", idle, "26", cycle, "27", idle, "50"}));
    EXPECT_LE(frames, 4);

    thread.quit();
    thread.wait();
}

TEST(EventBusSetup, CpuTemperatureTimerOnlyOnARaspberryPi)
{
    QTemporaryDir dir;
    const QString thermal = writeFile(dir, "temp", "48312\n");

    CpuTemperatureSource desktop{writeFile(dir, "model-pc", "Generic x86 board"), thermal};
    HardwareEvents plain(desktop);
    EXPECT_EQ(plain.cpuTemperatureTimer(), nullptr);

    CpuTemperatureSource pi{writeFile(dir, "model-pi", QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)), thermal};
    HardwareEvents panel(pi);
    QTimer *timer = panel.cpuTemperatureTimer();
#ifdef Q_OS_LINUX
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    SignalRecorder rec(&panel);
    // Fire the timer's tick without waiting for it.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(rec.log(), QStringList{"cpu_temperature(48.3)"});
#else
    EXPECT_EQ(timer, nullptr);
#endif
}

TEST(EventBusSetup, UploadRelayAndNotices)
{
    HardwareEvents bus;
    SignalRecorder rec(&bus);
    bus.file_upload_relay();
    emit bus.abort();
    emit bus.tool_num(3);
    emit bus.mach_state(MachState::OFFLINE);
    EXPECT_EQ(rec.log(), (QStringList{"file_uploaded()", "abort()", "tool_num(3)", "mach_state(OFFLINE)"}));
}

// Cross-thread use as in the program: bytes decoded in the bus thread while the GUI
// thread sets the board type and the bootloader flag, resets the buffer and asks whether
// the machine is homed. Chunks are handed over with standard primitives the thread
// sanitizer understands (build with -DQMX_TSAN=ON to check the bus's flags).
TEST(EventBusSetup, ConcurrentUseFromTheGuiThread)
{
    HardwareEvents bus;
    std::atomic<int> homedReports{0};
    QObject::connect(&bus, &HardwareEvents::home_state, &bus, [&](AxisFlags) { ++homedReports; },
                     Qt::DirectConnection);

    const QByteArray chunk = frame(188, bytes({1, 1, 1, 1})) + statusLite(10, 1, 0, 0, 0, 0, 0, 0, false) +
                             frame(160, R"({"msgType":"settings","parameter":"axis_enable","value":1})");
    constexpr int kChunks = 400;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<QByteArray> queue;
    bool finished = false;

    std::thread decoder([&] {
        for (;;) {
            QByteArray next;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return finished || !queue.empty(); });
                if (queue.empty())
                    return;
                next = queue.front();
                queue.pop_front();
            }
            bus.receiveData(next);
        }
    });

    int homedSeen = 0;
    for (int i = 0; i < kChunks; ++i) {
        {
            std::lock_guard lock(mutex);
            // Split at an odd place so partial frames stay in the buffer between chunks.
            queue.push_back(chunk.left(7));
            queue.push_back(chunk.mid(7));
        }
        ready.notify_one();
        bus.set_hardware_type(i % 2 + 1);
        homedSeen += bus.is_machine_homed() ? 1 : 0;
        if (i % 97 == 0)
            bus.reset_buffer();
        if (i == kChunks - 50)
            bus.set_bootloader_mode();
        if (i == kChunks - 40)
            bus.bootloader_mode = false;
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    ready.notify_one();
    decoder.join();

    // Resets and the bootloader spell drop what they catch; everything else arrives.
    EXPECT_GT(homedReports.load(), kChunks / 2);
    EXPECT_GE(homedSeen, 0);
}
