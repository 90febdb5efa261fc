#include "core/ConnectionService.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"

#include <QTimer>

ConnectionService::ConnectionService(ControllerModel *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_delay([this](int ms, std::function<void()> fn) { QTimer::singleShot(ms, this, std::move(fn)); })
{
    connect(controller->hwEvents, &HardwareEvents::mach_state, this, &ConnectionService::boardState);
}

bool ConnectionService::holdsProgram(MachState state)
{
    switch (state) {
    case MachState::CYCLE:
    case MachState::HOLD:
    case MachState::STOPPING:
    case MachState::STARVED:
    case MachState::RESUME:
    case MachState::TOOLCHANGE_START:
    case MachState::DWELL_START:
    case MachState::DWELL:
        return true;
    default:
        return false;
    }
}

void ConnectionService::connect_state_service(CommResult connect_result)
{
    CommPort *comm = m_controller->comm;
    switch (connect_result) {
    case CommResult::FAIL:
        m_controller->display_message(MessageTypes::CONNECT);
        break;
    case CommResult::ERROR:
        m_awaitingState = false;
        m_settingsPending = false;
        m_controller->display_message(MessageTypes::DISCONNECT);
        break;
    case CommResult::BOOTLOADER:
        m_controller->dismiss_message();
        m_controller->display_message(MessageTypes::FIRMWARE);
        break;
    case CommResult::BOOTLOADER_STARTED:
        // The board restarts into its bootloader; both delays count from now.
        m_delay(kBootloaderCloseMs, [comm] { comm->closeSerialPort(); });
        m_delay(kBootloaderSearchMs, [comm] { comm->detectController(); });
        break;
    case CommResult::SUCCESS:
        connected();
        break;
    case CommResult::QMX2_PROGRAMMER:
    case CommResult::JDQ4_ADAPTER:
        break;
    }
}

void ConnectionService::sendSettings()
{
    HardwareState *state = m_controller->state;
    // The program's own sync: the gate lets it through only while nothing holds the machine.
    GatedCommands &syncGate = m_controller->gate->system();
    m_controller->settings->sync_settings(&syncGate, m_controller->hwEvents->hardwareMode.load());

    // A value the store holds as nothing is not sent: zero would overwrite the board's
    // own offset with a number nobody chose.
    const QVariant toolOffset = state->get_value(QStringLiteral("tool_offset"));
    if (toolOffset.isValid())
        syncGate.setToolOffset(toolOffset.toFloat());
    else
        LOG_WARNING() << QStringLiteral("No stored tool offset; the board keeps its own.");
    const QVariant spindleOffset = state->get_value(QStringLiteral("spindle_offset"));
    if (spindleOffset.isValid())
        syncGate.setSpindleOffset(spindleOffset.toFloat());
    else
        LOG_WARNING() << QStringLiteral("No stored spindle offset; the board keeps its own.");
    // Asked only after the program's own value went out: a board that restarted since
    // (its power-up offset) must not overwrite the operator's tool offset.
    m_controller->comm->requestToolOffset();
}

void ConnectionService::boardState(MachState state)
{
    if (state == MachState::NONE || state == MachState::OFFLINE)
        return;
    if (m_awaitingState) {
        m_awaitingState = false;
        if (state != MachState::IDLE) {
            LOG_WARNING() << QStringLiteral("The board reports %1 on connection; its program is ended.")
                                 .arg(machStateName(state));
            // The stream that fed it ended with the link: whatever the board holds is the
            // rest of a job nobody follows any more.
            if (holdsProgram(state)) {
                m_controller->display_message(MessageTypes::ERROR);
                m_controller->error_log(QStringLiteral(
                    "The link to the controller was lost during the program, and the controller still held it. "
                    "The program was ended and cannot be resumed; Restore runs it again from the last line "
                    "recorded.\n"));
            }
            m_controller->gate->requestAbort();
        }
    }
    if (m_settingsPending && state == MachState::IDLE) {
        m_settingsPending = false;
        sendSettings();
    }
}

void ConnectionService::connected()
{
    CommPort *comm = m_controller->comm;
    HardwareEvents *bus = m_controller->hwEvents;
    HardwareState *state = m_controller->state;
    Settings *settings = m_controller->settings;

    bus->bootloader_mode = false;
    const int hardwareMode = bus->hardwareMode.load();
    // The board's first state report is its word on what it still holds (a program
    // started before this one, a job across a lost link, a homing): nothing of the
    // program's own goes to it before. A board holding a job is ended first; the settings
    // and offsets go once it reports IDLE.
    m_awaitingState = true;
    m_settingsPending = true;

    comm->requestWcsOffsets();
    comm->requestDistanceMode();
    comm->requestProbeState();
    comm->requestToolsetState();
    comm->requestOutputs();
    comm->requestOffsets();
    if (hardwareMode == 1) {
        for (quint8 number : kQmx1Settings)
            comm->requestOneSetting(number);
    }
    if (hardwareMode == 2)
        m_delay(kMotorErrorsMs, [comm] { comm->requestMotorErrors(); });

    const QVariant currentTool = state->get_value(QStringLiteral("current_tool"));
    if (currentTool.isValid())
        emit bus->tool_num(currentTool.toInt());

    comm->enableAsync();
    comm->requestHomed();
    comm->requestUnits();
    comm->requestCurrentWcs();
    comm->requestSpindleState();
    comm->requestSpindleCurrent();
    comm->requestSpindleTarget();
    comm->requestToolDiameter();
    comm->requestOneSetting(kSerialNumberSetting);

    m_controller->hwPolling->start_polling();
    m_controller->dismiss_message();
    if (!settings->get_parameter(MachSettings::wizard_completed).toBool())
        m_controller->display_message(MessageTypes::WELCOME_WIZARD);
}
