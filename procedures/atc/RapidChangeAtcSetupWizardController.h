#pragma once
#include "core/state/MachineGate.h"
#include "procedures/atc/WizardAction.h"

#include <QObject>
#include <QString>
#include <QVariantList>

class Clock;
class ControllerModel;
class RapidChangeAtcSetupWizardStateMachine;

// One machine movement of the ATC set-up wizard for changer `target_atc` (1 to 4) and,
// for the pocket jog, pocket `target_slot` (1 to 4). Built by the wizard page for each
// action right before `start`: building it already puts the board into the tool-change
// system mode. The action leaves that mode itself after success or a time-out. It holds
// the machine from its building until its outcome is told (the page holds nothing between
// actions), inside `under` when given; a refused hold fails `start` with the gate's reason.
class RapidChangeAtcSetupWizardController : public QObject {
    Q_OBJECT
public:
    RapidChangeAtcSetupWizardController(QObject *parent, ControllerModel *controller, int target_atc, int target_slot,
                                        const Clock *clock = nullptr, Holder under = Holder::None);
    ~RapidChangeAtcSetupWizardController() override;

    ControllerModel *controller;
    RapidChangeAtcSetupWizardStateMachine *state_machine;

    // The record's `coordinates`: four [x, y] pairs (anything else counts as not set).
    void set_pocket_coordinates(const QVariantList &coordinates);
    // Refusals (no pocket coordinates, a changer, pocket or record the action cannot
    // use) emit action_fail from here and leave the board in the tool-change mode.
    void start(WizardAction action);
    // Stops the timer, leaves the bus and releases the machine; once.
    void cleanup();
    // The action's door to the machine; null once released or when refused.
    MachineHold *machineHold() const { return m_hold.get(); }
    void releaseHold() { m_hold.reset(); }

signals:
    void action_success();
    void action_fail(const QString &text);

private:
    void refuse(const QString &text);

    bool m_cleaned = false;
    std::unique_ptr<MachineHold> m_hold;
    QString m_refusal;
};
