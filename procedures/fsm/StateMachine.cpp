/*
 * Supplies the template-free helpers of the state machine: the debug line for a taken transition
 * and the std::logic_error that a faulty definition raises.
 */
#include "procedures/fsm/StateMachine.h"

#include "core/AppLog.h"

namespace fsm::detail {

void logTransition(const std::string &machine, const std::string &event, const std::string &from,
                   const std::string &to)
{
    // A machine defined without a name leaves no transition lines in the log.
    if (machine.empty())
        return;
    LOG_DEBUG() << QStringLiteral("%1: %2 -> %3 on %4")
                       .arg(QString::fromStdString(machine), QString::fromStdString(from),
                            QString::fromStdString(to), QString::fromStdString(event));
}

void definitionError(const std::string &machine, const std::string &what)
{
    throw std::logic_error("state machine " + (machine.empty() ? std::string("(unnamed)") : machine) + ": " + what);
}

} // namespace fsm::detail
