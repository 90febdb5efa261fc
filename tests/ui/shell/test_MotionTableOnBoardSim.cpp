// Every operator path that changes what the machine does, against qmx-board-sim: the real
// main window (home page with its jog pad, handwheel, stick, MDI, spindle, outputs, homing,
// probing, tool changes), the jog pads the procedure pages build after start-up, the run
// page and a game controller (an SDL virtual joystick). Each path is tried twice: where
// the machine gate allows it, where exactly the command of the size and speed the screen
// shows reaches the board; and where the gate refuses it, where nothing that changes the
// board reaches it. Which class of command passes in which state under which holder is
// the policy table's (tests/core/state); this table shows each path goes through the gate.
// The simulator's log shows what went out; every frame that changes the board counts.
//
// One row per path in `pathRows()`; one row per fault of the gate's issue in `faultRows()`.
#define QMX_HOME_NO_PRINTTO
#include "ui/job/Plot3D.h"
#include "core/state/MachineGate.h"
#include "ui/home/HomeTestSupport.h"
#include "procedures/AtcMagazine.h"
#include "procedures/SimBench.h"

#include "ui/home/AnalogStickWidget.h"
#include "ui/home/Gamepad.h"
#include "ui/home/IoWidget.h"
#include "ui/home/JoggingWidget.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/home/MdiWidget.h"
#include "ui/home/PendantWidget.h"
#include "ui/home/ProbingWidget.h"
#include "ui/home/RobustDial.h"
#include "ui/home/SpindleWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/home/ToolWidget.h"
#include "core/settings/SettingModes.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "procedures/toolset/ToolsetController.h"
#include "support/ModalAnswers.h"
#include "ui/job/CustomFileSystemModel.h"
#include "ui/job/CustomTreeView.h"
#include "ui/job/FileManagerWidget.h"
#include "ui/job/RunPage.h"
#include "ui/job/StreamingWidget.h"
#include "procedures/restore/RecoverStateController.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"
#include "procedures/homing/HomingController.h"
#include "procedures/probing/ProbingController.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/MessageManualToolChange.h"
#include "ui/procedures/MessageProbingWizard.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"
#include "ui/procedures/MessageSpindleWarmup.h"
#include "ui/procedures/MessageToolSetterWizard.h"
#include "ui/shell/GateNotice.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/MessageView.h"
#include "ui/shell/Toolbar.h"
#include "ui/shell/StatusBar.h"
#include "ui/settings/Settings_Motor.h"
#include "support/CommandTranscript.h"

#include <QPointer>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <SDL.h>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

using boardsim::waitUntil;

enum Arrow { UL = 0, U, UR, L, XY0, R, DL, D, DR, ZUP, Z0, ZDOWN };

// What a command the board received does to it. Queries (and the test's own marker
// frames) change nothing; stops always pass the gate; speed and override changes pass it
// while something runs (they change how fast, not what); everything else changes the
// board: motion, spindle, outputs, units, offsets, positions, zero, WCS, settings, modes.
enum class Effect { None, Stop, Override, Changes };

Effect effectOf(const QString &command)
{
    const QString name = command.section(QLatin1Char(' '), 0, 0);
    const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto zeroFrom = [&](int first, int count) {
        for (int i = first; i < first + count; ++i)
            if (i >= words.size() || words[i].toDouble() != 0)
                return false;
        return true;
    };
    // A jog of nothing stops the jog.
    if (name == QLatin1String("jogSpeed") || name == QLatin1String("jogPendant") ||
        name == QLatin1String("jogDistance"))
        return zeroFrom(1, 4) ? Effect::Stop : Effect::Changes;
    if (name == QLatin1String("setOutput"))
        return words.value(2) == QLatin1String("0") ? Effect::Stop : Effect::Changes;
    if (name == QLatin1String("sendMdi")) {
        static const QRegularExpression stopsOnly(QStringLiteral("^>?\\s*(M0*[59]\\s*)+$"),
                                                  QRegularExpression::CaseInsensitiveOption);
        return stopsOnly.match(command.mid(8)).hasMatch() ? Effect::Stop : Effect::Changes;
    }
    // Abort, feed hold (4), cycle stop, spindle off, leaving system control.
    static const QStringList stops{"requestAbort", "cmd4", "requestCycleStop", "spindleOff", "sysModeExit"};
    if (stops.contains(name))
        return Effect::Stop;
    // The jog speed, the feed and spindle overrides (20, 21, 26, 27) and their reset.
    static const QStringList overrides{"jogSetSpeed", "cmd20", "cmd21", "cmd26", "cmd27", "resetOverrides"};
    if (overrides.contains(name))
        return Effect::Override;
    if (name.startsWith(QLatin1String("request")) && name != QLatin1String("requestHoming") &&
        name != QLatin1String("requestCycleStart"))
        return Effect::None;
    // Link upkeep, and the questions the transcript has no name for: offsets (23), the
    // current WCS (25), settings (128, 129) and the reports from 160 on (markers included).
    static const QStringList link{"enableAsync", "disableAsync", "cmd23", "cmd25", "cmd128", "cmd129"};
    if (link.contains(name))
        return Effect::None;
    if (name.startsWith(QLatin1String("cmd")) && name.mid(3).toInt() >= 160)
        return Effect::None;
    return Effect::Changes;
}

// The board simulator's log, read from where a row started to where it ended.
struct Span {
    QStringList all;    // every command the board received, from the first
    qsizetype from = 0; // where the row began
    qsizetype to = 0;   // where it ended (what the rig sent after is not the row's)
    QStringList of(Effect effect) const
    {
        QStringList out;
        for (const QString &c : all.mid(from, to - from))
            if (effectOf(c) == effect)
                out << c;
        return out;
    }
    QStringList changes() const { return of(Effect::Changes); }
    // The jog speed the board had when the row's first speed jog began: the last one it
    // was given before it (-1 when never).
    std::optional<double> speedAtFirstJog() const
    {
        double speed = -1;
        for (qsizetype i = 0; i < to; ++i) {
            if (all[i].startsWith(QLatin1String("jogSetSpeed ")))
                speed = all[i].section(QLatin1Char(' '), 1).toDouble();
            if (i >= from && effectOf(all[i]) == Effect::Changes && all[i].startsWith(QLatin1String("jogSpeed ")))
                return speed;
        }
        return std::nullopt;
    }
};

// What holds the machine in a trial: the job or the macro marked as streaming, as START
// and a macro tap leave them, or nothing.
enum class Holds { Nothing, Job, Macro };


