#pragma once
#include "core/MessageTypes.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// The argument forms a message-page request may carry besides texts and integers. The
// page host routes each request by the exact type of its first argument, so a card is
// never taken for a step number nor a step number for a card.

// Cards of the probing wizard page.
enum class ProbingWizardCards : int {
    JOG_POSITION = 1, PROBE_TEST, TOOL_SELECT, PROBE_Z, PROBE_X, PROBE_Y, JOG_POSITION_ROTARY,
    PROBE_ROTARY_TEST, PROBE_ROTARY_Z, PROBE_ROTARY_X, PROBE_ROTARY_Y
};

// Cards of the manual tool-change page.
enum class ManualToolChangeCards : int {
    SAFE_Z = 1, SPINDLE_OFF, SPINDLE_ON, GOTO_POS, TOOLSET, ERROR, MANUAL_CHANGE, MANUAL_UNLOAD
};

// Cards of the automatic tool-change page (it has one).
enum class EasyAtcToolChangeCards : int { STATUS = 1 };

// A (tag, value) pair: ("target", [x, y, z]), ("pos", [x, y, z]), ("check", state id),
// ("action", "LOAD" / "UNLOAD").
struct TaggedValue {
    QString tag;
    QVariant value;
};

// One row of the homing page: [graph index, status text, colour name].
struct AxisStatus {
    int index = 0;
    QString text;
    QString colour;

    bool operator==(const AxisStatus &) const = default;
};

Q_DECLARE_METATYPE(ProbingWizardCards)
Q_DECLARE_METATYPE(ManualToolChangeCards)
Q_DECLARE_METATYPE(EasyAtcToolChangeCards)
Q_DECLARE_METATYPE(TaggedValue)
Q_DECLARE_METATYPE(AxisStatus)

// Registers the argument types (and the request types) with Qt's type system, so they
// cross threads in queued calls. Safe to call more than once.
void registerMessageArgTypes();

QString messageTypeName(MessageTypes type);

// Motor-error flags from a QList<bool>, the bus's MotorFlags or a list of booleans
// (other forms give none).
QList<bool> flagsArgument(const QVariant &value);
// Coordinates [x, y, z] from a QList<double>, the bus's AxisVector (its X, Y, Z) or a
// list of numbers (other forms give none).
QList<double> doublesArgument(const QVariant &value);

// Readable form of a request argument, for logs and the stand-in pages.
QString describeArgument(const QVariant &value);
