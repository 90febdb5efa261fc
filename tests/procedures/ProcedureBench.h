#pragma once
// A scripted stand-in for the board around a real ControllerModel: the test plays the
// event bus by emitting its signals, every command the procedures send is recorded as
// text (CommandTranscript), every message-page request too, and time is a ManualClock.
#include "StartFromDefaults.h"
#include "core/state/MachineGate.h"
#include "support/CommandTranscript.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "core/MessageArgs.h"
#include "procedures/toolset/ToolsetController.h"

#include <QStringList>
#include <QVariantList>
#include <memory>
#include <ostream>

// Readable failure output for the text lists the tests compare.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline QString describePageArg(const QVariant &v)
{
    static const char *const probing[] = {"", "JOG_POSITION", "PROBE_TEST", "TOOL_SELECT", "PROBE_Z", "PROBE_X",
                                          "PROBE_Y", "JOG_POSITION_ROTARY", "PROBE_ROTARY_TEST", "PROBE_ROTARY_Z",
                                          "PROBE_ROTARY_X", "PROBE_ROTARY_Y"};
    static const char *const manual[] = {"", "SAFE_Z", "SPINDLE_OFF", "SPINDLE_ON", "GOTO_POS",
                                         "TOOLSET", "ERROR", "MANUAL_CHANGE", "MANUAL_UNLOAD"};
    if (!v.isValid())
        return QStringLiteral("none");
    const int id = v.typeId();
    if (id == qMetaTypeId<ProbingWizardCards>())
        return QString::fromLatin1(probing[int(v.value<ProbingWizardCards>())]);
    if (id == qMetaTypeId<ManualToolChangeCards>())
        return QString::fromLatin1(manual[int(v.value<ManualToolChangeCards>())]);
    if (id == qMetaTypeId<TaggedValue>()) {
        const auto t = v.value<TaggedValue>();
        return QStringLiteral("(%1, %2)").arg(t.tag, describePageArg(t.value));
    }
    if (id == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant &item : v.toList())
            parts << describePageArg(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (id == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (id == QMetaType::Double || id == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', 12);
    return v.toString();
}

inline QString describePageRequest(const QVariantList &request)
{
    static const char *const names[] = {"", "DISCONNECT", "CONNECT", "ERROR", "FIRMWARE", "UPDATE", "HOMING",
                                        "PROBING", "MANUAL_TOOL_CHANGE", "EASY_ATC_TOOL_CHANGE", "MOTOR_ERROR",
                                        "TOOL_SET_WIZARD", "RAPIDCHANGE_ATC_WIZARD", "SPINDLE_WARMUP",
                                        "WELCOME_WIZARD", "RECOVER_STATE"};
    const auto type = request.value(0).value<MessageTypes>();
    QString text = QString::fromLatin1(names[int(type)]);
    if (request.value(1).isValid())
        text += QLatin1Char(' ') + describePageArg(request.value(1));
    return text;
}

class ProcedureBench {
public:
    ProcedureBench()
    {
        startFromDefaults();
        controller = std::make_unique<ControllerModel>();
        controller->toolset_controller = new ToolsetController(controller.get());
        controller->comm->setFrameSink([this](const QByteArray &frame) {
            // The job sender answers every abort with a cycle stop; that is not the procedure's.
            const QString command = describeCommand(frame);
            if (command != QLatin1String("requestCycleStop"))
                m_frames << command;
        });
        QObject::connect(controller.get(), &ControllerModel::message_request, &m_context,
                         [this](const QVariantList &request) { m_pages << describePageRequest(request); });
        QObject::connect(controller.get(), &ControllerModel::message_dismiss, &m_context,
                         [this] { m_pages << QStringLiteral("dismiss"); });
        // The board is idle until a test says otherwise: the procedures' holds need it.
        controller->gate->noteMachState(MachState::IDLE);
    }

    ControllerModel *ctl() const { return controller.get(); }
    HardwareEvents *bus() const { return controller->hwEvents; }
    HardwareState *state() const { return controller->state; }
    Settings *settings() const { return controller->settings; }

    QStringList takeFrames() { return withoutReadBacks(std::exchange(m_frames, {})); }
    QStringList takePages() { return std::exchange(m_pages, {}); }
    const QStringList &frames() const { return m_frames; }
    const QStringList &pages() const { return m_pages; }

    // The board's run state, as the state model and the bus's listeners see it.
    void machState(MachState s)
    {
        controller->state->mach_state = s;
        controller->gate->noteMachState(s);
        emit bus()->mach_state(s);
    }
    void pos(double x, double y, double z, double a = 0) { emit bus()->mach_pos(AxisVector{x, y, z, a}); }
    void started() { emit bus()->steppers_started(); }
    void stopped() { emit bus()->steppers_stopped(); }
    // A finished move: started, stopped, and the position it ended at.
    void moved(double x, double y, double z, double a = 0)
    {
        started();
        stopped();
        pos(x, y, z, a);
    }
    void set(MachSettings key, const QVariant &value) { controller->settings->set_parameter(key, value); }
    void homed(bool x, bool y, bool z, bool a)
    {
        // The bus keeps its own homed flags from the HOMED report.
        const QByteArray frame = QByteArray::fromHex("0108bc") + QByteArray(1, char(x)) + QByteArray(1, char(y))
                                 + QByteArray(1, char(z)) + QByteArray(1, char(a)) + QByteArray(1, char(0xFF));
        bus()->processMessage(frame);
    }

    ManualClock clock{1'000'000};

private:
    QObject m_context;
    QStringList m_frames;
    QStringList m_pages;
    // Last, so it goes first: nothing it owns may outlive the records above.
    std::unique_ptr<ControllerModel> controller;
};