class MotionRig {
public:
    bool start()
    {
        // Streaming: a program or macro the board is given runs and ends.
        // A RapidChange magazine of four pockets on the line Y 10 (pocket 2 empty) and a
        // collet nut on the spindle; the tool setter triggers at machine Z -55.
        QStringList args{"--homed", "--stream", "--drain-ms", "5", "--start-pos", "50,50,-50,0", "--setter-z", "-55",
                         "--atc-sensor-input", "3", "--atc-sensor-z", "-42,-46", "--atc-engage-z", "-60",
                         "--atc-spindle-nut"};
        for (int slot = 1; slot <= 4; ++slot)
            args << "--atc-pocket" << QStringLiteral("%1,10,%2").arg(80 + 20 * slot).arg(slot == 2 ? 0 : 1);
        if (!b.start(1, args))
            return false;
        // Stored limits the board was given; no pad gets a report of them.
        b.set(MachSettings::axis_min_travel, QVariantList{0.0, 0.0, 0.0, -720.0});
        b.set(MachSettings::axis_max_travel, QVariantList{400.0, 400.0, -100.0, 720.0});
        if (!b.waitUntil([&] { return b.bus()->is_machine_homed(); }))
            return false;
        // The tool setter, the manual change position and the magazine's record.
        b.set(MachSettings::toolset_enable, true);
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        b.set(MachSettings::manual_toolchange_location, QVariantList{20.0, 30.0, -20.0});
        b.ctl()->settings->set_parameter(atcRecordKey(1), magazineRecord(1));
        b.state()->set_value(QStringLiteral("current_tool"), 0);
        b.ctl()->toolset_controller->setClock(&b.clock);
        QList<MacroSlots::Slot> entries = MacroSlots::read(*b.ctl()->settings);
        entries[0] = {QStringLiteral("Nudge"), true, writeFile(QStringLiteral("nudge.nc"), "G21 G91\nG0 X1\nM2\n")};
        MacroSlots::write(*b.ctl()->settings, entries);
        QDir(dir.path()).mkpath(QStringLiteral("gcode"));
        // Its modal state (feed, spindle, units, plane) is set before line 4, so a start there
        // has all it restores.
        const QString job = writeFile(QStringLiteral("gcode/job.nc"),
                                      "G21 G90 G17\nM3 S10000\nG1 X60 Y60 F1000\nG1 X61\nM5\nM30\n");
        b.set(MachSettings::root_file_path, QFileInfo(job).absolutePath());
        window = std::make_unique<GuiManager>(qApp, b.ctl(), nullptr, QStringList{QStringLiteral("qmx-x")});
        window->show();
        // The job opened from the file page, analysed and drawn on the run page.
        auto *files = qobject_cast<FileManagerWidget *>(window->filePage);
        run = qobject_cast<RunPage *>(window->runPage)->stream_panel;
        if (!waitUntil([&] { return files->fileModel->rowCount(files->fileView->rootIndex()) > 0; }))
            return false;
        files->downButton->click();
        files->openButton->click();
        if (!waitUntil([&] { return run->stream_ready; }))
            return false;
        // Tool 1 in the magazine's pocket 2 (the table lives beside the programs: stored
        // once the job is open, so the file page showed the job alone).
        ToolLibrary library;
        library.load_library();
        library.add_tool({1, "T1", 1, 2, 0, 0, {}});
        if (!library.save_library())
            return false;
        homePad = window->homePage->findChild<JoggingWidget *>();
        mdi = window->homePage->findChild<MdiWidget *>();
        macros = window->homePage->findChild<MacroWidget *>();
        spindle = window->homePage->findChild<SpindleWidget *>();
        io = window->homePage->findChild<IoWidget *>();
        status = window->homePage->findChild<StatusWidget *>();
        probeButtons = window->homePage->findChild<ProbingWidget *>();
        tools = window->homePage->findChild<ToolWidget *>();
        if (!homePad || !mdi || !macros || !spindle || !io || !status || !probeButtons || !tools)
            return false;
        tools->setClock(&b.clock);
        // The tool bar with its outputs menu is the portrait panel's; built on its own here.
        toolbar = std::make_unique<Toolbar>(nullptr, b.ctl());
        // A drive spindle, as the board reports it.
        emit b.bus()->settings_spindle_mode(int(SpindleModes::calvera));
        // The rotary axis counts as enabled (A0 is reachable).
        homePad->update_rotary_enabled(true);

        // The procedure pages' pads, built after start-up and shown on their jog cards.
        probing = std::make_unique<MessageProbingWizard>(nullptr, b.ctl(), false, false);
        probing->show_card(ProbingWizardCards::JOG_POSITION);
        setter = std::make_unique<MessageToolSetterWizard>(nullptr, b.ctl());
        setter->show_card(ToolSetterWizardCards::JOG_XY);
        atc = std::make_unique<MessageRapidChangeAtcWizard>(nullptr, b.ctl(), 1);
        atc->set_clock(&b.clock);
        atc->show_card(RapidChangeSetupWizardCards::LOCATE_POCKET);
        for (QWidget *page : {static_cast<QWidget *>(probing.get()), static_cast<QWidget *>(setter.get()),
                              static_cast<QWidget *>(atc.get())}) {
            page->resize(800, 1280);
            page->show();
            // The clips play for the operator, not for this test (decoding them under the
            // sanitizers takes a core).
            for (LoopingVideoWidget *clip : page->findChildren<LoopingVideoWidget *>())
                clip->stop();
        }
        // The board homes (and reports its position) once more with the pages up.
        b.ctl()->comm->requestHomed();
        b.ctl()->comm->requestMpos();
        if (!b.statusAfterNow())
            return false;
        return startGamepad();
    }

