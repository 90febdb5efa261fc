/*
 * Holds one speed index for a controller model and the speed it stands for. `choose` and `step`
 * change the index, look the speed up, send it through the gate and only then emit, so listeners
 * find the new values in place. Index and speed are atomics, which lets `send` run outside the GUI
 * thread.
 */
#include "ui/home/JogSpeedChoice.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"

#include <algorithm>

JogSpeedChoice *JogSpeedChoice::of(ControllerModel *controller)
{
    // The constructor makes the choice a direct child of the model, so later calls find the first
    // one.
    if (auto *choice = controller->findChild<JogSpeedChoice *>(QString(), Qt::FindDirectChildrenOnly))
        return choice;
    return new JogSpeedChoice(controller);
}

JogSpeedChoice::JogSpeedChoice(ControllerModel *controller)
    : QObject(controller)
    , m_controller(controller)
{
    read_speed();
    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::settings_jog_speeds, this, &JogSpeedChoice::read_speed);
    // One step per button press, however many pads are built.
    connect(bus, &HardwareEvents::jog_increase_speed, this, [this] { step(1); });
    connect(bus, &HardwareEvents::jog_decrease_speed, this, [this] { step(-1); });
}

void JogSpeedChoice::read_speed()
{
    const QList<double> speeds = m_controller->settings->getDoubleList(MachSettings::jog_speeds);
    const int i = m_index.load();
    double speed = i < speeds.size() ? speeds[i] : 0.0;
    // A stored speed no axis can reach (a settings file from elsewhere) goes out as the
    // fastest any axis can move.
    double fastest = 0;
    for (double v : m_controller->settings->getDoubleList(MachSettings::axis_velocity))
        fastest = std::max(fastest, v);
    // With a stored speed of 20000 and a fastest axis of 8000, 8000 goes out. Without axis
    // velocities there is no cap.
    if (fastest > 0)
        speed = std::min(speed, fastest);
    m_speed = float(speed);
}

void JogSpeedChoice::choose(int index)
{
    if (index < 0 || index > 3)
        return;
    m_index = index;
    read_speed();
    send();
    emit chosen(index);
}

void JogSpeedChoice::step(int by)
{
    // At 3 a further step up stays at 3, yet still sends and emits.
    m_index = std::clamp(m_index.load() + by, 0, 3);
    read_speed();
    send();
    emit stepped(m_index.load());
}

void JogSpeedChoice::send() const
{
    // Read once, so the value tested is the value sent. Zero means no entry and is not sent.
    if (const float s = m_speed.load(); s > 0)
        m_controller->gate->jogSetSpeed(s);
}
