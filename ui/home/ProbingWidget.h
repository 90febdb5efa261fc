#pragma once
#include "core/events/MachState.h"
#include "procedures/probing/ProbeModes.h"

#include <QPointer>
#include <QWidget>

class Clock;
class ControllerModel;
class ProbingController;
class ResizableLabel;
class ResizablePushButton;

// The probing tab: the four touch-plate operations as picture buttons. Each press starts
// a new probing run, which guides the operator on its own page; whatever its outcome,
// the tab then tells the board to leave its system mode.
class ProbingWidget : public QWidget {
    Q_OBJECT
public:
    // `clock` is the runs' deadline clock (the system clock when none).
    ProbingWidget(QWidget *parent, ControllerModel *controller, const Clock *clock = nullptr);

    bool enabled = true;
    ProbingController *probeController() const;

    ResizablePushButton *button(ProbeModes mode) const;
    ResizableLabel *label(ProbeModes mode) const;

public slots:
    void probe_z();
    void probe_xyz();
    void probe_rotary_z();
    void probe_rotary_xyz();
    void handle_probe_success();
    void handle_probe_fail(const QString &text);
    void update_state(MachState state);
    void set_enable(bool enable);
    void set_button_style(ResizablePushButton *button, const QString &name);
    void handle_rotary_enabled(bool rotaryEnabled);

private:
    void start(ProbeModes mode);
    void run_ended(bool tookMachine);

    ControllerModel *controller;
    const Clock *m_clock;
    QPointer<ProbingController> probe_controller;
    ResizablePushButton *m_buttons[4] = {};
    ResizableLabel *m_labels[4] = {};
};