    ~MotionRig()
    {
        if (gamepad) {
            if (joystick)
                inPollThread([this] { SDL_JoystickClose(joystick); });
            gamepad->stop();
        }
        gamepad.reset();
        toolbar.reset();
        probing.reset();
        setter.reset();
        atc.reset();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QList<JoggingWidget *> pads() const
    {
        return {homePad, probing->jogPad(), setter->jog_pad, atc->jog_pad};
    }

    // The board reports `state` from now on; returns once every part that follows the
    // state has seen it.
    // A row that did not settle in time (a loaded machine) leaves nothing running for the
    // next: what still runs is ended by ABORT, as the operator would. The button, not the
    // board's abort command alone: a procedure (a state restore) ends on the program's abort,
    // which the board's answer never raises.
    bool clean()
    {
        const auto idle = [&] {
            return !b.ctl()->gate->held() && !b.state()->job_streaming && !run->recovery_controller &&
                   !macros->runInProgress();
        };
        if (idle())
            return true;
        toolbar->abortButton()->click();
        return waitUntil(idle);
    }

    bool force(MachState state)
    {
        // The board itself idle underneath (a resumed or finished program leaves it
        // otherwise), its reports pinned.
        if (!b.sim.control("state 1") ||
            !b.sim.control(QByteArrayLiteral("pin-state ") + QByteArray::number(int(state))))
            return false;
        const bool seen = waitUntil([&] {
            if (b.state()->mach_state != state || mdi->mach_state != state)
                return false;
            for (JoggingWidget *pad : pads())
                if (pad->mach_state != state)
                    return false;
            return true;
        });
        if (!seen)
            return false;
        if (state == MachState::ESTOP)
            return true;
        // An e-stop clears the homed flags; the board still has them.
        b.ctl()->comm->requestHomed();
        return waitUntil([&] { return b.bus()->is_machine_homed(); });
    }

    // `work` done while the board reports no axis homed (as after power-up); homed again
    // after.
    void whileUnhomed(const std::function<void()> &work)
    {
        const AxisFlags none{false, false, false, false};
        const auto padsSee = [&](bool homed) {
            for (JoggingWidget *pad : pads())
                if ((pad->home_state == none) == homed)
                    return false;
            // An e-stop report clears the bus's flags again at once.
            return b.state()->mach_state == MachState::ESTOP || b.bus()->is_machine_homed() == homed;
        };
        EXPECT_TRUE(b.sim.control("homed 0,0,0,0"));
        EXPECT_TRUE(waitUntil([&] { return padsSee(false); }));
        work();
        EXPECT_TRUE(b.sim.control("homed 1,1,1,1"));
        EXPECT_TRUE(waitUntil([&] { return padsSee(true); }));
    }

    // `work` done while a job or a macro streams (as after START or a macro's tap: it holds
    // the machine, whatever state the board reports between its lines).
    void whileHeld(Holds holds, const std::function<void()> &work)
    {
        std::atomic<bool> &flag = holds == Holds::Macro ? b.state()->macro_running : b.state()->job_streaming;
        if (holds != Holds::Nothing)
            flag = true;
        work();
        if (holds != Holds::Nothing)
            flag = false;
        // The pads follow at the board's next report.
        const MachState state = b.state()->mach_state;
        const bool free = state == MachState::IDLE || state == MachState::SYSTEM_CTRL;
        EXPECT_TRUE(waitUntil([&] {
            for (JoggingWidget *pad : pads())
                if (pad->jog_controls_enabled != free)
                    return false;
            return true;
        }));
    }

    // The home page's spindle tab in `mode` (as the board reports it): `start` tapped, then
    // its stop (which always goes out and is no motion); the drive mode again after.
    void spindleStartThenStop(SpindleModes mode, QAbstractButton *(*start)(SpindleWidget &),
                              QAbstractButton *(*stop)(SpindleWidget &))
    {
        if (mode != SpindleModes::calvera)
            emit b.bus()->settings_spindle_mode(int(mode));
        show(ApplicationPages::MainPage);
        showTabOf(spindle);
        tap(start(*spindle));
        tap(stop(*spindle));
        if (mode != SpindleModes::calvera)
            emit b.bus()->settings_spindle_mode(int(SpindleModes::calvera));
    }

    // The run page's START as the operator taps it; whether that started the job (IDLE)
    // or resumed it (HOLD) is kept for `startSettled`.
    void tapStart()
    {
        show(ApplicationPages::RunPage);
        QAbstractButton *start = run->stream_start_button;
        completedBefore = programsCompleted();
        const bool reachable = start->isVisible() && start->isEnabled();
        tapped = reachable && b.state()->mach_state == MachState::IDLE;
        resumed = reachable && b.state()->mach_state == MachState::HOLD;
        tap(start);
    }
    // After `tapStart`: a started job has `ran`; a resume after a hold has the streamer
    // send the cycle start; nothing else has anything to wait for.
    bool startSettled(const std::function<bool()> &ran) const
    {
        if (tapped)
            return ran();
        if (resumed)
            return b.sim.loggedCommands().mid(rowFrom).contains(QStringLiteral("requestCycleStart"));
        return true;
    }

    // `tap` in the output spindle mode with output 0 reported off; the board's output 0
    // switched off and the drive mode again after.
    void inOutputSpindleMode(const std::function<void()> &tap)
    {
        spindleMode(SpindleModes::output);
        emit b.bus()->gpio_output(OutputFlags{false, false, false, false});
        tap();
        b.ctl()->comm->setOutput(0, false);
        spindleMode(SpindleModes::calvera);
    }
    // The board reports `mode`; returns once the panels and the state model have it.
    void spindleMode(SpindleModes mode)
    {
        emit b.bus()->settings_spindle_mode(int(mode));
        EXPECT_TRUE(waitUntil([&] { return b.state()->get_value(QStringLiteral("spindle_mode")).toInt() == int(mode); }));
    }

    // A homing started from the home page's `button` (where it starts): waits for its end,
    // closes its page and puts the machine back where the rows expect it.
    void homeWith(QAbstractButton *button)
    {
        show(ApplicationPages::MainPage);
        showTabOf(button);
        // Where it is allowed, the operator taps once the button has followed the free
        // machine (a report after the pads on a loaded machine).
        if (allowedNow) {
            EXPECT_TRUE(waitUntil([&] { return button->isVisible() && button->isEnabled(); }));
        }
        tap(button);
        if (!status->homingController())
            return;
        EXPECT_TRUE(waitUntil([&] { return !status->homingController(); }));
        auto *page = qobject_cast<MessageHoming *>(window->messageView->current_widget.data());
        if (page && page->action_button->text() == QLatin1String("CLOSE"))
            tap(page->action_button);
        backToStart();
    }

    // The home page's Probe Z, with the wizard opened while the machine was free (as the
    // operator leaves it open while the state changes), then its NEXT and START PROBING in
    // whatever state the board is in now; waits for the run's end.
    // `mayRefuse`: the wizard may not open at all (nothing to run then).
    void probeZ(bool mayRefuse = false)
    {
        const MachState now = b.state()->mach_state;
        const bool jobOwned = b.state()->job_streaming;
        b.state()->job_streaming = false;
        if (now != MachState::IDLE) {
            EXPECT_TRUE(force(MachState::IDLE));
        }
        show(ApplicationPages::MainPage);
        showTabOf(probeButtons);
        tap(probeButtons->button(ProbeModes::PROBE_Z));
        QPointer<MessageProbingWizard> page =
            qobject_cast<MessageProbingWizard *>(window->messageView->current_widget.data());
        if (!page && mayRefuse) {
            b.state()->job_streaming = jobOwned;
            return;
        }
        ASSERT_TRUE(page) << "Probe Z opens the probing wizard";
        for (LoopingVideoWidget *clip : page->findChildren<LoopingVideoWidget *>())
            clip->stop();
        // The page is on view a few events after it is raised (later on a loaded machine).
        EXPECT_TRUE(waitUntil([&] { return page && page->nextButton()->isVisible(); }));
        tap(page->nextButton());
        // The run takes the go-ahead once it waits for it (an operator's tap comes later than
        // its first step).
        ProbingController *run = probeButtons->probeController();
        ASSERT_TRUE(run);
        EXPECT_TRUE(waitUntil([&] {
            return run->state() == ProbingState::USER_WAIT && page && page->skipButton()->isVisible();
        }));
        if (now != MachState::IDLE) {
            EXPECT_TRUE(force(now));
        }
        b.state()->job_streaming = jobOwned;
        // An e-stop ends the run and closes its page: nothing is left to press.
        if (page)
            press(page->skipButton());
        EXPECT_TRUE(waitUntil([&] { return !probeButtons->probeController() && !window->messageView->current_widget; }));
        b.state()->job_streaming = false;
        backToStart();
        b.state()->job_streaming = jobOwned;
    }

    // The TOOL tab's `button` (on its inner tabs `page` and, for a change, `change`) tapped,
    // with `typed` for its tool number; a run it started is seen to its end (a manual
    // change's OK pressed at the change position) and the machine put back at its start.
    void toolTab(QAbstractButton *button, int page, int change = -1, const QString &typed = {})
    {
        show(ApplicationPages::MainPage);
        showTabOf(tools);
        tools->tabs->setCurrentIndex(page);
        if (change >= 0)
            tools->changeTabs->setCurrentIndex(change);
        // The message boxes are the rig's to answer; the number pad is this one's.
        modaltest::Answers keypad(typed.isEmpty() ? QList<modaltest::Answers::Action>{}
                                                  : QList<modaltest::Answers::Action>{modaltest::type(typed)},
                                  {"QMessageBox"});
        // What a run changes on the board (the work Z, the tool and spindle offsets) is put
        // back after it: the job's toolpath must stay inside the travel for the rows after.
        std::optional<AxisVector> wcs;
        QObject context;
        QObject::connect(b.bus(), &HardwareEvents::wcs_offset, &context, [&](AxisVector w) { wcs = w; });
        b.ctl()->comm->requestWcsOffsets();
        EXPECT_TRUE(waitUntil([&] { return wcs.has_value(); }));
        const QVariant toolOffset = b.state()->get_value(QStringLiteral("tool_offset"));
        const QVariant spindleOffset = b.state()->get_value(QStringLiteral("spindle_offset"));
        const qsizetype from = b.sim.loggedCommands().size();
        tap(button);
        const auto running = [&] {
            return tools->manual_controller || tools->unload_controller || tools->load_controller ||
                   b.ctl()->toolset_controller->running();
        };
        if (!running())
            return;
        if (tools->manual_controller) {
            EXPECT_TRUE(waitUntil([&] {
                auto *page = qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data());
                return !tools->manual_controller || (page && page->currentCard() == 3);
            }));
            if (auto *page = qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data()))
                tap(page->okButton());
        }
        EXPECT_TRUE(waitUntil([&] { return !running(); }));
        // Every run ends with the board told to leave its system mode.
        EXPECT_TRUE(waitUntil([&] { return b.sim.loggedCommands().mid(from).contains(QStringLiteral("sysModeExit")); }));
        endRow();
        backToStart();
        CommPort *comm = b.ctl()->comm;
        comm->setAxisPosition(2, float(-50.0 - (wcs ? (*wcs)[2] : 0.0)));
        comm->setToolOffset(toolOffset.toFloat());
        comm->setSpindleOffset(spindleOffset.toFloat());
        b.state()->set_value(QStringLiteral("tool_offset"), toolOffset);
        b.state()->set_value(QStringLiteral("spindle_offset"), spindleOffset);
        EXPECT_TRUE(b.received());
    }

    // The ATC set-up page's GO on its pocket card (the page opened while the machine was
    // free); a move it started is seen to its end.
    void atcGo()
    {
        tap(atc->go_button);
        if (!atc->action_running())
            return;
        EXPECT_TRUE(waitUntil([&] { return !atc->action_running(); }));
        backToStart();
    }

    // The machine homed at its start position again, as the rows before a procedure left it.
    void backToStart()
    {
        // What was sent (a jog and its cancel) reaches the board before it is put back: the
        // control line overtakes the link otherwise.
        EXPECT_TRUE(b.received());
        EXPECT_TRUE(b.sim.control("pos 50,50,-50,0"));
        EXPECT_TRUE(b.sim.control("homed 1,1,1,1"));
        b.ctl()->comm->requestMpos();
        EXPECT_TRUE(waitUntil([&] {
            const AxisVector &p = b.state()->mach_pos;
            // An e-stop report clears the bus's homed flags again at once.
            const bool homed = b.state()->mach_state == MachState::ESTOP || b.bus()->is_machine_homed();
            return homed && p[0] == 50 && p[1] == 50 && p[2] == -50;
        }));
    }

    // The spindle tab's warm-up button; where the page opens, its START, then the page closed.
    void warmupButton()
    {
        show(ApplicationPages::MainPage);
        showTabOf(spindle);
        tap(spindle->warmupButton());
        auto *page = qobject_cast<MessageSpindleWarmup *>(window->messageView->current_widget.data());
        if (!page)
            return;
        tap(page->start_button);
        emit page->dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The warm-up page opened while the machine was free, its START pressed now.
    void warmupStart()
    {
        MessageSpindleWarmup page(nullptr, b.ctl());
        page.resize(800, 1280);
        page.show();
        tap(page.start_button);
    }

    // The program `name` (in the programs' folder, written with `text` unless empty) opened
    // from the file page, analysed and shown on the run page.
    void openProgram(const QString &name, const QByteArray &text = {})
    {
        const auto shown = [&] {
            return run->stream_ready && (run->gcodeFileName == name || run->gcodeFileName.endsWith(QLatin1Char('/') + name));
        };
        if (shown())
            return;
        if (!text.isEmpty())
            writeFile(QStringLiteral("gcode/") + name, text);
        // As the operator: the file page, which reads its folder when shown.
        show(ApplicationPages::FilePage);
        auto *files = qobject_cast<FileManagerWidget *>(window->filePage);
        QModelIndex found;
        EXPECT_TRUE(waitUntil([&] {
            const QModelIndex root = files->fileView->rootIndex();
            for (int row = 0; row < files->fileModel->rowCount(root); ++row)
                if (files->fileModel->index(row, 0, root).data().toString() == name)
                    found = files->fileModel->index(row, 0, root);
            return found.isValid();
        }));
        files->fileView->setCurrentIndex(found);
        files->file_click(found);
        files->openButton->click();
        EXPECT_TRUE(waitUntil(shown));
    }

    // START at `line` of the program on the run page, with the board live; waits for the
    // program's end (the restore's dwells passing on the test's clock).
    void startAt(int line)
    {
        show(ApplicationPages::RunPage);
        run->restoreClock = &b.clock;
        run->jump_to_line(line);
        // Earlier rows probed and measured: the board's Z offset and tool length would put the
        // program below the travel, and the bounds check reads what the board has. The work's
        // top goes back to 50 mm below the travel's top, with no tool length.
        b.ctl()->gate->setToolOffset(0.0f);
        b.ctl()->gate->setWorkOffset(0, 2, -50.0f);
        EXPECT_TRUE(waitUntil([&] { return run->plot->wcsOffsetsInForce()[2] == -50.0; }));
        EXPECT_TRUE(b.sim.control("unpin"));
        const qsizetype told = answers.seen.size();
        tapStart();
        // Ends with the program, or with the operator told the restore failed.
        const auto failed = [&] {
            for (const QString &text : answers.seen.mid(told))
                if (text.startsWith(QLatin1String("Restore Error|")) || text.startsWith(QLatin1String("Invalid Line|")))
                    return true;
            return false;
        };
        EXPECT_TRUE(waitUntil([&] {
            if (const RecoverStateController *restore = run->recovery_controller)
                b.passDwells(*restore->state_machine);
            return !tapped || programsCompleted() > completedBefore || failed();
        })) << answers.seen.mid(told).join(';').toStdString() << " | holder "
            << holderName(b.ctl()->gate->holder()).toStdString() << " | state " << int(run->mach_state);
        EXPECT_TRUE(force(MachState::IDLE));
    }

    // The macro panel's first macro tapped.
    void tapMacro()
    {
        show(ApplicationPages::MainPage);
        showTabOf(macros);
        QTableWidget *table = macros->table;
        if (table->isVisible())
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    }

    // A tap as the operator makes it: only on what the screen shows.
    static bool tap(QWidget *w)
    {
        if (!w || !w->isVisible())
            return false;
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        return true;
    }
    static bool press(QWidget *w)
    {
        if (!w || !w->isVisible())
            return false;
        QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
        return true;
    }
    static void release(QWidget *w) { QTest::mouseRelease(w, Qt::LeftButton, {}, w->rect().center()); }

    QString writeFile(const QString &name, const QByteArray &text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(text);
        return path;
    }

    // Brings the tab that holds `w` to the front, as the operator taps its tab.
    static void showTabOf(QWidget *w)
    {
        for (QWidget *p = w; p; p = p->parentWidget()) {
            if (auto *tabs = qobject_cast<QTabWidget *>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr)) {
                tabs->setCurrentWidget(p);
                return;
            }
        }
    }

    // The home page's pad with its page and tab in front.
    JoggingWidget *home() const
    {
        show(ApplicationPages::MainPage);
        showTabOf(homePad);
        return homePad;
    }
    // The page the operator picks on the navigation bar.
    void show(ApplicationPages page) const
    {
        if (window->current_page != page)
            window->change_page_handler(NavigationRequest{page, std::nullopt});
    }

    // How often the operator has been told a program ended.
    int programsCompleted() const { return int(answers.seen.count(QStringLiteral("Info|Program Complete."))); }

    // The speed a pad shows highlighted; nothing when it shows a distance.
    std::optional<double> shownSpeed(JoggingWidget *pad) const
    {
        const QList<double> speeds = b.ctl()->settings->getDoubleList(MachSettings::jog_speeds);
        for (int i = 0; i < 4; ++i)
            if (pad->speed_buttons[i]->objectName() == QLatin1String("JogButtonSelected"))
                return speeds.value(i);
        return std::nullopt;
    }

    // The board's log once it has received everything sent so far from this thread.
    QStringList received()
    {
        EXPECT_TRUE(b.received());
        return b.sim.loggedCommands();
    }

    // --- the game controller ---

    bool startGamepad()
    {
        b.set(MachSettings::jog_speeds, QVariantList{500.0, 2000.0, 5000.0, 10000.0});
        gamepad = std::make_unique<Gamepad>(b.ctl(), false, &clock);
        gamepad->start();
        if (!waitUntil([&] { return gamepad->poll_count() >= 1; }))
            return false;
        inPollThread([this] {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = 6;
            desc.nbuttons = 11;
            desc.name = "Xbox 360 Controller";
            const int index = SDL_JoystickAttachVirtualEx(&desc);
            if (index < 0)
                return;
            joystick = SDL_JoystickOpen(index);
            for (int axis = 0; axis < desc.naxes; ++axis)
                SDL_JoystickSetVirtualAxis(joystick, axis, 0);
        });
        if (!joystick)
            return false;
        // Its arrival is an SDL event the next polls take.
        for (int i = 0; i < 3 && !gamepad->is_open(); ++i)
            poll();
        return gamepad->is_open();
    }
    void inPollThread(std::function<void()> work)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        gamepad->post([work, done] {
            work();
            *done = true;
        });
        EXPECT_TRUE(waitUntil([done] { return done->load(); }));
    }
    void poll()
    {
        const quint64 before = gamepad->poll_count();
        clock.set(gamepad->next_poll_due());
        gamepad->clock_moved();
        EXPECT_TRUE(waitUntil([&] { return gamepad->poll_count() > before; }));
    }
    void leftStickX(Sint16 value)
    {
        inPollThread([&] { SDL_JoystickSetVirtualAxis(joystick, 0, value); });
        poll();
        poll();
    }

    QTemporaryDir dir;
    SimBench b;
    ModalAnswerer answers{QMessageBox::Yes};
    StreamingWidget *run = nullptr;
    // Set by a row's act for its `settled`.
    bool tapped = false;
    bool resumed = false;
    int completedBefore = 0;
    qsizetype rowFrom = 0; // the board's log where the row began
    qsizetype rowTo = -1;  // where it ended, when the rig sends its own clean-up after it
    bool allowedNow = false; // the row is tried where the gate allows it
    void endRow() { rowTo = received().size(); }
    std::unique_ptr<GuiManager> window;
    MacroWidget *macros = nullptr;
    SpindleWidget *spindle = nullptr;
    IoWidget *io = nullptr;
    StatusWidget *status = nullptr;
    ProbingWidget *probeButtons = nullptr;
    ToolWidget *tools = nullptr;
    std::unique_ptr<Toolbar> toolbar;
    JoggingWidget *homePad = nullptr;
    MdiWidget *mdi = nullptr;
    std::unique_ptr<MessageProbingWizard> probing;
    std::unique_ptr<MessageToolSetterWizard> setter;
    std::unique_ptr<MessageRapidChangeAtcWizard> atc;
    ManualClock clock{1'000'000};
    std::unique_ptr<Gamepad> gamepad;
    SDL_Joystick *joystick = nullptr;
};

