#pragma once
#include "core/events/EventTypes.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/WizardAction.h"
#include "core/state/MachineGate.h"
#include "procedures/fsm/MachineHost.h"

#include <QObject>
#include <QString>
#include <optional>

class Clock;
class ControllerModel;
class QTimer;
class RapidChangeAtcSetupWizardController;

enum class WizardState {
    starting, jog_pocket_raise_z, jog_pocket_position, jog_reference_height, sensor_jog_z, unload_reference_height,
    unload_spindle_speed, unload_check_collet_present, unload_collet_nut, unload_check_collet_absent, retract_z,
    action_complete, timeout_state, aborted
};
enum class WizardEvent { next_step, timeout_occurred, abort_occured };

QString wizardStateName(WizardState state);

// The machine movements of the ATC set-up wizard: jog to a pocket or to the reference
// height, find the collet sensor's height by lowering a hand-tightened nut in 0.5 mm
// steps, and test an unload at the engage height. Built by
// RapidChangeAtcSetupWizardController, whose signals it emits.
class RapidChangeAtcSetupWizardStateMachine
    : public QObject,
      public fsm::MachineHost<RapidChangeAtcSetupWizardStateMachine, WizardState, WizardEvent> {
    Q_OBJECT
public:
    static constexpr double EPSILON = 0.05;
    static constexpr double kSearchStep = 0.5;
    static constexpr int kSearchSteps = 40; // 20 mm below the reference height at most

    // Joins the bus and enters `starting` at once: leaves any system mode, absolute
    // coordinates, then the tool-change system mode with a 5 s deadline.
    RapidChangeAtcSetupWizardStateMachine(RapidChangeAtcSetupWizardController *owner, ControllerModel *controller,
                                          int target_atc, int target_slot, const Clock *clock = nullptr);
    ~RapidChangeAtcSetupWizardStateMachine() override;

    int target_atc;
    int target_slot;
    std::optional<WizardAction> wizard_action;
    std::optional<AtcPockets> pocket_coordinates;
    // Between the sensor height and the engage height, mm; set by the page for UNLOAD_TEST.
    double offset_height = 22;
    std::optional<int> atc_sensor_input;
    InputFlags input_states{false, false, false, false, false, false, false, false};
    bool input_ready = false;
    std::optional<double> search_height;
    std::optional<AxisVector> target_position;
    double target_spindle_speed = 0;
    QString timeout_message = QStringLiteral("Unknown timeout error");
    QTimer *timer = nullptr;

    // The record of the target changer, as stored now.
    AtcRecord record() const;
    // The sensor search steps taken so far.
    int searchSteps() const { return m_searchSteps; }

private:
    fsm::Definition<WizardState, WizardEvent> define();

    bool is_spindle_at_speed() const;
    bool is_input_ready();
    bool is_collet_detected();

    // A move from the current position with the named coordinates replaced.
    void moveTo(std::optional<double> x, std::optional<double> y, double z, double feed = 0);
    // The record's value of `key`; none after failing the action when the record lacks it.
    std::optional<double> recordValue(RapidChangeAtcParameters key);
    void searchStep();
    void storeResults();

    // The action's hold, or the gate once it is released (only the stops pass there).
    GatedCommands &hold();

    RapidChangeAtcSetupWizardController *owner;
    int m_searchSteps = 0;
    double m_searchFrom = 0;
    std::optional<double> m_engageHeight;
};
