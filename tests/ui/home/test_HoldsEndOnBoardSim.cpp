// Every hold of the machine ends on every route its run can end by, on qmx-board-sim with the
// tabs and pages that start the runs: afterwards nothing holds the machine, a jog and an MDI
// line reach the board, and what the program's own upkeep was refused meanwhile (the modal
// restore after an e-stop, the sync after a reconnect) reached it once the machine was free.
#define QMX_HOME_NO_PRINTTO
#include "HomeBench.h"
#include "procedures/SimBench.h"

#include "core/ConnectionService.h"
#include "core/link/CommPort.h"
#include "procedures/homing/HomingController.h"
#include "procedures/probing/ProbingController.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/home/ProbingWidget.h"
#include "ui/home/ToolWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/procedures/MessageSpindleWarmup.h"

#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using hometest::Answers;
using hometest::ok;
using hometest::press;
using hometest::type;

enum class Ending { Success, Cancel, Abort, Estop, MotorError, LinkLoss };

const char *endingName(Ending e)
{
    switch (e) {
    case Ending::Success: return "success";
    case Ending::Cancel: return "cancel";
    case Ending::Abort: return "ABORT";
    case Ending::Estop: return "e-stop";
    case Ending::MotorError: return "motor error";
    case Ending::LinkLoss: return "link loss and reconnect";
    }
    return "";
}

constexpr int kSettingFrame = 130;

// The board and the tabs, as after a connection; the tabs live as long as the board.
class HoldRig {
public:
    bool start()
    {
        if (!b.start(1, {"--homed", "--stream", "--drain-ms", "20", "--start-pos", "50,50,-20,0", "--plate",
                         "40,30,-60", "--setter-z", "-52.3"}))
            return false;
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        b.set(MachSettings::toolset_enable, false);
        b.ctl()->toolset_controller->setClock(&b.clock);
        QByteArray macro = "G21 G91\n";
        for (int i = 0; i < 150; ++i)
            macro += "G1 X0.01 F600\n";
        macro += "M2\n";
        const QString file = dir.filePath(QStringLiteral("nudge.nc"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(macro) != macro.size())
            return false;
        f.close();
        QList<MacroSlots::Slot> entries = MacroSlots::read(*b.ctl()->settings);
        entries[0] = {QStringLiteral("Nudge"), true, file};
        MacroSlots::write(*b.ctl()->settings, entries);

        tool = std::make_unique<ToolWidget>(nullptr, b.ctl(), true);
        tool->setClock(&b.clock);
        probe = std::make_unique<ProbingWidget>(nullptr, b.ctl(), &b.clock);
        macros = std::make_unique<MacroWidget>(nullptr, b.ctl());
        // The navigation bar answers every abort on the bus with the board's abort.
        QObject::connect(b.bus(), &HardwareEvents::abort, &ctx, [this] { gate()->requestAbort(); });
        service = std::make_unique<ConnectionService>(b.ctl());
        QObject::connect(b.ctl()->comm, &CommPort::connect_state, service.get(),
                         &ConnectionService::connect_state_service);
        return ready();
    }

    MachineGate *gate() const { return b.ctl()->gate; }

    // An idle, homed board with nothing holding it.
    bool ready()
    {
        if (!b.sim.control("homed 1,1,1,1"))
            return false;
        const bool ok = b.waitUntil([&] {
            return b.state()->mach_state == MachState::IDLE && b.bus()->is_machine_homed() &&
                   gate()->holder() == Holder::None && !b.state()->steppers_running();
        });
        if (!ok)
            ADD_FAILURE() << "not ready: " << machStateName(b.state()->mach_state).toStdString() << ", homed "
                          << b.bus()->is_machine_homed() << ", held by " << holderName(gate()->holder()).toStdString()
                          << ", steppers running " << b.state()->steppers_running() << "; last sent: "
                          << b.sim.loggedCommands().mid(b.sim.loggedCommands().size() - 40).join(", ").toStdString();
        return ok;
    }

    qsizetype frames() const { return b.sim.loggedFrames().size(); }
    int framesSince(qsizetype from, int type) const
    {
        const QList<QJsonObject> all = b.sim.loggedFrames();
        int n = 0;
        for (qsizetype i = from; i < all.size(); ++i)
            n += all[i].value(QStringLiteral("type")).toInt(-1) == type;
        return n;
    }
    bool receivedSince(qsizetype from, const QString &command)
    {
        b.received();
        return b.sim.loggedCommands().mid(int(from)).contains(command);
    }

    // Applies a route that ends the run from outside it; true once the board is back.
    // The upkeep refused meanwhile must have reached the board.
    void end(Ending e, const std::function<void()> &cancel)
    {
        switch (e) {
        case Ending::Success:
            break;
        case Ending::Cancel:
            cancel();
            break;
        case Ending::Abort:
            // The bar's ABORT (its answer sends the board's abort).
            emit b.bus()->abort();
            break;
        case Ending::Estop: {
            ASSERT_TRUE(b.sim.control("state 10"));
            ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::ESTOP; }));
            EXPECT_TRUE(b.waitUntil([&] { return gate()->holder() == Holder::None; }))
                << "still held by " << holderName(gate()->holder()).toStdString();
            b.mark();
            ASSERT_TRUE(b.sim.control("state 1"));
            // Back to IDLE, the modal state is restored.
            EXPECT_TRUE(b.waitUntil([&] { return b.commands().contains(QStringLiteral("sendMdi >G54")); }))
                << b.commands().join(", ").toStdString();
            break;
        }
        case Ending::MotorError: {
            // The abort the program answers the fault with may take the board out of it at once.
            bool faulted = false;
            QObject seen;
            QObject::connect(b.bus(), &HardwareEvents::mach_state, &seen,
                             [&faulted](MachState s) { faulted = faulted || s == MachState::MOTOR_ERROR; });
            ASSERT_TRUE(b.sim.control("motor-error 8"));
            ASSERT_TRUE(b.sim.control("state 9"));
            ASSERT_TRUE(b.waitUntil([&] { return faulted; }));
            EXPECT_TRUE(b.waitUntil([&] { return gate()->holder() == Holder::None; }))
                << "still held by " << holderName(gate()->holder()).toStdString();
            ASSERT_TRUE(b.sim.control("motor-error 0"));
            ASSERT_TRUE(b.sim.control("state 1"));
            break;
        }
        case Ending::LinkLoss: {
            ASSERT_TRUE(b.sim.control("unplug"));
            ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::NONE; }));
            ASSERT_TRUE(b.sim.control("plug"));
            const qsizetype plugged = frames();
            qputenv("QMX_TEST_PORTS", (b.sim.link() + QStringLiteral(":0483:5740")).toLocal8Bit());
            const auto unset = qScopeGuard([] { qunsetenv("QMX_TEST_PORTS"); });
            b.ctl()->comm->detectController();
            ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
            EXPECT_TRUE(b.waitUntil([&] {
                b.received();
                return framesSince(plugged, kSettingFrame) > 0;
            })) << "the sync never reached the board";
            break;
        }
        }
    }

    QTemporaryDir dir;
    SimBench b;
    QObject ctx;
    std::unique_ptr<ToolWidget> tool;
    std::unique_ptr<ProbingWidget> probe;
    std::unique_ptr<MacroWidget> macros;
    std::unique_ptr<ConnectionService> service;
};