// One operator path. Tried twice: where the gate allows it (the board IDLE, nothing
// running), where exactly what `sends` says must reach the board; and where the gate
// refuses it (`refusedIn` with `refusedUnder` holding the machine: by default a job that
// streams while the board reports IDLE between its lines, which no page's own check of the
// state sees), where nothing that changes the board may reach it.
struct PathRow {
    std::string path;
    // What the operator does (taps only what the screen shows).
    std::function<void(MotionRig &)> act;
    // What reaches the board where allowed: a pattern over the frames that change it, one
    // a line (`exactly` for a fixed list).
    QString sends;
    MachState refusedIn = MachState::IDLE;
    Holds refusedUnder = Holds::Job;
    // The speed the screen shows for this path's speed jog (nothing: not a speed jog).
    std::function<std::optional<double>(MotionRig &)> shownSpeed = {};
    // Holds until everything the path does where allowed has happened (beyond the commands
    // sent from the GUI thread, which the board's log has once it answers).
    std::function<bool(MotionRig &)> settled = {};
    // Where allowed, the board's own states show while the path runs (a program or a
    // procedure that waits for them); otherwise its reports stay pinned.
    bool live = false;
    // Done while the machine is free before each try: a page the operator opened then.
    std::function<void(MotionRig &)> ready = {};
};

// Any run of the given commands (patterns), one a line, at least one.
QString runOf(const QStringList &patterns)
{
    const QString one = QStringLiteral("(%1)").arg(patterns.join(QLatin1Char('|')));
    return QStringLiteral("%1(\\n%1)*").arg(one);
}

QString exactly(const QStringList &commands)
{
    QStringList escaped;
    for (const QString &c : commands)
        escaped << QRegularExpression::escape(c);
    return escaped.join(QLatin1Char('\n'));
}

