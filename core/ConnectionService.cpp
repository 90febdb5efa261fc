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
}

void ConnectionService::connect_state_service(CommResult connect_result)
{
    CommPort *comm = m_controller->comm;
    switch (connect_result) {
    case CommResult::FAIL:
        m_controller->display_message(MessageTypes::CONNECT);
        break;
    case CommResult::ERROR:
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

void ConnectionService::connected()
{
    CommPort *comm = m_controller->comm;
    HardwareEvents *bus = m_controller->hwEvents;
    HardwareState *state = m_controller->state;
    Settings *settings = m_controller->settings;

    bus->bootloader_mode = false;
    const int hardwareMode = bus->hardwareMode.load();
    // The program's own sync: the gate lets it through only while nothing holds the machine.
    GatedCommands &syncGate = m_controller->gate->system();
    settings->sync_settings(&syncGate, hardwareMode);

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
    comm->requestToolOffset();
    comm->requestOneSetting(kSerialNumberSetting);

    m_controller->hwPolling->start_polling();
    m_controller->dismiss_message();
    if (!settings->get_parameter(MachSettings::wizard_completed).toBool())
        m_controller->display_message(MessageTypes::WELCOME_WIZARD);
}
