#include "core/ControllerModel.h"

#include "core/AppLog.h"
#include "core/NumberFormat.h"
#include "core/events/HardwareEvents.h"
#include "core/link/AccessoryController.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/settings/Settings.h"
#include "core/gcode/GcodeSender.h"
#include "core/store/StoreErrors.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "core/state/RecoveryState.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cstdio>

ScreenOrientation ControllerModel::screen_orientation = ScreenOrientation::PORTRAIT;

bool is_raspberry_pi(const QString &modelPath)
{
    QFile file(modelPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(file.readAll()).toLower().contains(QLatin1String("raspberry pi"));
}

ControllerModel::ControllerModel(QObject *parent)
    : QObject(parent)
{
#if defined(Q_OS_WIN)
    current_os = QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    current_os = QStringLiteral("Darwin");
#else
    current_os = QStringLiteral("Linux");
#endif
    desktop_os = current_os == QLatin1String("Windows") || current_os == QLatin1String("Darwin");
    calvera_hmi = QDir(QString::fromLatin1(kCalveraMarkerDir)).exists();

    settings = new Settings(this);
    comm = new CommPort(this);

    hwEvents = new HardwareEvents();
    // Every units report refreshes the read-outs in the new units.
    connect(hwEvents, &HardwareEvents::current_units, comm, [this](const QString &) { comm->requestMpos(); });
    connect(comm->cp, &CommProcess::data_received, hwEvents, &HardwareEvents::receiveData, Qt::QueuedConnection);
    // Direct: the search writes these before it reads the next bytes.
    connect(comm, &CommPort::hardware_type, hwEvents, &HardwareEvents::set_hardware_type, Qt::DirectConnection);
    connect(comm, &CommPort::bootloader_detected, hwEvents, [this] {
        std::printf("Executing lambda wrapper for bootloader mode\n");
        std::fflush(stdout);
        hwEvents->set_bootloader_mode();
    }, Qt::DirectConnection);

    // A half frame from a lost link or from before the board was identified must never
    // be completed with the next bytes.
    connect(comm, &CommPort::hardware_type, hwEvents, &HardwareEvents::reset_buffer, Qt::DirectConnection);
    connect(comm, &CommPort::bootloader_detected, hwEvents, &HardwareEvents::reset_buffer, Qt::DirectConnection);
    connect(comm->cp, &CommProcess::comm_error, hwEvents, &HardwareEvents::reset_buffer, Qt::DirectConnection);
    connect(comm, &CommPort::port_opened, hwEvents, &HardwareEvents::reset_buffer, Qt::DirectConnection);
    // A request for the planner's level that went out as the last link broke is never
    // answered: on a new link the count of answers starts level with the requests, or
    // every start fenced by a later request would wait for one answer too many.
    connect(comm, &CommPort::port_opened, hwEvents, [this] {
        const quint64 asked = this->comm->streamBufferRequests();
        quint64 answered = hwEvents->streamBufferReports.load();
        while (answered < asked && !hwEvents->streamBufferReports.compare_exchange_weak(answered, asked)) {
        }
    }, Qt::DirectConnection);
    // A lost link returns the machine state to NONE, so the next board's first IDLE
    // brings the program and the board into agreement again.
    connect(comm, &CommPort::connect_state, hwEvents, [this](CommResult result) {
        if (result == CommResult::ERROR)
            hwEvents->link_lost();
    });

    // The screen takes the status reports coalesced, whatever rate the board sends them at.
    hwEvents->paceStatusFor(this);
    hardwareThread = new QThread(this);
    hardwareThread->setObjectName(QStringLiteral("HwEventThread"));
    hwEvents->moveToThread(hardwareThread);
    connect(hardwareThread, &QThread::finished, hwEvents, &QObject::deleteLater);
    hardwareThread->start();

    state = new HardwareState(this, settings);
    state->set_event_module(hwEvents);
    gate = new MachineGate(comm, state, this);
    gate->followBus(hwEvents);
    state->gate = gate;

    hwPollingThread = new QThread(this);
    hwPollingThread->setObjectName(QStringLiteral("HwPollThread"));
    hwPolling = new HardwarePolling(comm, hwEvents);
    connect(hwEvents, &HardwareEvents::status_received, hwPolling, &HardwarePolling::status_lite_received,
            Qt::QueuedConnection);
    connect(comm->cp, &CommProcess::comm_error, hwPolling, &HardwarePolling::comm_error_handler,
            Qt::QueuedConnection);
    hwPolling->moveToThread(hwPollingThread);
    connect(hwPollingThread, &QThread::started, hwPolling, &HardwarePolling::run);
    connect(hwPollingThread, &QThread::finished, hwPolling, &QObject::deleteLater);

    gcodeSender = new GcodeSender(this, comm, hwPolling, QStringLiteral("gcode"));
    // The stream's own flow runs in the bus's thread: a busy GUI never holds it up.
    gcodeSender->connectBus(hwEvents);
    connect(gcodeSender, &GcodeSender::stream_error, this, [this](const QString &text) {
        display_message(MessageTypes::ERROR);
        error_log(text + QLatin1Char('\n'));
    });
    // A fault that ends the job stops everything else as an e-stop does, and says why.
    connect(gcodeSender, &GcodeSender::board_fault, this, [this](const QString &text) {
        display_message(MessageTypes::ERROR);
        error_log(text + QLatin1Char('\n'));
        emit hwEvents->abort();
    });
    // A board found to have dropped lines of the job is stopped at once, through the gate.
    gcodeSender->setBoardStop([this] {
        gate->requestFeedHold();
        gate->requestAbort();
    });
    // A tool change the job's board ran past is still the job's: its end waits for the change.
    gcodeSender->setChangeUnderway([this] {
        const Holder h = gate->holder();
        return h == Holder::ToolChange || h == Holder::AtcChange;
    });
    // A macro's STARVED reports are the macro's own: the job must never resume on them.
    gcodeSender->setStarvedGate([this] { return state->macro_running.load(); });

    recovery_module = new RecoveryState(this);
    // A store that could not be written says so on the error page, once per thing lost;
    // queued, so a page never changes inside the write that failed. The page is never put
    // over a running job or procedure: the text goes to the error log at once, the page
    // follows once nothing holds the machine.
    connect(&StoreErrors::instance(), &StoreErrors::save_failed, this, [this](const QString &text) {
        error_log(text + QLatin1Char('\n'));
        if (gate->held())
            m_storeErrorWaiting = true;
        else
            display_message(MessageTypes::ERROR);
    }, Qt::QueuedConnection);
    // A hold may end with no new state (a program ends after the board went IDLE): each
    // status report looks again while a page waits.
    connect(hwEvents, &HardwareEvents::status_received, this, [this] {
        if (!m_storeErrorWaiting.load())
            return;
        QMetaObject::invokeMethod(this, [this] {
            if (m_storeErrorWaiting.load() && !gate->held()) {
                m_storeErrorWaiting = false;
                display_message(MessageTypes::ERROR);
            }
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);

    // The pendant adapter's link is built but its thread is never started.
    accessory_controller = new AccessoryController();
    accessory_controller->set_controller(this);
    accessoryThread = new QThread(this);
    accessoryThread->setObjectName(QStringLiteral("AccessoryThread"));
    accessory_controller->moveToThread(accessoryThread);
    connect(accessoryThread, &QThread::started, accessory_controller, &AccessoryController::start);
}

ControllerModel::~ControllerModel()
{
    shutdown();
    // Never started, so its thread will not delete it.
    if (!hwPollingThread->isRunning() && !hwPollingThread->isFinished())
        delete hwPolling;
    // Its thread never runs, so it can go from here.
    delete accessory_controller;
}

void ControllerModel::display_message(MessageTypes msg, const QVariant &args)
{
    emit message_request({QVariant::fromValue(msg), args});
}

void ControllerModel::dismiss_message(std::optional<MessageTypes> only)
{
    emit message_dismiss(only);
}

void ControllerModel::error_log(const QString &error_msg)
{
    emit message_error(error_msg);
}

void ControllerModel::clear_error_log()
{
    emit message_clear_error_log();
}

QString ControllerModel::units() const
{
    return state ? state->units : QStringLiteral("metric");
}

QString ControllerModel::unit_format(double num) const
{
    if (units() == QLatin1String("metric"))
        return shortest_repr(round_decimals(num, 2)) + QStringLiteral(" mm");
    return shortest_repr(round_decimals(num / 25.4, 3)) + QStringLiteral(" in");
}

QString ControllerModel::unit_format(int num) const
{
    if (units() == QLatin1String("metric"))
        return QString::number(num) + QStringLiteral(" mm");
    return unit_format(static_cast<double>(num));
}

void ControllerModel::stopForQuit()
{
    if (m_stoppedForQuit)
        return;
    m_stoppedForQuit = true;
    // A quit nobody could refuse (the system's own, a signal) while the machine runs
    // must not leave it cutting on what its planner holds: it is stopped before anything
    // else ends. These go out before the port closes (the link closes after what was
    // queued before).
    const GateVerdict atRest = gate->leaveVerdict(QStringLiteral("Quitting"));
    if (!atRest.allowed) {
        LOG_WARNING() << QStringLiteral("Quitting while the machine is busy (%1): feed hold and spindle off go to "
                                        "the board.")
                             .arg(QString(atRest.why).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        gate->requestFeedHold();
        gate->spindleOff();
        m_quitStopQueued = true;
    }
    gate->closeForQuit();
}

void ControllerModel::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    std::printf("Goodbye cruel world\n");
    std::fflush(stdout);
    stopForQuit();
    // Before the poller goes: the sender's status thread switches its buffer polling.
    gcodeSender->shutdown();
    // The poller stops ticking first (its ticks use the bus), but goes only after the bus's
    // thread has ended: the sender, run on that thread, switches the poller's buffer polling.
    if (hwPollingThread->isRunning())
        hwPolling->stop_and_wait(2000);
    if (hardwareThread->isRunning()) {
        hardwareThread->quit();
        hardwareThread->wait(2000);
    }
    if (hwPollingThread->isRunning()) {
        hwPollingThread->quit();
        hwPollingThread->wait(2000);
    }
    const bool closedInOrder = comm->cp->shutdown();
    if (m_quitStopQueued) {
        if (closedInOrder)
            LOG_WARNING() << QStringLiteral("Feed hold and spindle off sent: written to the port before it closed.");
        else
            LOG_ERROR() << QStringLiteral("Feed hold and spindle off may not have reached the board: the link did "
                                          "not confirm writing them before it closed.");
    }
}
