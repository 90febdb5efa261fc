// The home page's read-outs and panels, each at the size the home page gives it, with the
// bus playing a homed machine in the middle of a job.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/home/IoWidget.h"
#include "ui/home/MdiWidget.h"
#include "ui/home/OffsetWidget.h"
#include "ui/home/ProbingWidget.h"
#include "ui/home/SpindleWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/kit/NoWrapDialWidget.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizableListWidget.h"

#include <QApplication>
#include <QPixmap>
#include <QStackedWidget>
#include <cstdio>
#include <functional>

namespace {

// Shows the panel at a fixed size, lets pending layout and paint events run, and grabs it. The
// panel is hidden again but not deleted, so the same one can be saved repeatedly with different
// values.
void save_panel(QWidget *panel, QSize size, const QString &path)
{
    panel->resize(size);
    panel->show();
    QApplication::processEvents();
    panel->grab().save(path);
    std::printf("%s\n", qPrintable(path));
    panel->hide();
}

} // namespace

void shoot_home_panels(const QString &outDir, ScreenOrientation orientation)
{
    const bool portrait = orientation == ScreenOrientation::PORTRAIT;
    const QString tag = portrait ? QStringLiteral("portrait") : QStringLiteral("landscape");
    // A static member, so it is set before the controller and the panels are built and can read
    // it.
    ControllerModel::screen_orientation = orientation;
    // Declared before the panels, so destroyed after them: they hold its address.
    ControllerModel controller;
    // The sink drops whatever frame it is given; no port is opened in this function.
    controller.comm->setFrameSink([](const QByteArray &) {});
    HardwareEvents *bus = controller.hwEvents;
    controller.settings->set_parameter(QStringLiteral("offset_names"),
                                       QStringList({"Vise", "Fixture plate", "", "", "", "", "", "", ""}));
    controller.settings->set_parameter(MachSettings::output_labels,
                                       QStringList({"Vacuum", "Mist", "Dust boot", "Lights"}));

    const QSize status = portrait ? QSize(780, 420) : QSize(620, 380);
    const QSize tab = portrait ? QSize(780, 680) : QSize(620, 700);
    const QSize shortcut = portrait ? tab : QSize(620, 360);
    auto path = [&](const char *name) { return outDir + QStringLiteral("/%1-%2.png").arg(tag, QLatin1String(name)); };

    // All panels are built before the first signal goes out, because Qt does not keep a signal for
    // a listener that connects later.
    StatusWidget readouts(nullptr, &controller);
    SpindleWidget spindle(nullptr, &controller);
    OffsetWidget offsets(nullptr, &controller, portrait);
    MdiWidget mdi(nullptr, &controller);
    IoWidget io(nullptr, &controller, false);
    ProbingWidget probing(nullptr, &controller);

    // The field serves code that reads the state and the signal serves code that listens for it,
    // so the two are changed together here and below.
    controller.state->mach_state = MachState::IDLE;
    emit bus->settings_rotary_enabled(true);
    emit bus->mach_state(MachState::IDLE);
    emit bus->home_state(AxisFlags{true, true, true, false});
    emit bus->wcs_current(QStringLiteral("G55"));
    // With the machine position sent below, the usual sum of position less work offset gives X 50,
    // Y 10 and Z 16.875, or Z 4.175 once the tool offset of 12.7 is taken off as well.
    emit bus->wcs_offset(AxisVector{102.5, 88.25, -42.0, 0});
    emit bus->tool_offset(12.7);
    emit bus->mach_pos(AxisVector{152.5, 98.25, -25.125, 90});
    emit bus->motor_error(MotorFlags{false, false, false, false, false});
    save_panel(&readouts, status, path("readouts"));
    controller.state->mach_state = MachState::ESTOP;
    emit bus->mach_state(MachState::ESTOP);
    emit bus->home_state(AxisFlags{false, false, false, false});
    save_panel(&readouts, status, path("readouts-estop"));
    // The panels share one controller, so an ESTOP left standing would carry over into the
    // pictures that follow.
    controller.state->mach_state = MachState::IDLE;
    emit bus->mach_state(MachState::IDLE);

    // One spindle panel passes through five modes. Each mode is sent before its picture, and
    // values from an earlier mode are not reset.
    emit bus->settings_spindle_mode(2);
    emit bus->spindle_connected(true);
    emit bus->spindle_target(18000);
    emit bus->spindle_current(17940);
    emit bus->spindle_torque(37.5);
    save_panel(&spindle, tab, path("spindle-drive"));
    emit bus->settings_spindle_mode(3);
    // The limit goes out before the dial is set, since a Qt dial clamps a value to the range it
    // has at that moment; 400 of 1000 is 40 percent.
    emit bus->settings_pwm_max(1000);
    spindle.laserDial()->setValue(400);
    emit bus->pwm_output(true);
    save_panel(&spindle, tab, path("spindle-laser"));
    emit bus->settings_spindle_mode(1);
    emit bus->gpio_output(OutputFlags{true, false, true, false});
    save_panel(&spindle, tab, path("spindle-output"));
    emit bus->settings_spindle_mode(255);
    save_panel(&spindle, tab, path("spindle-disabled"));
    emit bus->settings_spindle_mode(0);
    save_panel(&spindle, tab, path("spindle-manual"));

    emit bus->work_offsets(WorkOffset{0, {0, 0, 0, 0}});
    // The same numbers as the G55 offset sent for the read-outs, so the two pictures agree.
    emit bus->work_offsets(WorkOffset{1, {102.5, 88.25, -42.0, 0}});
    emit bus->work_offsets(WorkOffset{2, {-310.125, 12.0, -61.3, 45.0}});
    save_panel(&offsets, tab, path("offsets"));

    mdi.mach_state = MachState::IDLE;
    for (const char *line : {"g0 x0 y0", "g1 z-1 f300", "g1 x100 (side)", "m3 s18000"}) {
        mdi.entryBox->setText(QString::fromLatin1(line));
        mdi.mdi_execute_cmd();
    }
    // This line is put in the box but not executed, so the picture shows an entry still waiting.
    mdi.entryBox->setText(QStringLiteral("G0 Z10"));
    save_panel(&mdi, shortcut, path("mdi"));

    save_panel(&io, shortcut, path("outputs"));

    save_panel(&probing, tab, path("probing"));
    emit bus->settings_rotary_enabled(false);
    controller.state->mach_state = MachState::CYCLE;
    emit bus->mach_state(MachState::CYCLE);
    save_panel(&probing, tab, path("probing-busy"));
    controller.shutdown();
}
