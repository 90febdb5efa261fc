/*
 * Runs one movement of the ATC set-up. The constructor takes the machine hold and builds the state
 * machine, the caller hands over the pocket coordinates, and `start` checks that the record can
 * serve the chosen action before it starts the timer that drives the steps. Refusals are told from
 * here; later outcomes are emitted by the state machine through this object's signals.
 */
#include "procedures/atc/RapidChangeAtcSetupWizardController.h"

#include "core/AppLog.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/RapidChangeAtcSetupWizardStateMachine.h"
#include "procedures/common/ProcedureHold.h"
#include "core/ControllerModel.h"

#include <QTimer>

namespace {
using P = RapidChangeAtcParameters;
} // namespace

RapidChangeAtcSetupWizardController::RapidChangeAtcSetupWizardController(QObject *parent, ControllerModel *controller_,
                                                                         int target_atc, int target_slot,
                                                                         const Clock *clock, Holder under)
    : QObject(parent)
    , controller(controller_)
    , state_machine(nullptr)
{
    // Taken before the steps begin: building them enters the tool-change mode.
    HoldAttempt attempt = takeHold(controller->gate, Holder::AtcSetup, under);
    // Null when refused; the reason is kept for `start`, as no one can listen to `action_fail`
    // yet.
    m_hold = std::move(attempt.hold);
    m_refusal = attempt.refusal;
    state_machine = new RapidChangeAtcSetupWizardStateMachine(this, controller_, target_atc, target_slot, clock);
}

RapidChangeAtcSetupWizardController::~RapidChangeAtcSetupWizardController() = default;

// A list that does not parse clears what was set before, and `start` then refuses.
void RapidChangeAtcSetupWizardController::set_pocket_coordinates(const QVariantList &coordinates)
{
    state_machine->pocket_coordinates = atcPocketList(coordinates);
}

void RapidChangeAtcSetupWizardController::cleanup()
{
    if (m_cleaned)
        return;
    m_cleaned = true;
    state_machine->timer->stop();
    state_machine->disconnectBus();
    m_hold.reset();
}

// The hold is released before the signal, so that a handler can build the next action at once.
void RapidChangeAtcSetupWizardController::refuse(const QString &text)
{
    LOG_WARNING() << "ATC set-up action refused: " << text;
    // The action is over: a later abort must not report it a second time.
    state_machine->disconnectBus();
    m_hold.reset();
    emit action_fail(text);
}

void RapidChangeAtcSetupWizardController::start(WizardAction action)
{
    RapidChangeAtcSetupWizardStateMachine *m = state_machine;
    if (m->isFinished()) {
        // An abort came before the start and has already been reported.
        LOG_WARNING() << "ATC set-up action not started: it has already ended in " << m->currentName();
        return;
    }
    if (!m_hold) {
        refuse(m_refusal);
        return;
    }
    // Read again because the record may have been changed since the state machine read it when it
    // was built.
    const AtcRecord rec = m->record();
    m->atc_sensor_input = rec.sensorInput();
    m->wizard_action = action;
    if (!m->pocket_coordinates) {
        refuse(QStringLiteral("Pocket coordinates not set"));
        return;
    }

    QString why;
    // Each case names the record keys its own steps read, so a missing value is found before
    // anything moves. The pocket number is checked because it later indexes the coordinate array.
    switch (action) {
    case WizardAction::JOG_POCKET_POSITION:
        if (!isAtcSlot(m->target_slot))
            why = QStringLiteral("Pocket %1 does not exist (pockets are numbered 1 to %2).")
                      .arg(m->target_slot)
                      .arg(kAtcSlots);
        break;
    case WizardAction::JOG_REFERENCE_HEIGHT:
        why = rec.problem({P::reference_height});
        break;
    case WizardAction::SENSOR_CHECK:
        why = rec.problem({P::reference_height, P::sensor_input});
        // The search starts from the height read when the action was built.
        if (why.isEmpty() && !m->search_height)
            m->search_height = rec.number(P::reference_height);
        break;
    case WizardAction::UNLOAD_TEST:
        why = rec.problem({P::reference_height, P::unload_height, P::unload_rpm, P::feed_rate, P::sensor_input});
        break;
    }
    if (!why.isEmpty()) {
        refuse(why);
        return;
    }
    LOG_INFO() << QStringLiteral("ATC %1 set-up action %2 started").arg(m->target_atc).arg(int(action));
    // Until now the state machine has waited in its first state; the steps advance on this timer.
    m->timer->start();
}
