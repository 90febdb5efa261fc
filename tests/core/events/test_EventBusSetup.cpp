// The bus as the program runs it: types registered for queued signals, delivery from
// its own thread, the CPU temperature timer of the panel computer.
#include "core/events/BusTestKit.h"
#include "core/events/HardwareEvents.h"

#include <QFile>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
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
    QObject::connect(bus, &HardwareEvents::motor_error, &receiver, [&](MotorFlags e) { errors = e; });
    QSignalSpy done(bus, &HardwareEvents::motor_error);

    QMetaObject::invokeMethod(bus, "receiveData", Qt::QueuedConnection,
                              Q_ARG(QByteArray, statusLite(9, 1, 1, 2, 3, 4, 0, 0, false) + frame(190, bytes({0x03}))));
    ASSERT_TRUE(done.wait(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(pos, (AxisVector{1, 2, 3, 4}));
    EXPECT_EQ(state, MachState::MOTOR_ERROR);
    EXPECT_EQ(errors, (MotorFlags{true, true, false, false, false}));
    EXPECT_EQ(emitter, QThread::currentThreadId()) << "delivered in the receiver's thread";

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
// thread sets the board type, resets the buffer and asks whether the machine is homed.
// Run under the thread sanitizer build to check the flags.
TEST(EventBusSetup, ConcurrentUseFromTheGuiThread)
{
    auto *bus = new HardwareEvents;
    QThread thread;
    bus->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, bus, &QObject::deleteLater);
    thread.start();

    std::atomic<int> homedReports{0};
    QObject::connect(bus, &HardwareEvents::home_state, bus, [&](AxisFlags) { ++homedReports; }, Qt::DirectConnection);

    const QByteArray chunk = frame(188, bytes({1, 1, 1, 1})) + statusLite(10, 1, 0, 0, 0, 0, 0, 0, false) +
                             frame(160, R"({"msgType":"settings","parameter":"axis_enable","value":1})");
    constexpr int kChunks = 300;
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (int i = 0; i < kChunks; ++i) {
            // Split at an odd place so partial frames stay in the buffer between chunks.
            QMetaObject::invokeMethod(bus, "receiveData", Qt::QueuedConnection, Q_ARG(QByteArray, chunk.left(7)));
            QMetaObject::invokeMethod(bus, "receiveData", Qt::QueuedConnection, Q_ARG(QByteArray, chunk.mid(7)));
        }
        fed = true;
    });
    int homedSeen = 0;
    for (int i = 0; !fed.load() || i < 1000; ++i) {
        bus->set_hardware_type(i % 2 + 1);
        homedSeen += bus->is_machine_homed();
        if (i % 97 == 0)
            bus->reset_buffer();
        QThread::yieldCurrentThread();
    }
    feeder.join();
    // Wait for the bus thread to work through what was queued.
    QMetaObject::invokeMethod(bus, [] {}, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    // Resets drop the half frames they catch; everything else arrives.
    EXPECT_GT(homedReports.load(), kChunks / 2);
    SUCCEED() << homedSeen;
}