// The pad in arrows mode at 1 mm a tap; `arrow` tapped.
std::function<void(MotionRig &)> padTap(std::function<JoggingWidget *(MotionRig &)> pad, int arrow)
{
    return [pad, arrow](MotionRig &r) {
        JoggingWidget *p = pad(r);
        MotionRig::tap(p->mode_buttons[0]);
        MotionRig::tap(p->distance_buttons[1]); // 1 mm
        MotionRig::tap(p->jog_buttons[arrow]);
    };
}

std::function<void(MotionRig &)> padHold(std::function<JoggingWidget *(MotionRig &)> pad, int arrow,
                                         std::optional<int> speedButton)
{
    return [pad, arrow, speedButton](MotionRig &r) {
        JoggingWidget *p = pad(r);
        if (speedButton) {
            MotionRig::tap(p->mode_buttons[0]);
            MotionRig::tap(p->speed_buttons[*speedButton]);
        }
        if (MotionRig::press(p->jog_buttons[arrow]))
            MotionRig::release(p->jog_buttons[arrow]);
    };
}

JoggingWidget *homePad(MotionRig &r)
{
    return r.home();
}
JoggingWidget *probingPad(MotionRig &r)
{
    return r.probing->jogPad();
}
JoggingWidget *setterPad(MotionRig &r)
{
    return r.setter->jog_pad;
}
JoggingWidget *atcPad(MotionRig &r)
{
    return r.atc->jog_pad;
}

QAbstractButton *forward(SpindleWidget &w)
{
    return w.forwardButton();
}
QAbstractButton *reverse(SpindleWidget &w)
{
    return w.reverseButton();
}
QAbstractButton *off(SpindleWidget &w)
{
    return w.offButton();
}
QAbstractButton *laserOn(SpindleWidget &w)
{
    return w.laserOnButton();
}
QAbstractButton *laserOff(SpindleWidget &w)
{
    return w.laserOffButton();
}
std::function<void(MotionRig &)> spindleTap(SpindleModes mode, QAbstractButton *(*start)(SpindleWidget &),
                                            QAbstractButton *(*stop)(SpindleWidget &))
{
    return [=](MotionRig &r) { r.spindleStartThenStop(mode, start, stop); };
}

// The pad's Z origin page, opened while the machine was free (as the operator leaves it
// open while the state changes), and its machine zero tapped now.
std::function<void(MotionRig &)> openZOrigin(std::function<JoggingWidget *(MotionRig &)> pad)
{
    return [pad](MotionRig &r) {
        JoggingWidget *p = pad(r);
        if (p->top_pane->currentIndex() != JoggingWidget::ZOriginPage)
            MotionRig::tap(p->jog_buttons[Z0]);
    };
}
std::function<void(MotionRig &)> machineZeroZ(std::function<JoggingWidget *(MotionRig &)> pad)
{
    return [pad](MotionRig &r) { MotionRig::tap(pad(r)->z_origin_buttons[0]); };
}

