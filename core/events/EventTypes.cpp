/*
 * Registers the event bus's value types by name with Qt, which must know them before a queued
 * signal can carry them.
 */
#include "core/events/EventTypes.h"

#include "core/events/MachState.h"

void registerEventMetaTypes()
{
    // A local static is initialised once even when threads race here, so later calls do nothing.
    static const bool once = [] {
        // The aliases are the names moc writes into the signal signatures.
        qRegisterMetaType<MachState>("MachState");
        qRegisterMetaType<SysMode>("SysMode");
        qRegisterMetaType<AxisVector>("AxisVector");
        qRegisterMetaType<AxisFlags>("AxisFlags");
        // The same std::array type as AxisFlags, so this adds a second name for it, not a second
        // type.
        qRegisterMetaType<OutputFlags>("OutputFlags");
        qRegisterMetaType<MotorFlags>("MotorFlags");
        qRegisterMetaType<InputFlags>("InputFlags");
        qRegisterMetaType<Temperatures>("Temperatures");
        qRegisterMetaType<DoublePair>("DoublePair");
        qRegisterMetaType<IntPair>("IntPair");
        qRegisterMetaType<Watermarks>("Watermarks");
        qRegisterMetaType<WorkOffset>("WorkOffset");
        qRegisterMetaType<ScopeData>("ScopeData");
        qRegisterMetaType<QList<double>>("QList<double>");
        return true;
    }();
    Q_UNUSED(once);
}
