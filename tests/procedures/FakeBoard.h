#pragma once
// A board played inside the test around a real ControllerModel. Every framed command is
// decoded and kept as a line of text ("jogMpos 10 20 0 0 0", "sendMdi G91", "sysMode 4");
// page requests are kept as text too; time is a ManualClock. The machine model
// (HardwareState) is detached from the bus and fed directly, so nothing waits on the
// event loop. `respond()` answers the commands sent since its last call the way a board
// would: system modes, moves that end where they were sent, positions, work offsets,
// inputs, a spindle that reaches its set speed, the tool setter, and optionally a
// RapidChange magazine whose nuts move between pockets and the spindle.
#include "StartFromDefaults.h"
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
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

// Readable failure output for the text lists the tests compare.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// What the board needs of a command to answer it: its type, its float arguments (the
// jog target and feed, the tool offset, the spindle frequency) and the MDI text.
struct FakeCommand {
    quint8 type = 0;
    QList<double> args;
    QString text;
};

inline FakeCommand decodeFakeCommand(const QByteArray &frame)
{
    FakeCommand c;
    if (frame.size() < 5)
        return c;
    c.type = quint8(frame.at(3));
    const QByteArray p = frame.mid(4, frame.size() - 5);
    if (c.type == 64) {
        c.text = QString::fromUtf8(p);
    } else if (c.type == 37 || c.type == 82 || c.type == 116) {
        for (int i = 0; 4 * (i + 1) <= p.size(); ++i) {
            float v;
            const quint32 bits = qFromLittleEndian<quint32>(p.constData() + 4 * i);
            std::memcpy(&v, &bits, 4);
            c.args << double(v);
        }
    }
    return c;
}

inline QString describeFakePageArg(const QVariant &v)
{
    if (v.typeId() == qMetaTypeId<TaggedValue>()) {
        const auto t = v.value<TaggedValue>();
        return QStringLiteral("(%1, %2)").arg(t.tag, t.value.toString());
    }
    return v.toString();
}

// One pocket of the magazine: its centre and whether it holds a nut.
struct FakePocket {
    double x = 0, y = 0;
    bool nut = false;
};

// The magazine: pockets, the nut on the spindle, the collet sensor (its input and the
// Z band in which it sees a nut on the spindle) and the depth a plunge must reach to
// screw a nut on or off.
struct FakeMagazine {
    std::vector<FakePocket> pockets;
    bool spindleNut = false;
    int sensorInput = 0;
    double senseTop = -40;    // highest spindle Z at which the nut is seen
    double senseBottom = -46; // lowest
    double engageDepth = -60; // a plunge reaching this Z (or lower) engages
    int plunges = 0;          // engaging plunges so far
};

class FakeBoard {
public:
    FakeBoard()
    {
        startFromDefaults();
        controller = std::make_unique<ControllerModel>();
        controller->toolset_controller = new ToolsetController(controller.get());
        // The test feeds the model itself.
        QObject::disconnect(controller->hwEvents, nullptr, controller->state, nullptr);
        controller->comm->setFrameSink([this](const QByteArray &frame) {
            const FakeCommand c = decodeFakeCommand(frame);
            // The job sender answers every abort with a cycle stop; that is not the procedure's.
            if (c.type == 5)
                return;
            m_frames << describeCommand(frame);
            m_frameTimes << clock.now();
            m_pending.push_back(c);
        });
        QObject::connect(controller.get(), &ControllerModel::message_request, &m_context,
                         [this](const QVariantList &request) {
                             QStringList parts;
                             for (int i = 1; i < request.size(); ++i) {
                                 const QVariant arg = request.at(i);
                                 if (arg.typeId() == QMetaType::QVariantList)
                                     for (const QVariant &item : arg.toList())
                                         parts << describeFakePageArg(item);
                                 else
                                     parts << describeFakePageArg(arg);
                             }
                             m_pages << parts.join(QLatin1Char(' '));
                         });
        QObject::connect(controller.get(), &ControllerModel::message_dismiss, &m_context,
                         [this] { m_pages << QStringLiteral("dismiss"); });
        // The board is idle until a test says otherwise: the procedures' holds need the
        // gate to have heard it.
        controller->gate->noteMachState(MachState::IDLE);
    }

    ControllerModel *ctl() const { return controller.get(); }
    HardwareEvents *bus() const { return controller->hwEvents; }
    HardwareState *state() const { return controller->state; }
    Settings *settings() const { return controller->settings; }

    QStringList takeFrames()
    {
        m_pending.clear();
        m_frameTimes.clear();
        return withoutReadBacks(std::exchange(m_frames, {}));
    }
    QList<qint64> frameTimesOf(const QString &line) const
    {
        QList<qint64> out;
        for (qsizetype i = 0; i < m_frames.size(); ++i)
            if (m_frames.at(i) == line)
                out << m_frameTimes.at(i);
        return out;
    }
    // Clock time at which the first command equal to `line` was sent; -1 when none.
    qint64 sentAt(const QString &line) const
    {
        const qsizetype i = m_frames.indexOf(line);
        return i < 0 ? -1 : m_frameTimes.at(i);
    }
    QStringList takePages() { return std::exchange(m_pages, {}); }
    const QStringList &frames() const { return m_frames; }
    const QStringList &pages() const { return m_pages; }
    // The commands sent, without the requests a waiting guard repeats.
    QStringList actions() const
    {
        QStringList out;
        for (const QString &f : withoutReadBacks(m_frames))
            if (!f.startsWith(QLatin1String("request")))
                out << f;
        return out;
    }