QList<PathRow> pathRows()
{
    const QString oneMm = QStringLiteral("jogDistance 1 0 0 0 0");
    const QString program = runOf({"programLine [^\\n]*", "requestCycleStart"});
    // The job's start puts the board in the program's units first.
    const QString job = QStringLiteral("sendMdi >G2[01]\n") + program;
    const auto homeSpeed = [](MotionRig &r) { return r.shownSpeed(r.homePad); };
    QList<PathRow> rows{
        {"home pad: Z origin page, machine zero", machineZeroZ(homePad), exactly({"sendMdi >G53G0Z0"}),
         MachState::IDLE, Holds::Job, {}, {}, false, openZOrigin(homePad)},
        {"probing pad: Z origin page, machine zero", machineZeroZ(probingPad), exactly({"sendMdi >G53G0Z0"}),
         MachState::IDLE, Holds::Job, {}, {}, false, openZOrigin(probingPad)},
        {"tool-setter pad: Z origin page, machine zero", machineZeroZ(setterPad), exactly({"sendMdi >G53G0Z0"}),
         MachState::IDLE, Holds::Job, {}, {}, false, openZOrigin(setterPad)},
        {"ATC pad: Z origin page, machine zero", machineZeroZ(atcPad), exactly({"sendMdi >G53G0Z0"}),
         MachState::IDLE, Holds::Job, {}, {}, false, openZOrigin(atcPad)},
        {"home pad: A0", [](MotionRig &r) { MotionRig::tap(r.home()->rotary_buttons[1]); },
         exactly({"sendMdi >G90", "sendMdi >G0A0"})},
        {"home pad: XY work origin", [](MotionRig &r) { MotionRig::tap(r.home()->xy_origin_buttons[1]); },
         exactly({"sendMdi >G90G0X0Y0"}), MachState::IDLE, Holds::Job, {}, {}, false,
         [](MotionRig &r) { MotionRig::tap(r.home()->jog_buttons[XY0]); }},
        {"home pad: 1 mm tap X+", padTap(homePad, R), exactly({oneMm})},
        {"home pad: stick right",
         [](MotionRig &r) {
             MotionRig::tap(r.home()->mode_buttons[1]);
             AnalogStickWidget *stick = r.home()->analog_stick;
             if (!stick->isVisible())
                 return;
             bool deflected = false;
             QObject context;
             QObject::connect(stick, &AnalogStickWidget::moved, &context,
                              [&](double x, double) { deflected = deflected || x != 0; });
             const QPointF centre(stick->width() / 2.0, stick->height() / 2.0);
             pointer::press(stick, centre);
             pointer::move(stick, centre + QPointF(stick->width(), 0));
             // The stick reports on its own tick: wait for the deflection it reports.
             EXPECT_TRUE(waitUntil([&] { return deflected; }));
             pointer::release(stick, centre);
         },
         exactly({"jogSpeed 1 0 0 0"}), MachState::IDLE, Holds::Job, homeSpeed},
        {"home pad: handwheel one detent",
         [](MotionRig &r) {
             MotionRig::tap(r.home()->mode_buttons[2]);
             MotionRig::tap(r.home()->distance_buttons[1]);
             RobustDial *dial = r.home()->pendant_controls->dial();
             if (dial->isVisible())
                 dial->setValue((dial->value() + 1) % 10);
         },
         exactly({"jogPendant 1 0 0 0"})},
        {"home pad: Slow, hold Y+", padHold(homePad, U, 0), exactly({"jogSpeed 0 1 0 0"}), MachState::IDLE, Holds::Job,
         homeSpeed},
        {"probing pad: 1 mm tap X+", padTap(probingPad, R), exactly({oneMm})},
        {"tool-setter pad: 1 mm tap Y+", padTap(setterPad, U), exactly({"jogDistance 0 1 0 0 0"})},
        {"ATC pad: 1 mm tap X+", padTap(atcPad, R), exactly({oneMm})},
        {"probing pad: Ultra, hold X+", padHold(probingPad, R, 3), exactly({"jogSpeed 1 0 0 0"}), MachState::IDLE,
         Holds::Job, [](MotionRig &r) { return r.shownSpeed(r.probing->jogPad()); }},
        // Still in its speed mode: it jogs at the speed it shows.
        {"home pad: hold Y+ again", padHold(homePad, U, std::nullopt), exactly({"jogSpeed 0 1 0 0"}), MachState::IDLE,
         Holds::Job, homeSpeed},
        {"game controller: left stick right",
         [](MotionRig &r) {
             r.leftStickX(32767);
             r.leftStickX(0);
         },
         exactly({"jogSpeed 1 0 0 0"}), MachState::IDLE, Holds::Job, homeSpeed},
        // A 1 mm tap is a 1 mm move on every pad also before homing.
        {"every pad: 1 mm tap X+, not homed",
         [](MotionRig &r) {
             r.whileUnhomed([&] {
                 for (auto pad : {homePad, probingPad, setterPad, atcPad})
                     padTap(pad, R)(r);
             });
         },
         exactly({oneMm, oneMm, oneMm, oneMm})},
        {"MDI: G90 G0 X55",
         [](MotionRig &r) {
             MotionRig::showTabOf(r.mdi);
             r.mdi->entryBox->setText(QStringLiteral("G90 G0 X55"));
             MotionRig::tap(r.mdi->mdi_execute);
         },
         exactly({"sendMdi >G90G0X55"})},
        {"macro: Nudge (G91 G0 X1)", [](MotionRig &r) { r.tapMacro(); }, program, MachState::IDLE, Holds::Job, {},
         [](MotionRig &r) { return !r.macros->runInProgress(); }},
        // A start runs the program to its end; refused while a macro runs.
        {"run page: START", [](MotionRig &r) { r.tapStart(); }, job, MachState::IDLE, Holds::Macro, {},
         [](MotionRig &r) { return r.startSettled([&] { return r.programsCompleted() > r.completedBefore; }); },
         true},
        // START with the current line moved to 4: the machine state of line 3 is restored
        // (system control, moves, spindle), then the job runs from line 4.
        {"run page: start at line 4",
         [](MotionRig &r) {
             r.show(ApplicationPages::RunPage);
             r.run->restoreClock = &r.b.clock;
             r.run->jump_to_line(4);
             r.tapStart();
             // Nothing started: the line goes back to the start for the rows after.
             if (!r.tapped)
                 r.run->jump_to_line(1);
         },
         runOf({"sysMode 7", "jogMpos [^\\n]*", "spindleForward", "spindleFrequency [^\\n]*", "sendMdi [^\\n]*",
                "programLine [^\\n]*", "requestCycleStart"}),
         MachState::IDLE, Holds::Macro, {},
         [](MotionRig &r) {
             return r.startSettled([&] {
                 // The restore's dwells pass on the test's clock.
                 if (const RecoverStateController *restore = r.run->recovery_controller)
                     r.b.passDwells(*restore->state_machine);
                 return r.programsCompleted() > r.completedBefore && r.run->current_line == 1;
             });
         },
         true},
        // The first stage's speed, then the spindle on.
        {"warm-up page: START", [](MotionRig &r) { r.warmupStart(); }, exactly({"spindleFrequency 500", "spindleForward"})},
        {"home spindle: FWD", spindleTap(SpindleModes::calvera, forward, off), exactly({"spindleForward"})},
        {"home spindle: REV", spindleTap(SpindleModes::calvera, reverse, off), exactly({"spindleReverse"})},
        {"home spindle: laser ON", spindleTap(SpindleModes::laser_pwm, laserOn, laserOff), exactly({"spindleForward"})},
        {"home spindle: warm-up button, START", [](MotionRig &r) { r.warmupButton(); },
         exactly({"spindleFrequency 500", "spindleForward"})},
        // In the output spindle mode output 0 runs the spindle, from wherever it is switched.
        {"home spindle: OUTPUT0 on",
         [](MotionRig &r) {
             r.inOutputSpindleMode([&] {
                 r.show(ApplicationPages::MainPage);
                 MotionRig::showTabOf(r.spindle);
                 MotionRig::tap(r.spindle->outputButton());
             });
         },
         exactly({"setOutput 0 1"})},
        {"tool bar: OUTPUT0 on",
         [](MotionRig &r) { r.inOutputSpindleMode([&] { r.toolbar->outputButtons().at(0)->click(); }); },
         exactly({"setOutput 0 1"})},
        {"I/O tab: output 0 on",
         [](MotionRig &r) {
             r.inOutputSpindleMode([&] {
                 r.show(ApplicationPages::MainPage);
                 MotionRig::showTabOf(r.io);
                 MotionRig::tap(r.io->output_buttons[0]);
             });
         },
         exactly({"setOutput 0 1"})},
        // Homing: the search and back-off moves of the board model in use, Z first, each
        // search with the stall threshold of its own.
        {"home page: HOME ALL", [](MotionRig &r) { r.homeWith(r.status->homeAllButton()); },
         runOf({"sysMode \\d+", "modifySetting 27 [0-3] \\d+", "requestHoming [0-3]", "jogDistance [^\\n]*"}), MachState::IDLE, Holds::Job, {}, {},
         true},
        {"home page: HOME X", [](MotionRig &r) { r.homeWith(r.status->homeButton(0)); },
         runOf({"sysMode \\d+", "modifySetting 27 0 \\d+", "requestHoming 0", "jogDistance -?[0-9.]+ 0 0 0 [^\\n]*"}), MachState::IDLE,
         Holds::Job, {}, {}, true},
        // Probing: the search down to the plate, the back-off and the fine search, in the
        // probing system mode; the work Z set where the plate was found.
        {"probing: Probe Z, START PROBING", [](MotionRig &r) { r.probeZ(); },
         runOf({"sysMode 2", "setToolDiameter [0-9.]+", "probeStart", "jogMpos [^\\n]*",
                "jogDistance 0 0 -?[0-9.]+ 0 [^\\n]*", "setAxisPosition 2 [^\\n]*"}), MachState::IDLE,
         Holds::Job, {}, {}, true},
    };
    // The TOOL tab: measurements on the tool setter and tool changes, each a procedure that
    // takes the machine in its system mode first.
    // The spindle reference also sets work Z to where the setter found the spindle.
    const QString measured =
        QStringLiteral("sysMode 3\n") + runOf({"sysMode 3", "toolsetStart", "jogMpos [^\\n]*",
                                                "set(Tool|Spindle)Offset [^\\n]*", "setAxisPosition 2 [^\\n]*"});
    const QString changed = QStringLiteral("sysMode 4\n") +
                            runOf({"sysMode [34]", "toolsetStart", "jogMpos [^\\n]*", "setToolOffset [^\\n]*"});
    const QString atcChanged =
        QStringLiteral("sysMode 4\n") + runOf({"sysMode [34]", "toolsetStart", "jogMpos [^\\n]*", "spindleForward",
                                                "spindleReverse", "spindleFrequency [0-9.]+", "setToolOffset [^\\n]*"});
    const QList<std::pair<const char *, std::pair<std::function<void(MotionRig &)>, QString>>> toolPaths{
        {"TOOL tab: spindle reference MEASURE",
         {[](MotionRig &r) { r.toolTab(r.tools->spindleMeasureButton, 0); }, measured}},
        {"TOOL tab: tool length MEASURE", {[](MotionRig &r) { r.toolTab(r.tools->toolMeasureButton, 0); }, measured}},
        {"TOOL tab: manual tool change to T2",
         {[](MotionRig &r) { r.toolTab(r.tools->manualButton, 1, 0, QStringLiteral("2")); }, changed}},
        // Tool 1 (in the spindle) goes to its empty pocket 2, then comes back.
        {"TOOL tab: ATC UNLOAD of T1",
         {[](MotionRig &r) {
              r.b.state()->set_value(QStringLiteral("current_tool"), 1);
              r.toolTab(r.tools->unloadButton, 1, 1);
          },
          atcChanged}},
        {"TOOL tab: ATC LOAD of T1",
         {[](MotionRig &r) {
              r.b.state()->set_value(QStringLiteral("current_tool"), 0);
              r.toolTab(r.tools->loadButton, 1, 1, QStringLiteral("1"));
          },
          atcChanged}},
        // The ATC set-up page left open on its pocket card: GO raises Z and moves over pocket 1.
        {"ATC set-up page: GO to pocket 1",
         {[](MotionRig &r) { r.atcGo(); }, QStringLiteral("(sendMdi >G90\n)?sysMode 4\n") + runOf({"sysMode 4", "jogMpos [^\\n]*"})}},
    };
    for (const auto &[name, path] : toolPaths)
        rows.push_back({name, path.first, path.second, MachState::IDLE, Holds::Job, {}, {}, true});
    return rows;
}

const char *holdsName(Holds holds)
{
    switch (holds) {
    case Holds::Nothing: return "nothing running";
    case Holds::Job: return "a job streaming";
    case Holds::Macro: return "a macro running";
    }
    return "";
}

// One try of `row`: where the gate allows it, or where it refuses it. Returns what the
// board received meanwhile.
Span tryPath(MotionRig &rig, const PathRow &row, bool allowed)
{
    Span span;
    EXPECT_TRUE(rig.clean());
    EXPECT_TRUE(rig.force(MachState::IDLE));
    if (row.ready)
        row.ready(rig);
    if (!allowed) {
        EXPECT_TRUE(rig.force(row.refusedIn));
    }
    span.from = rig.received().size();
    rig.rowFrom = span.from;
    rig.allowedNow = allowed;
    rig.rowTo = -1;
    if (allowed) {
        if (row.live) {
            EXPECT_TRUE(rig.b.sim.control("unpin"));
        }
        // The refusal told in the last try is read and closed, as the operator closes it
        // before the next tap.
        rig.window->notice->hide();
        row.act(rig);
        if (row.settled) {
            EXPECT_TRUE(waitUntil([&] { return row.settled(rig); }));
        }
    } else {
        rig.whileHeld(row.refusedUnder, [&] { row.act(rig); });
    }
    span.all = rig.received();
    span.to = rig.rowTo >= 0 ? rig.rowTo : span.all.size();
    return span;
}