// One run of a holder: started from its tab or page, held, and driven to its own success.
struct HolderRun {
    virtual ~HolderRun() = default;
    // Starts the run; returns once it holds the machine.
    virtual bool start(HoldRig &r) = 0;
    // Drives the run to its success; returns once it has ended.
    virtual bool succeed(HoldRig &r) = 0;
    // The page's CANCEL (the pages raise the bus's abort).
    virtual void cancel(HoldRig &r) { emit r.b.bus()->abort(); }
};

struct HomingRun : HolderRun {
    QObject ctx;
    bool done = false;
    bool start(HoldRig &r) override
    {
        auto *h = new HomingController(r.b.ctl());
        h->setParent(&ctx);
        // As the homing page does once the run has ended, either way.
        QObject::connect(h, &HomingController::homing_success, &ctx, [this, &r] {
            done = true;
            r.gate()->sysModeExit();
        });
        QObject::connect(h, &HomingController::homing_fail, &ctx, [&r](const QString &) { r.gate()->sysModeExit(); });
        h->start(QStringLiteral("Z"));
        return r.gate()->holder() == Holder::Homing;
    }
    bool succeed(HoldRig &r) override { return r.b.waitUntil([&] { return done; }); }
};

struct ProbingRun : HolderRun {
    bool done = false;
    QObject ctx;
    bool start(HoldRig &r) override
    {
        r.probe->probe_z();
        ProbingController *run = r.probe->probeController();
        if (!run)
            return false;
        QObject::connect(run, &ProbingController::probing_success, &ctx, [this] { done = true; });
        // The operator answers the page at once.
        emit r.b.bus()->probe_start();
        return r.gate()->holder() == Holder::Probing;
    }
    bool succeed(HoldRig &r) override { return r.b.waitUntil([&] { return done; }); }
};

// The TOOL tab's MEASURE: the tool length, or the spindle reference.
struct MeasureRun : HolderRun {
    bool reference = false;
    explicit MeasureRun(bool spindleReference) : reference(spindleReference) {}
    bool start(HoldRig &r) override
    {
        if (reference) {
            Answers answers({press(QMessageBox::Yes), ok()});
            r.tool->spindleMeasureButton->click();
        } else {
            Answers answers({ok()});
            r.tool->toolMeasureButton->click();
        }
        return r.gate()->holder() == Holder::ToolSet;
    }
    bool succeed(HoldRig &r) override
    {
        return r.b.waitUntil([&] { return !r.b.ctl()->toolset_controller->running(); });
    }
};

