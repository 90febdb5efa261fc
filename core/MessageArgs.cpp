/*
 * Registers the types that message page arguments carry, unpacks such arguments into plain lists
 * and renders them as text. flagsArgument and doublesArgument take the exact list type, one fixed
 * array type or a generic QVariantList, and give an empty list for anything else. describeArgument
 * calls itself for nested values, so a list inside a tagged pair is still written out item by
 * item.
 */
#include "core/MessageArgs.h"

#include "core/events/EventTypes.h"

#include <QStringList>

void registerMessageArgTypes()
{
    // Registered under its plain name, a type can also be found by that string, as string-based
    // queued connections need.
    qRegisterMetaType<MessageTypes>("MessageTypes");
    qRegisterMetaType<ProbingWizardCards>("ProbingWizardCards");
    qRegisterMetaType<ManualToolChangeCards>("ManualToolChangeCards");
    qRegisterMetaType<EasyAtcToolChangeCards>("EasyAtcToolChangeCards");
    qRegisterMetaType<TaggedValue>("TaggedValue");
    qRegisterMetaType<AxisStatus>("AxisStatus");
    qRegisterMetaType<QList<bool>>("QList<bool>");
    qRegisterMetaType<QList<double>>("QList<double>");
}

QString messageTypeName(MessageTypes type)
{
    // Without a default case, a compiler that checks enum switches can report a type added without
    // a name.
    switch (type) {
    case MessageTypes::DISCONNECT: return QStringLiteral("DISCONNECT");
    case MessageTypes::CONNECT: return QStringLiteral("CONNECT");
    case MessageTypes::ERROR: return QStringLiteral("ERROR");
    case MessageTypes::FIRMWARE: return QStringLiteral("FIRMWARE");
    case MessageTypes::UPDATE: return QStringLiteral("UPDATE");
    case MessageTypes::HOMING: return QStringLiteral("HOMING");
    case MessageTypes::PROBING: return QStringLiteral("PROBING");
    case MessageTypes::MANUAL_TOOL_CHANGE: return QStringLiteral("MANUAL_TOOL_CHANGE");
    case MessageTypes::EASY_ATC_TOOL_CHANGE: return QStringLiteral("EASY_ATC_TOOL_CHANGE");
    case MessageTypes::MOTOR_ERROR: return QStringLiteral("MOTOR_ERROR");
    case MessageTypes::TOOL_SET_WIZARD: return QStringLiteral("TOOL_SET_WIZARD");
    case MessageTypes::RAPIDCHANGE_ATC_WIZARD: return QStringLiteral("RAPIDCHANGE_ATC_WIZARD");
    case MessageTypes::SPINDLE_WARMUP: return QStringLiteral("SPINDLE_WARMUP");
    case MessageTypes::WELCOME_WIZARD: return QStringLiteral("WELCOME_WIZARD");
    case MessageTypes::RECOVER_STATE: return QStringLiteral("RECOVER_STATE");
    }
    return QStringLiteral("MessageTypes(%1)").arg(static_cast<int>(type));
}

QList<bool> flagsArgument(const QVariant &value)
{
    // Type ids are compared exactly: a value Qt could merely convert, such as a single bool, falls
    // through to the empty list.
    if (value.typeId() == qMetaTypeId<QList<bool>>())
        return value.value<QList<bool>>();
    QList<bool> flags;
    if (value.typeId() == qMetaTypeId<MotorFlags>()) {
        for (bool flag : value.value<MotorFlags>())
            flags << flag;
        return flags;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        // Each item keeps its place: a number is true unless zero, and an item with no bool
        // conversion counts as false.
        for (const QVariant &item : value.toList())
            flags << item.toBool();
    }
    return flags;
}

QList<double> doublesArgument(const QVariant &value)
{
    if (value.typeId() == qMetaTypeId<QList<double>>())
        return value.value<QList<double>>();
    QList<double> numbers;
    if (value.typeId() == qMetaTypeId<AxisVector>()) {
        // A machine position X, Y, Z, A: the pages show X, Y and Z.
        const AxisVector axes = value.value<AxisVector>();
        // The fourth axis is dropped here only: {10, 20, 5, 90} gives [10, 20, 5], while a list of
        // four numbers keeps all four.
        return {axes[0], axes[1], axes[2]};
    }
    if (value.typeId() == QMetaType::QVariantList) {
        // An item that is not a number becomes 0 instead of being skipped, so later items keep
        // their index.
        for (const QVariant &item : value.toList())
            numbers << item.toDouble();
    }
    return numbers;
}

namespace {

// "[a, b, c]" of the items of `list`, each described by `describe`.
template <typename List, typename Describe>
QString bracketed(const List &list, Describe describe)
{
    QStringList parts;
    for (const auto &item : list)
        parts << describe(item);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString describeArgument(const QVariant &value)
{
    // display_message passes an invalid QVariant when a page is requested without arguments.
    if (!value.isValid())
        return QStringLiteral("none");
    const int id = value.typeId();
    if (id == qMetaTypeId<ProbingWizardCards>())
        return QStringLiteral("ProbingWizardCards(%1)").arg(static_cast<int>(value.value<ProbingWizardCards>()));
    if (id == qMetaTypeId<ManualToolChangeCards>())
        return QStringLiteral("ManualToolChangeCards(%1)").arg(static_cast<int>(value.value<ManualToolChangeCards>()));
    if (id == qMetaTypeId<EasyAtcToolChangeCards>())
        return QStringLiteral("EasyAtcToolChangeCards(%1)").arg(static_cast<int>(value.value<EasyAtcToolChangeCards>()));
    if (id == qMetaTypeId<TaggedValue>()) {
        const auto pair = value.value<TaggedValue>();
        return QStringLiteral("(%1, %2)").arg(pair.tag, describeArgument(pair.value));
    }
    if (id == qMetaTypeId<AxisStatus>()) {
        const auto row = value.value<AxisStatus>();
        // Text and colour are filled in by one call, so a "%3" inside the text is not replaced by
        // the colour.
        return QStringLiteral("[%1, %2, %3]").arg(row.index).arg(row.text, row.colour);
    }
    // The quotes tell the text "5" from the number 5; quotes inside the text are not escaped.
    if (id == QMetaType::QString)
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (id == QMetaType::QVariantList)
        return bracketed(value.toList(), [](const QVariant &item) { return describeArgument(item); });
    if (id == qMetaTypeId<QList<bool>>())
        return bracketed(value.value<QList<bool>>(),
                         [](bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); });
    // QString::number keeps six significant digits by default, so 1234.5678 reads 1234.57.
    if (id == qMetaTypeId<QList<double>>())
        return bracketed(value.value<QList<double>>(), [](double v) { return QString::number(v); });
    if (id == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Plain numbers end here; a type with no string conversion gives an empty text.
    return value.toString();
}