TEST(MotionTableOnBoardSim, MotionOnlyWhereTheStateAllowsAndAsShown)
{
    MotionRig rig;
    ASSERT_TRUE(rig.start());
    for (const PathRow &row : pathRows()) {
        SCOPED_TRACE(row.path);
        QElapsedTimer rowTime;
        rowTime.start();
        {
            SCOPED_TRACE("where the gate allows it: IDLE, nothing running");
            const Span span = tryPath(rig, row, true);
            const QString sent = span.changes().join(QLatin1Char('\n'));
            EXPECT_TRUE(!sent.isEmpty() &&
                        QRegularExpression(QRegularExpression::anchoredPattern(row.sends)).match(sent).hasMatch())
                << "sent:\n" << sent.toStdString() << "\nexpected:\n" << row.sends.toStdString();
            if (row.shownSpeed) {
                EXPECT_EQ(span.speedAtFirstJog(), row.shownSpeed(rig)) << "the board jogs at another speed than shown";
            }
        }
        {
            const std::string where =
                std::string("where the gate refuses it: ") + qPrintable(machStateName(row.refusedIn)) + ", " +
                holdsName(row.refusedUnder);
            SCOPED_TRACE(where);
            const Span span = tryPath(rig, row, false);
            EXPECT_EQ(span.changes(), QStringList()) << "reached the board although refused";
        }
        if (qEnvironmentVariableIsSet("QMX_MOTION_TRACE"))
            std::fprintf(stderr, "ROW %s: %lld ms\n", row.path.c_str(), static_cast<long long>(rowTime.elapsed()));
    }
}

// ---- faults of the gate's issue, each a row -----------------------------------------------

// Watches for a message box whose text holds `words`: when it is answered (it hides before
// its answer is acted on), a marker goes on the link behind whatever was sent before, so
// the log tells what went out while the question was open.
class BoxMarker : public QObject {
public:
    BoxMarker(MotionRig &rig, QString words) : m_rig(rig), m_words(std::move(words)) { qApp->installEventFilter(this); }
    ~BoxMarker() override { qApp->removeEventFilter(this); }
    // Where the marker stands in the board's log (-1: no such box was answered).
    qsizetype at(const QStringList &log) const
    {
        return m_number ? log.indexOf(describeCommand(boardsim::markerFrame(*m_number))) : -1;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (event->type() == QEvent::Hide && !m_number && box && box->text().contains(m_words)) {
            m_number = 900000u;
            m_rig.b.ctl()->comm->cp->transmit(boardsim::markerFrame(*m_number));
        }
        return false;
    }

private:
    MotionRig &m_rig;
    QString m_words;
    std::optional<quint32> m_number;
};

// The frames that changed the board in the log from `from` on.
QStringList changesFrom(MotionRig &rig, qsizetype from)
{
    Span span;
    span.all = rig.received();
    span.from = from;
    span.to = span.all.size();
    return span.changes();
}

const QByteArray kArcs = "G21 G90 G17\nM3 S10000\nG0 Z5\nG0 X10 Y10\nG1 Z-1 F300\nG3 X20 Y20 R10 F600\n"
                         "X30 Y10 R10\nX40 Y20 R10\nG0 Z5\nM5\nM30\n";

struct FaultRow {
    int fault;
    const char *what;
    std::function<void(MotionRig &)> check;
};

