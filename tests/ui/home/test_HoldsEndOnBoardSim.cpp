// Every hold of the machine ends on every route its run can end by, on qmx-board-sim with the
// tabs and pages that start the runs: afterwards nothing holds the machine, a jog and an MDI
// line reach the board, and what the program's own upkeep was refused meanwhile (the modal
// restore after an e-stop, the sync after a reconnect) reached it once the machine was free.
#define QMX_HOME_NO_PRINTTO
#include "HomeBench.h"
#include "procedures/SimBench.h"

#include "core/ConnectionService.h"
#include "core/link/CommPort.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/restore/RecoverStateController.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"
#include "procedures/homing/HomingController.h"
#include "procedures/probing/ProbingController.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/home/ProbingWidget.h"
#include "ui/home/ToolWidget.h"
#include "ui/job/RunPage.h"
#include "ui/job/StreamingWidget.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableToolButton.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"
#include "ui/procedures/MessageSpindleWarmup.h"
#include "ui/procedures/MessageToolSetterWizard.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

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
    // A RapidChange magazine of four pockets on the line Y 10 (tool 1 in pocket 2), its
    // collet sensor on input 3.
    bool start()
    {
        QStringList args{"--homed", "--stream", "--drain-ms", "20", "--start-pos", "50,50,-20,0", "--plate",
                         "40,30,-60", "--setter-z", "-52.3", "--atc-sensor-input", "3", "--atc-sensor-z", "-42,-46",
                         "--atc-engage-z", "-60", "--atc-state", dir.filePath(QStringLiteral("magazine.json"))};
        for (int slot = 1; slot <= 4; ++slot)
            args << "--atc-pocket" << QStringLiteral("%1,10,1").arg(80 + 20 * slot);
        if (!b.start(1, args))
            return false;
        QVariantMap atcRecord = defaultAtcRecord();
        QVariantList pockets;
        for (int slot = 1; slot <= 4; ++slot)
            pockets << QVariant(QVariantList{80.0 + 20 * slot, 10.0});
        atcRecord["coordinates"] = pockets;
        atcRecord["reference_height"] = -30.0;
        atcRecord["load_height"] = -40.5;
        atcRecord["unload_height"] = -44.5;
        atcRecord["engage_height"] = -65.0;
        atcRecord["sensor_input"] = 3;
        atcRecord["feed_rate"] = 1500.0;
        b.ctl()->settings->set_parameter(atcRecordKey(1), atcRecord);
        // The programs and the tool table live in the rig's folder.
        b.set(MachSettings::root_file_path, dir.path());
        ToolLibrary library;
        library.load_library();
        library.add_tool({1, "T1", 1, 2, 0, 0, {}});
        if (!library.save_library())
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
                          << lastSent().join(", ").toStdString();
        return ok;
    }

    // The run page, built when a row first needs it.
    StreamingWidget *runPanel()
    {
        if (!run) {
            // The travel the bounds check reads.
            b.set(MachSettings::axis_min_travel, QVariantList{0.0, 0.0, 0.0, -720.0});
            b.set(MachSettings::axis_max_travel, QVariantList{400.0, 400.0, -100.0, 720.0});
            run = std::make_unique<RunPage>(nullptr, b.ctl());
        }
        return run->stream_panel;
    }

    // The last commands the board received, its status polls left out.
    QStringList lastSent() const
    {
        QStringList sent = b.sim.loggedCommands();
        sent.removeAll(QStringLiteral("requestStatusLite"));
        return sent.mid(sent.size() - 40);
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
            // A job answers the drive's report itself, often before the board's state says so.
            QObject::connect(b.bus(), &HardwareEvents::motor_error, &seen, [&faulted](MotorFlags errors) {
                faulted = faulted || std::any_of(errors.begin(), errors.end(), [](bool e) { return e; });
            });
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
    std::unique_ptr<RunPage> run;
};

bool enabledLook(const QAbstractButton *button)
{
    return button->isEnabled() && StreamingWidget::lookOf(button) == StreamingWidget::Look::Enabled;
}