    void homed(bool on = true)
    {
        const char v = on ? 1 : 0;
        const QByteArray frame = QByteArray::fromHex("0108bc") + QByteArray(4, v) + QByteArray(1, char(0xFF));
        bus()->processMessage(frame);
    }
    void machState(MachState s)
    {
        state()->mach_state = s;
        emit bus()->mach_state(s);
    }
    void setPos(const AxisVector &p)
    {
        pos = p;
        state()->handle_mach_pos(p);
        emit bus()->mach_pos(p);
    }
    void setSpindle(int rpm)
    {
        spindleActual = rpm;
        state()->handle_spindle_current(rpm);
        emit bus()->spindle_current(rpm);
    }
    void sendInputs()
    {
        InputFlags in = inputs;
        if (magazine)
            in[size_t(magazine->sensorInput)] = !nutSeen();
        emit bus()->gpio_inputs(in);
    }
    bool nutSeen() const
    {
        return magazine && magazine->spindleNut && pos[2] <= magazine->senseTop + 1e-6
               && pos[2] >= magazine->senseBottom - 1e-6;
    }

    // Answers every command sent since the last call.
    void respond()
    {
        while (!m_pending.empty()) {
            const FakeCommand c = m_pending.front();
            m_pending.pop_front();
            answer(c);
        }
    }

    // Board behaviour.
    bool entersSystemControl = true;
    bool answersPosition = true;
    bool answersWcs = true;
    bool answersInputs = true;
    bool movesEnd = true;
    bool spindleFollows = true;
    bool takesUnits = true; // ">G20" / ">G21" change the reported units
    bool reportsToolOffset = false; // a new tool offset is reported back at once
    double setterZ = -80; // where the tool setter triggers
    bool setterTriggers = true;
    AxisVector pos{0, 0, 0, 0};
    AxisVector wcs{0, 0, 0, 0};
    InputFlags inputs{true, true, true, true, true, true, true, true};
    double spindleSet = 0;
    int spindleDir = 0;
    int spindleActual = 0;
    std::optional<FakeMagazine> magazine;

    ManualClock clock{1'000'000};

private:
    void answer(const FakeCommand &c)
    {
        switch (c.type) {
        case 10:
            if (entersSystemControl)
                machState(MachState::SYSTEM_CTRL);
            break;
        case 11: machState(MachState::IDLE); break;
        case 176: emit bus()->mach_state(state()->mach_state); break;
        case 216:
            if (answersPosition)
                setPos(pos);
            break;
        case 178:
            if (answersWcs)
                emit bus()->wcs_offset(wcs);
            break;
        case 184:
            if (answersInputs)
                sendInputs();
            break;
        case 64:
            if (!takesUnits)
                break;
            if (c.text == QLatin1String(">G20"))
                state()->handle_current_units(QStringLiteral("imperial"));
            else if (c.text == QLatin1String(">G21"))
                state()->handle_current_units(QStringLiteral("metric"));
            break;
        case 97: m_setterArmed = true; break;
        case 82:
            if (reportsToolOffset)
                state()->handle_tool_offset(c.args.value(0));
            break;
        case 113: spindleDir = 1; spinUp(); break;
        case 114: spindleDir = -1; spinUp(); break;
        case 115: spindleDir = 0; spinUp(); break;
        case 116: spindleSet = c.args.value(0); spinUp(); break;
        case 37: move(c); break;
        default: break;
        }
    }

    void spinUp()
    {
        if (spindleFollows)
            setSpindle(spindleDir == 0 ? 0 : int(std::lround(spindleSet)));
    }

    void move(const FakeCommand &c)
    {
        state()->handle_steppers_started();
        emit bus()->steppers_started();
        if (!movesEnd)
            return;
        AxisVector to{c.args.value(0), c.args.value(1), c.args.value(2), c.args.value(3)};
        const double feed = c.args.value(4);
        if (m_setterArmed && feed > 0) {
            m_setterArmed = false;
            if (setterTriggers) {
                to[2] = setterZ;
                emit bus()->toolset_result(setterZ);
                emit bus()->toolset_success();
            } else {
                emit bus()->toolset_fail();
            }
        }
        if (magazine && to[2] <= magazine->engageDepth + 1e-6) {
            for (FakePocket &p : magazine->pockets) {
                if (std::abs(p.x - to[0]) > 0.5 || std::abs(p.y - to[1]) > 0.5)
                    continue;
                ++magazine->plunges;
                if (spindleDir < 0 && magazine->spindleNut && !p.nut) {
                    magazine->spindleNut = false;
                    p.nut = true;
                } else if (spindleDir > 0 && !magazine->spindleNut && p.nut) {
                    magazine->spindleNut = true;
                    p.nut = false;
                }
            }
        }
        setPos(to);
        state()->handle_steppers_stopped();
        emit bus()->steppers_stopped();
    }

    QObject m_context;
    QStringList m_frames;
    QList<qint64> m_frameTimes;
    QStringList m_pages;
    std::deque<FakeCommand> m_pending;
    bool m_setterArmed = false;
    // Last, so it goes first.
    std::unique_ptr<ControllerModel> controller;
};