QList<FaultRow> faultRows()
{
    return {
        {1, "the status bar's units button mid-job (HOLD, CYCLE) changes no units",
         [](MotionRig &r) {
             for (MachState state : {MachState::HOLD, MachState::CYCLE}) {
                 SCOPED_TRACE(machStateName(state).toStdString());
                 ASSERT_TRUE(r.force(state));
                 const qsizetype from = r.received().size();
                 r.whileHeld(Holds::Job, [&] { MotionRig::tap(r.window->statusBarWidget->unitsButton()); });
                 EXPECT_EQ(changesFrom(r, from), QStringList());
             }
         }},
        {2, "the TOOL tab's RESETs mid-job change neither the work Z nor the offsets; with the machine free the "
            "spindle reference's RESET asks first",
         [](MotionRig &r) {
             r.show(ApplicationPages::MainPage);
             MotionRig::showTabOf(r.tools);
             r.tools->tabs->setCurrentIndex(0);
             for (MachState state : {MachState::CYCLE, MachState::HOLD}) {
                 SCOPED_TRACE(machStateName(state).toStdString());
                 ASSERT_TRUE(r.force(state));
                 const qsizetype from = r.received().size();
                 r.whileHeld(Holds::Job, [&] {
                     MotionRig::tap(r.tools->spindleResetButton);
                     MotionRig::tap(r.tools->toolResetButton);
                 });
                 EXPECT_EQ(changesFrom(r, from), QStringList());
             }
             ASSERT_TRUE(r.force(MachState::IDLE));
             std::optional<AxisVector> wcs;
             QObject context;
             QObject::connect(r.b.bus(), &HardwareEvents::wcs_offset, &context, [&](AxisVector w) { wcs = w; });
             r.b.ctl()->comm->requestWcsOffsets();
             ASSERT_TRUE(waitUntil([&] { return wcs.has_value(); }));
             const QVariant spindleOffset = r.b.state()->get_value(QStringLiteral("spindle_offset"));
             // A reference the reset clears, so the work origin would move (with none it moves nothing
             // and nothing is asked).
             r.b.state()->set_value(QStringLiteral("spindle_offset"), 12.0);
             const qsizetype from = r.received().size();
             BoxMarker question(r, QString());
             MotionRig::tap(r.tools->spindleResetButton);
             const QStringList log = r.received();
             const qsizetype at = question.at(log);
             EXPECT_GE(at, 0) << "no question before the work origin moves";
             Span span;
             span.all = log;
             span.from = from;
             span.to = at >= 0 ? at : log.size();
             EXPECT_EQ(span.changes(), QStringList());
             // The work Z and the spindle reference as they were, for the rows after.
             r.b.ctl()->comm->setAxisPosition(2, float(-50.0 - (*wcs)[2]));
             r.b.ctl()->comm->setSpindleOffset(spindleOffset.toFloat());
             r.b.state()->set_value(QStringLiteral("spindle_offset"), spindleOffset);
         }},
        {3, "two quick 100 mm taps from X 250 stop at the stored limit X 400",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::IDLE));
             EXPECT_TRUE(r.b.sim.control("pos 250,50,-50,0"));
             r.b.ctl()->comm->requestMpos();
             ASSERT_TRUE(waitUntil([&] { return r.b.state()->mach_pos[0] == 250; }));
             JoggingWidget *pad = r.home();
             ASSERT_TRUE(waitUntil([&] { return pad->mach_pos[0] == 250; }));
             MotionRig::tap(pad->mode_buttons[0]);
             MotionRig::tap(pad->distance_buttons[3]); // 100 mm
             const qsizetype from = r.received().size();
             EXPECT_TRUE(r.b.sim.control("unpin"));
             MotionRig::tap(pad->jog_buttons[R]);
             MotionRig::tap(pad->jog_buttons[R]);
             double x = 0;
             for (const QString &c : changesFrom(r, from))
                 if (c.startsWith(QLatin1String("jogDistance ")))
                     x += c.section(QLatin1Char(' '), 1, 1).toDouble();
             EXPECT_LE(250 + x, 400.0) << "the taps went on to X " << 250 + x;
             // The board ends its jogs before it is put back.
             EXPECT_TRUE(waitUntil([&] {
                 return r.b.state()->mach_state == MachState::IDLE && r.b.state()->mach_pos[0] == 250 + x;
             }));
             EXPECT_TRUE(r.force(MachState::IDLE));
             r.backToStart();
         }},
        {5, "Probe Z and the tool length MEASURE stop the spindle before they move, or do not start",
         [](MotionRig &r) {
             const auto spindleOn = [&] {
                 bool on = false;
                 QObject context;
                 QObject::connect(r.b.bus(), &HardwareEvents::spindle_onoff, &context, [&](bool s) { on = s; });
                 // The board reports its spindle on once it turns.
                 r.b.ctl()->comm->spindleFrequency(30000);
                 r.b.ctl()->comm->spindleForward();
                 EXPECT_TRUE(waitUntil([&] { return on; }));
             };
             const auto stoppedFirst = [&](qsizetype from) {
                 const QStringList log = r.received();
                 for (qsizetype i = from; i < log.size(); ++i) {
                     if (log[i] == QLatin1String("spindleOff"))
                         return;
                     if (effectOf(log[i]) == Effect::Changes) {
                         ADD_FAILURE() << "sent with the spindle turning: " << log[i].toStdString();
                         return;
                     }
                 }
             };
             ASSERT_TRUE(r.force(MachState::IDLE));
             ASSERT_TRUE(r.b.sim.control("unpin"));
             {
                 SCOPED_TRACE("Probe Z");
                 spindleOn();
                 const qsizetype from = r.received().size();
                 r.probeZ(true);
                 stoppedFirst(from);
             }
             {
                 SCOPED_TRACE("tool length MEASURE");
                 spindleOn();
                 const qsizetype from = r.received().size();
                 r.toolTab(r.tools->toolMeasureButton, 0);
                 stoppedFirst(from);
             }
             r.b.ctl()->comm->spindleOff();
             EXPECT_TRUE(r.force(MachState::IDLE));
         }},
        {6, "Motor Drivers' microsteps changed mid-job do not reach the board while the job runs",
         [](MotionRig &r) {
             r.show(ApplicationPages::SettingsPage);
             auto *motor = r.window->findChild<Settings_Motor *>();
             ASSERT_TRUE(motor);
             QComboBox *steps = motor->axes[0].microsteps;
             const int was = steps->currentIndex();
             const int other = was == 3 ? 4 : 3;
             for (MachState state : {MachState::HOLD, MachState::CYCLE}) {
                 SCOPED_TRACE(machStateName(state).toStdString());
                 ASSERT_TRUE(r.force(state));
                 const qsizetype from = r.received().size();
                 r.whileHeld(Holds::Job, [&] {
                     steps->setCurrentIndex(other);
                     emit steps->activated(other);
                     EXPECT_EQ(changesFrom(r, from), QStringList());
                     steps->setCurrentIndex(was);
                     emit steps->activated(was);
                 });
             }
             // Leaving the settings page saves them on the board: that too waits for a free machine.
             r.show(ApplicationPages::MainPage);
             ASSERT_TRUE(r.force(MachState::IDLE));
             // What was held back goes out once the machine is free, before the rows after.
             EXPECT_TRUE(waitUntil([&] { return r.b.ctl()->gate->pendingSettings() == 0; }));
             r.received();
         }},
        {7, "a job that streams while the board reports IDLE: START is not offered, CANCEL is, ZERO ALL sends nothing",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::HOLD));
             const qsizetype from = r.received().size();
             r.whileHeld(Holds::Job, [&] {
                 ASSERT_TRUE(r.force(MachState::IDLE));
                 r.show(ApplicationPages::RunPage);
                 EXPECT_FALSE(r.run->stream_start_button->isVisible() && r.run->stream_start_button->isEnabled());
                 EXPECT_TRUE(r.run->stream_stop_button->isVisible() && r.run->stream_stop_button->isEnabled());
                 r.show(ApplicationPages::MainPage);
                 MotionRig::showTabOf(r.status->zeroAllButton());
                 MotionRig::tap(r.status->zeroAllButton());
             });
             EXPECT_EQ(changesFrom(r, from), QStringList());
         }},
        {9, "PAUSE stays available while the board is STARVED mid-job, and holds",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::CYCLE));
             const qsizetype from = r.received().size();
             r.whileHeld(Holds::Job, [&] {
                 ASSERT_TRUE(r.force(MachState::STARVED));
                 r.show(ApplicationPages::RunPage);
                 QAbstractButton *pause = r.run->stream_hold_button;
                 EXPECT_TRUE(pause->isVisible() && pause->isEnabled());
                 MotionRig::tap(pause);
                 EXPECT_TRUE(r.received().mid(from).contains(QStringLiteral("cmd4 "))) << "no feed hold reached the board";
             });
             ASSERT_TRUE(r.force(MachState::IDLE));
         }},
        {10, "in laser mode a PWM maximum report leaves the laser's power alone",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::IDLE));
             r.spindleMode(SpindleModes::laser_pwm);
             const qsizetype from = r.received().size();
             emit r.b.bus()->settings_pwm_max(1000);
             EXPECT_EQ(changesFrom(r, from), QStringList());
             r.spindleMode(SpindleModes::calvera);
         }},
        {11, "a stored jog speed of 1e9 mm/min is sent no faster than the axes can move",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::IDLE));
             const QVariant speeds = r.b.ctl()->settings->get_parameter(MachSettings::jog_speeds);
             double fastest = 0;
             for (double v : r.b.ctl()->settings->getDoubleList(MachSettings::axis_velocity))
                 fastest = std::max(fastest, v);
             ASSERT_GT(fastest, 0);
             r.b.set(MachSettings::jog_speeds, QVariantList{500.0, 2000.0, 5000.0, 1e9});
             Span span;
             span.from = r.received().size();
             padHold(homePad, R, 3)(r);
             span.all = r.received();
             span.to = span.all.size();
             const std::optional<double> speed = span.speedAtFirstJog();
             ASSERT_TRUE(speed);
             EXPECT_LE(*speed, fastest);
             r.b.set(MachSettings::jog_speeds, speeds);
             padHold(homePad, R, 0)(r);
             // Wherever that jog took the machine, the rows after start from the start.
             r.backToStart();
         }},
        // Fault 12 (nothing moves before the tool change's warning is answered) is checked on
        // the simulator by ProcedureHoldsOnBoardSim.ManualChangeWaitsForItsWarningAndHoldsTheMachine.
        {14, "a macro's end leaves the job's chosen line",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::IDLE));
             r.show(ApplicationPages::RunPage);
             r.run->jump_to_line(4);
             ASSERT_EQ(r.run->current_line, 4);
             const qsizetype from = r.received().size();
             r.tapMacro();
             EXPECT_TRUE(waitUntil([&] {
                 return r.received().mid(from).contains(QStringLiteral("requestCycleStart")) &&
                        !r.macros->runInProgress();
             }));
             r.show(ApplicationPages::RunPage);
             EXPECT_EQ(r.run->current_line, 4);
             r.run->jump_to_line(1);
         }},
        // Arcs written once, then only their end points; the cut at Z -1 at F300, the arcs at F600.
        {13, "start at a line goes down at rapid only to above the line's depth, the rest at its feed",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::IDLE));
             r.openProgram(QStringLiteral("zarcs.nc"), kArcs);
             const qsizetype from = r.received().size();
             r.startAt(8);
             const QStringList sent = changesFrom(r, from);
             // The restore's moves: the lowest is the line's depth (tool and work offsets in).
             QList<std::pair<double, double>> moves; // z, feed
             for (const QString &c : sent)
                 if (c.startsWith(QLatin1String("jogMpos "))) {
                     const QStringList w = c.split(QLatin1Char(' '));
                     moves.push_back({w.value(3).toDouble(), w.value(5).toDouble()});
                 }
             ASSERT_FALSE(moves.isEmpty()) << "no restore moves:\n" << sent.join(QLatin1Char('\n')).toStdString();
             double depth = moves.front().first;
             for (const auto &m : moves)
                 depth = std::min(depth, m.first);
             bool reached = false;
             for (const auto &[z, feed] : moves) {
                 if (feed == 0) {
                     EXPECT_GT(z, depth + 0.5) << "a rapid down to the cut:\n" << sent.join(QLatin1Char('\n')).toStdString();
                 }
                 reached = reached || (z == depth && feed > 0);
             }
             EXPECT_TRUE(reached) << "no descent at a feed to the line's depth:\n"
                                  << sent.join(QLatin1Char('\n')).toStdString();
         }},
        {15, "start at a line inside a run of arcs restores G3, not G1",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::IDLE));
             r.openProgram(QStringLiteral("zarcs.nc"), kArcs);
             const qsizetype from = r.received().size();
             r.startAt(8);
             const QStringList sent = changesFrom(r, from);
             const qsizetype first = sent.indexOf(QRegularExpression(QStringLiteral("programLine .*X40.*")));
             ASSERT_GE(first, 0) << "line 8 never reached the board:\n" << sent.join(QLatin1Char('\n')).toStdString();
             static const QRegularExpression g1(QStringLiteral("G0*1(?![0-9.])")), g3(QStringLiteral("G0*3(?![0-9.])"));
             bool arc = false;
             for (const QString &c : sent.mid(0, first)) {
                 if (!c.startsWith(QLatin1String("sendMdi ")))
                     continue;
                 EXPECT_FALSE(g1.match(c.mid(8)).hasMatch()) << c.toStdString();
                 arc = arc || g3.match(c.mid(8)).hasMatch();
             }
             EXPECT_TRUE(arc) << sent.join(QLatin1Char('\n')).toStdString();
         }},
        {16, "a program that never starts the spindle can be started at a line",
         [](MotionRig &r) {
             ASSERT_TRUE(r.force(MachState::IDLE));
             QByteArray plain = kArcs;
             plain.replace("M3 S10000", "(spindle by hand)").replace("M5", "(done)");
             r.openProgram(QStringLiteral("zplain.nc"), plain);
             const qsizetype from = r.received().size();
             const qsizetype told = r.answers.seen.size();
             r.startAt(8);
             EXPECT_FALSE(r.answers.seen.mid(told).join(QLatin1Char('\n')).contains(QStringLiteral("No target spindle")));
             EXPECT_TRUE(changesFrom(r, from).indexOf(QRegularExpression(QStringLiteral("programLine .*X40.*"))) >= 0)
                 << "line 8 never reached the board";
             r.openProgram(QStringLiteral("job.nc"));
         }},
    };
}

TEST(MotionTableOnBoardSim, EachFaultOfTheGateIssue)
{
    MotionRig rig;
    ASSERT_TRUE(rig.start());
    for (const FaultRow &row : faultRows()) {
        SCOPED_TRACE(QStringLiteral("fault %1: %2").arg(row.fault).arg(QString::fromLatin1(row.what)).toStdString());
        // What a failed row left running is ended before the next.
        EXPECT_TRUE(rig.clean());
        row.check(rig);
    }
}

} // namespace
