/*
 * Starts and stops the board simulator as a process of its own and connects a controller to it.
 * The order is start, then connectBoard with the same link, then stop or destruction. Both waits
 * for the board run the event loop, so the window stays alive meanwhile.
 */
#include "SimBoard.h"

#include "ShotRunner.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace gallery {

SimBoard::~SimBoard() { stop(); }

void SimBoard::stop()
{
    if (m_sim.state() == QProcess::NotRunning)
        return;
    // Asks the process to end and forces it after 3 s, so the destructor can take up to 6 s.
    m_sim.terminate();
    if (!m_sim.waitForFinished(3000)) {
        m_sim.kill();
        m_sim.waitForFinished(3000);
    }
}

bool SimBoard::start(const QStringList &args)
{
    m_sim.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/qmx-board-sim"));
    m_sim.setArguments(QStringList{QStringLiteral("--link"), link()} + args);
    m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sim.start();
    if (!waitFor([this] { return QFile::exists(link()); }, 30000)) {
        std::fprintf(stderr, "qmx-board-sim did not start\n");
        return false;
    }
    return true;
}

bool connectBoard(ControllerModel &controller, const QString &link, int model,
                  const std::function<void()> &beforePolling)
{
    CommResult opened = CommResult::FAIL;
    for (int attempt = 0; attempt < 3 && opened != CommResult::SUCCESS; ++attempt)
        opened = controller.comm->openSerialPort(link);
    if (opened != CommResult::SUCCESS) {
        std::fprintf(stderr, "the simulator's port did not open\n");
        return false;
    }
    controller.hwEvents->hardwareMode = model;
    controller.comm->enableAsync();
    controller.comm->requestHomed();
    if (beforePolling)
        beforePolling();
    controller.hwPolling->start_polling();
    // IDLE is the one state that ends the wait: a board reporting another state, such as an alarm,
    // fails here after 30 s just like a silent one.
    if (!waitFor([&] { return controller.state->mach_state == MachState::IDLE; }, 30000)) {
        std::fprintf(stderr, "no status report from the simulator\n");
        return false;
    }
    pump(300);
    return true;
}

} // namespace gallery
