#include "ui/home/ProbingWidget.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "core/link/CommPort.h"
#include "procedures/probing/ProbingController.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

struct Operation {
    const char *label;
    const char *picture;
    ProbeModes mode;
};

// In layout order: top left, top right, bottom left, bottom right.
const Operation kOperations[4] = {
    {"Probe Z", "res/probeZ.png", ProbeModes::PROBE_Z},
    {"Probe XYZ", "res/probeXYZ.png", ProbeModes::PROBE_XYZ},
    {"Probe Rotary Z", "res/ProbeRotaryZ.png", ProbeModes::PROBE_ROTARY_Z},
    {"Probe Rotary XYZ", "res/ProbeRotaryXYZ.png", ProbeModes::PROBE_ROTARY_XYZ},
};

int slot_of(ProbeModes mode)
{
    for (int i = 0; i < 4; ++i) {
        if (kOperations[i].mode == mode)
            return i;
    }
    return 0;
}

} // namespace

ProbingWidget::ProbingWidget(QWidget *parent, ControllerModel *controller, const Clock *clock)
    : QWidget(parent), controller(controller), m_clock(clock)
{
    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::mach_state, this, &ProbingWidget::update_state);
    // A job or a macro may start or end with no change of state: looked at again each report.
    connect(bus, &HardwareEvents::status_frame, this,
            [this, controller] { update_state(controller->state->mach_state); });
    connect(bus, &HardwareEvents::settings_rotary_enabled, this, &ProbingWidget::handle_rotary_enabled);
    // The probing run ends an aborted run without telling its starter; the board must
    // still be told to leave its probing mode.
    connect(bus, &HardwareEvents::abort, this, [this] {
        if (probe_controller && !probe_controller->ended()) {
            LOG_INFO() << "Probing aborted";
            // The run lets go of the machine first: only then may the mode be left.
            ProbingController *run = probe_controller;
            const bool took = run->tookMachine();
            run->reset();
            run_ended(took);
        }
    });

    const int cap = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT ? 28 : 14;
    auto *layout = new QVBoxLayout(this);
    auto *prompt = new ResizableLabel(QStringLiteral("Select Probe Operation:"));
    prompt->setObjectName(QStringLiteral("JogText"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setMaxFontSize(cap);
    layout->addWidget(prompt, 1);
    layout->addSpacing(30);

    QHBoxLayout *rows[2] = {new QHBoxLayout, new QHBoxLayout};
    rows[0]->setContentsMargins(10, 10, 10, 10);
    for (int i = 0; i < 4; ++i) {
        const Operation &op = kOperations[i];
        auto *button = new ResizablePushButton(QIcon(resource_path(QString::fromLatin1(op.picture))), QString());
        button->setObjectName(QStringLiteral("JogButton"));
        auto *label = new ResizableLabel(QString::fromLatin1(op.label));
        label->setObjectName(QStringLiteral("JogText"));
        label->setAlignment(Qt::AlignCenter);
        label->setMaxFontSize(cap);
        m_buttons[i] = button;
        m_labels[i] = label;
        auto *column = new QVBoxLayout;
        column->addWidget(button, 4);
        column->addWidget(label, 1);
        QHBoxLayout *row = rows[i / 2];
        row->addStretch(1);
        row->addLayout(column, 5);
        if (i % 2 == 1)
            row->addStretch(1);
        const ProbeModes mode = op.mode;
        connect(button, &QPushButton::clicked, this, [this, mode] { start(mode); });
    }
    layout->addLayout(rows[0], 3);
    layout->addSpacing(20);
    layout->addLayout(rows[1], 3);
    layout->addStretch(1);

    // Starts disabled so the first call gives the plate buttons their enabled look.
    enabled = false;
    set_enable(true);
}

ProbingController *ProbingWidget::probeController() const
{
    return probe_controller;
}

ResizablePushButton *ProbingWidget::button(ProbeModes mode) const
{
    return m_buttons[slot_of(mode)];
}

ResizableLabel *ProbingWidget::label(ProbeModes mode) const
{
    return m_labels[slot_of(mode)];
}

void ProbingWidget::probe_z() { start(ProbeModes::PROBE_Z); }
void ProbingWidget::probe_xyz() { start(ProbeModes::PROBE_XYZ); }
void ProbingWidget::probe_rotary_z() { start(ProbeModes::PROBE_ROTARY_Z); }
void ProbingWidget::probe_rotary_xyz() { start(ProbeModes::PROBE_ROTARY_XYZ); }

void ProbingWidget::start(ProbeModes mode)
{
    // Runs that have ended and taken their last step are gone for good.
    for (ProbingController *old : findChildren<ProbingController *>(Qt::FindDirectChildrenOnly)) {
        if (old != probe_controller && old->ended())
            old->deleteLater();
    }
    auto *run = new ProbingController(this, controller, mode, m_clock);
    probe_controller = run;
    connect(run, &ProbingController::probing_success, this, &ProbingWidget::handle_probe_success);
    connect(run, &ProbingController::probing_fail, this, &ProbingWidget::handle_probe_fail);
    run->start();
}

void ProbingWidget::handle_probe_success()
{
    run_ended(true);
}

void ProbingWidget::handle_probe_fail(const QString &text)
{
    LOG_INFO() << QStringLiteral("Probing ended: ") + text;
    run_ended(probe_controller && probe_controller->tookMachine());
}

void ProbingWidget::run_ended(bool tookMachine)
{
    // A run refused at its start entered no mode: sent then, the exit would reach a board
    // running a program, which would leave it. After an e-stop there is no mode to leave.
    if (tookMachine && controller->gate->verdict(CommandClass::ModeExit).allowed)
        controller->gate->sysModeExit();
    // The run still closes its page in its next step; it is released at the next press.
    if (probe_controller)
        disconnect(probe_controller, nullptr, this, nullptr);
    probe_controller = nullptr;
}

void ProbingWidget::update_state(MachState state)
{
    // A job or a procedure holds the machine also while the board reports IDLE.
    const bool free = state == MachState::IDLE && !controller->gate->held();
    if (free != enabled)
        set_enable(free);
}

void ProbingWidget::set_enable(bool enable)
{
    enabled = enable;
    // The rotary operations follow the machine as the plate operations do; they keep their look.
    for (ProbeModes mode : {ProbeModes::PROBE_ROTARY_Z, ProbeModes::PROBE_ROTARY_XYZ})
        button(mode)->setEnabled(enable);
    for (ProbeModes mode : {ProbeModes::PROBE_Z, ProbeModes::PROBE_XYZ}) {
        ResizablePushButton *b = button(mode);
        b->setEnabled(enable);
        set_button_style(b, enable ? QStringLiteral("JogButtonOrigin") : QStringLiteral("JogButtonOriginDisabled"));
    }
}

void ProbingWidget::set_button_style(ResizablePushButton *button, const QString &name)
{
    set_widget_style(button, name);
}

void ProbingWidget::handle_rotary_enabled(bool rotaryEnabled)
{
    for (ProbeModes mode : {ProbeModes::PROBE_ROTARY_Z, ProbeModes::PROBE_ROTARY_XYZ}) {
        button(mode)->setVisible(rotaryEnabled);
        label(mode)->setVisible(rotaryEnabled);
    }
}