// The TOOL tab's manual change (no tool setter): done once the operator says so.
struct ManualChangeRun : HolderRun {
    bool start(HoldRig &r) override
    {
        // Tool 3 into an empty spindle, each time.
        r.b.state()->set_value(QStringLiteral("current_tool"), 0);
        {
            Answers answers({type(QStringLiteral("3")), ok()});
            r.tool->manualButton->click();
        }
        if (!r.tool->manual_controller)
            return false;
        r.tool->manual_controller->show_warning = [](const QString &, const QString &) {};
        return r.gate()->holder() == Holder::ToolChange;
    }
    bool succeed(HoldRig &r) override
    {
        QPointer<ManualToolchangeController> run = r.tool->manual_controller;
        if (!r.b.waitUntil([&] { return run && run->state() == ManualToolchangeState::WAIT_USER; }))
            return false;
        run->user_complete();
        return r.b.waitUntil([&] { return !run || run->ended() || !r.tool->manual_controller; });
    }
};

struct WarmupRun : HolderRun {
    std::unique_ptr<MessageSpindleWarmup> page;
    bool dismissed = false;
    bool start(HoldRig &r) override
    {
        page = std::make_unique<MessageSpindleWarmup>(nullptr, r.b.ctl());
        page->setClock(&r.b.clock);
        QObject::connect(page.get(), &MessageSpindleWarmup::dismiss, page.get(), [this] { dismissed = true; });
        page->handle_start();
        return r.gate()->holder() == Holder::Warmup;
    }
    bool succeed(HoldRig &r) override
    {
        // Each tick of the page's second finds its stage over.
        return r.b.waitUntil([&] {
            r.b.clock.advance(60 * 60 * 1000);
            return dismissed;
        });
    }
    void cancel(HoldRig &) override { page->abort(); }
};

struct MacroRun : HolderRun {
    bool start(HoldRig &r) override
    {
        r.macros->handle_cell_click(0, 0);
        return r.b.waitUntil([&] { return r.b.state()->mach_state == MachState::CYCLE; }) &&
               r.gate()->holder() == Holder::Macro;
    }
    bool succeed(HoldRig &r) override { return r.b.waitUntil([&] { return !r.b.state()->macro_running.load(); }); }
};

// Every holder a tab or page starts x every ending. Afterwards nothing holds the machine, and
// the operator's jog and MDI line reach the board.
TEST(HoldsEndOnBoardSim, EveryHolderEndsOnEveryRoute)
{
    struct Row {
        const char *holder;
        std::function<std::unique_ptr<HolderRun>()> make;
    };
    const Row rows[] = {
        {"homing", [] { return std::make_unique<HomingRun>(); }},
        {"probing", [] { return std::make_unique<ProbingRun>(); }},
        {"tool length from the TOOL tab", [] { return std::make_unique<MeasureRun>(false); }},
        {"spindle reference from the TOOL tab", [] { return std::make_unique<MeasureRun>(true); }},
        {"manual change from the TOOL tab", [] { return std::make_unique<ManualChangeRun>(); }},
        {"spindle warm-up", [] { return std::make_unique<WarmupRun>(); }},
        {"macro", [] { return std::make_unique<MacroRun>(); }},
    };
    const Ending endings[] = {Ending::Success, Ending::Cancel,     Ending::Abort,
                              Ending::Estop,   Ending::MotorError, Ending::LinkLoss};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.holder);
        HoldRig r;
        ASSERT_TRUE(r.start());
        for (Ending ending : endings) {
            SCOPED_TRACE(endingName(ending));
            ASSERT_TRUE(r.ready());
            std::unique_ptr<HolderRun> run = row.make();
            ASSERT_TRUE(run->start(r)) << "held by " << holderName(r.gate()->holder()).toStdString();
            if (ending == Ending::Success)
                ASSERT_TRUE(run->succeed(r));
            else
                r.end(ending, [&] { run->cancel(r); });
            if (::testing::Test::HasFatalFailure())
                return;
            // Checked before the run's objects go: their destruction would let go of the machine.
            EXPECT_TRUE(r.b.waitUntil([&] {
                return r.gate()->holder() == Holder::None && r.b.state()->mach_state == MachState::IDLE;
            })) << "still held by " << holderName(r.gate()->holder()).toStdString();
            ASSERT_TRUE(r.ready());
            r.b.mark();
            EXPECT_TRUE(r.gate()->jogDistance(1, 0, 0, 0));
            ASSERT_TRUE(r.b.waitUntil([&] { return !r.b.state()->steppers_running(); }));
            EXPECT_TRUE(r.gate()->sendMdi(QStringLiteral(">G91")));
            ASSERT_TRUE(r.b.received());
            const QStringList sent = r.b.commands();
            EXPECT_TRUE(sent.contains(QStringLiteral("jogDistance 1 0 0 0 0"))) << sent.join(", ").toStdString();
            EXPECT_TRUE(sent.contains(QStringLiteral("sendMdi >G91"))) << sent.join(", ").toStdString();
            run.reset();
        }
    }
}

} // namespace