// Writes `text` as `name` in the rig's folder; its path.
QString writeProgram(HoldRig &r, const char *name, const QByteArray &text)
{
    const QString path = r.dir.filePath(QLatin1String(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return {};
    return path;
}

// Opens `path` on the run page (again: at its first line) and waits until it is drawn and
// START is offered.
bool openOnRunPage(HoldRig &r, const QString &path)
{
    StreamingWidget *panel = r.runPanel();
    panel->stream_openFile(1, path);
    return r.b.waitUntil(
        [&] { return panel->stream_ready && panel->current_line == 1 && enabledLook(panel->stream_start_button); });
}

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

// A program streamed from the run page: opened, then START.
struct JobRun : HolderRun {
    bool start(HoldRig &r) override
    {
        QByteArray program = "G21 G91\n";
        for (int i = 0; i < 150; ++i)
            program += "G1 X0.01 F600\n";
        program += "M2\n";
        const QString path = writeProgram(r, "job.nc", program);
        if (path.isEmpty() || !openOnRunPage(r, path))
            return false;
        // A refusal is shown and closed.
        Answers refusals;
        r.runPanel()->stream_start_button->click();
        const bool running = r.b.waitUntil([&] { return r.b.state()->mach_state == MachState::CYCLE; });
        EXPECT_EQ(refusals.seen, QStringList{});
        return running && r.gate()->holder() == Holder::Job;
    }
    bool succeed(HoldRig &r) override
    {
        Answers complete({ok()});
        return r.b.waitUntil([&] {
            return !r.b.state()->job_streaming.load() && complete.seen.contains(QStringLiteral("Info|Program Complete."));
        });
    }
    // PAUSE, then CANCEL, as the run page allows. The board's planner stops emptying
    // meanwhile: a starved board holds nothing.
    void cancel(HoldRig &r) override
    {
        StreamingWidget *panel = r.runPanel();
        ASSERT_TRUE(r.b.sim.control("drain-ms 0"));
        ASSERT_TRUE(r.b.waitUntil(
            [&] { return panel->mach_state == MachState::CYCLE && enabledLook(panel->stream_hold_button); }));
        panel->stream_hold_button->click();
        ASSERT_TRUE(r.b.waitUntil(
            [&] { return panel->mach_state == MachState::HOLD && enabledLook(panel->stream_stop_button); }));
        panel->stream_stop_button->click();
        ASSERT_TRUE(r.b.waitUntil([&] { return r.b.state()->mach_state == MachState::IDLE; }));
        ASSERT_TRUE(r.b.sim.control("drain-ms 20"));
    }
};

// A start at a line of a program on the run page: its state restore holds the machine.
struct RestoreRun : HolderRun {
    bool start(HoldRig &r) override
    {
        // A spindle drive the restore waits for.
        r.b.state()->set_value(QStringLiteral("spindle_mode"), 0);
        const QString path =
            writeProgram(r, "restore.nc", "G21 G90 G17\nM3 S8000\nG1 X60 Y60 Z-21 F1000\nG1 X61\nG1 X62\nM5\nM30\n");
        if (path.isEmpty() || !openOnRunPage(r, path))
            return false;
        StreamingWidget *panel = r.runPanel();
        panel->restoreClock = &r.b.clock;
        {
            Answers answers({type(QStringLiteral("5"))});
            panel->jump_button->click();
        }
        if (panel->current_line != 5)
            return false;
        {
            Answers answers({press(QMessageBox::Yes)});
            panel->stream_start_button->click();
            EXPECT_EQ(answers.seen.size(), 1) << answers.seen.join(';').toStdString();
        }
        return r.gate()->holder() == Holder::Restore;
    }
    bool succeed(HoldRig &r) override
    {
        // Its dwells pass on the rig's clock; "Start toolpath?" is declined.
        Answers ready({press(QMessageBox::No)});
        StreamingWidget *panel = r.runPanel();
        return r.b.waitUntil([&] {
            if (const RecoverStateController *restore = panel->recovery_controller)
                r.b.passDwells(*restore->state_machine);
            return panel->recovery_controller.isNull();
        });
    }
};

// The TOOL tab's ATC LOAD of tool 1 into an empty spindle, or its UNLOAD back to its pocket.
struct AtcChangeRun : HolderRun {
    bool start(HoldRig &r) override
    {
        // An ending that may have left the nut on the spindle leaves its tool unknown: the
        // operator looks and says what it holds.
        if (r.b.state()->spindle_tool_unknown()) {
            QFile f(r.dir.filePath(QStringLiteral("magazine.json")));
            f.open(QIODevice::ReadOnly);
            const bool nut = QJsonDocument::fromJson(f.readAll()).object()[QStringLiteral("spindle_nut")].toBool();
            Answers answers({type(nut ? QStringLiteral("1") : QStringLiteral("0"))});
            r.tool->overrideButton->click();
        }
        if (r.b.state()->get_value(QStringLiteral("current_tool")).toInt() == 1) {
            Answers answers({ok()});
            r.tool->unloadButton->click();
        } else {
            Answers answers({type(QStringLiteral("1")), ok()});
            r.tool->loadButton->click();
        }
        return r.gate()->holder() == Holder::AtcChange;
    }
    bool succeed(HoldRig &r) override
    {
        return r.b.waitUntil([&] { return !r.tool->load_controller && !r.tool->unload_controller; });
    }
};

// The tool changer set-up page: opened, it holds nothing; its GO moves to pocket 1 and
// holds the machine until the move ends.
struct AtcSetupRun : HolderRun {
    std::unique_ptr<MessageRapidChangeAtcWizard> page;
    bool closed = false;
    bool go(HoldRig &r)
    {
        Answers answers({press(QMessageBox::Yes)});
        if (!r.b.waitUntil([&] { return page->go_button->isEnabled(); }))
            return false;
        page->go_button->click();
        return page->action_running() && r.gate()->holder() == Holder::AtcSetup;
    }
    bool start(HoldRig &r) override
    {
        page = std::make_unique<MessageRapidChangeAtcWizard>(nullptr, r.b.ctl(), 1);
        page->set_clock(&r.b.clock);
        for (LoopingVideoWidget *clip : page->findChildren<LoopingVideoWidget *>())
            clip->stop();
        QObject::connect(page.get(), &MessageRapidChangeAtcWizard::dismiss, page.get(), [this] { closed = true; });
        page->continue_button->click(); // PREP
        page->continue_button->click(); // pocket 1
        if (page->current_card != RapidChangeSetupWizardCards::LOCATE_POCKET || r.gate()->holder() != Holder::None)
            return false;
        return go(r);
    }
    // The move ends; with the page open, the operator jogs, and GO moves again.
    bool succeed(HoldRig &r) override
    {
        if (!r.b.waitUntil([&] { return !page->action_running(); }) || closed)
            return false;
        EXPECT_EQ(r.gate()->holder(), Holder::None);
        if (!r.b.waitUntil([&] { return r.b.state()->mach_state == MachState::IDLE; }))
            return false;
        r.b.mark();
        EXPECT_TRUE(r.gate()->jogDistance(0, 1, 0, 0));
        EXPECT_TRUE(r.b.received());
        EXPECT_TRUE(r.b.commands().contains(QStringLiteral("jogDistance 0 1 0 0 0")))
            << r.b.commands().join(", ").toStdString();
        EXPECT_TRUE(r.b.waitUntil([&] { return !r.b.state()->steppers_running(); }));
        EXPECT_TRUE(go(r)) << "GO after a jog";
        return r.b.waitUntil([&] { return !page->action_running(); }) && !closed;
    }
    void cancel(HoldRig &) override { page->cancel_button->click(); }
};

// The tool setter wizard teaches where the setter stands: the operator jogs with its pad
// and no procedure runs, so nothing holds the machine while it is open.
struct SetterWizardRun : HolderRun {
    std::unique_ptr<MessageToolSetterWizard> page;
    bool closed = false;
    bool start(HoldRig &r) override
    {
        page = std::make_unique<MessageToolSetterWizard>(nullptr, r.b.ctl());
        for (LoopingVideoWidget *clip : page->findChildren<LoopingVideoWidget *>())
            clip->stop();
        QObject::connect(page.get(), &MessageToolSetterWizard::dismiss, page.get(), [this] { closed = true; });
        page->next_button->click(); // the XY card with its pad
        return page->current_card == ToolSetterWizardCards::JOG_XY && r.gate()->holder() == Holder::None;
    }
    bool succeed(HoldRig &r) override
    {
        page->next_button->click(); // Z
        page->next_button->click(); // centre
        page->next_button->click(); // stored
        page->next_button->click(); // DONE
        return closed && r.b.ctl()->settings->getDoubleList(MachSettings::toolset_location).size() == 3;
    }
    void cancel(HoldRig &) override { page->cancel_button->click(); }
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
        {"job from the run page", [] { return std::make_unique<JobRun>(); }},
        {"start at a line's state restore", [] { return std::make_unique<RestoreRun>(); }},
        {"ATC change from the TOOL tab", [] { return std::make_unique<AtcChangeRun>(); }},
        {"ATC set-up page", [] { return std::make_unique<AtcSetupRun>(); }},
        {"tool setter wizard (holds nothing)", [] { return std::make_unique<SetterWizardRun>(); }},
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
            // The failures the runs tell the operator on their way out are closed unread.
            std::optional<Answers> closer;
            if (ending != Ending::Success)
                closer.emplace(QList<Answers::Action>{}, QByteArrayList{"LoadFileDialog", "QProgressDialog"});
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
            // Read behind everything the ending sent (a mode's exit behind its entry, say): an
            // IDLE reported before the board had them is no rest.
            ASSERT_TRUE(r.b.received());
            ASSERT_TRUE(r.b.statusAfterNow());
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
