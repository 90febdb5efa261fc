// Every operator path that can move the machine or start the spindle, tried in every
// machine state against qmx-board-sim: the real main window (home page with its jog
// pad, handwheel, stick, MDI), the jog pads the procedure pages build after start-up,
// and a game controller (an SDL virtual joystick). The board's reports are pinned to
// one state at a time; the simulator's log shows what went out. Motion may go out only
// where the state allows it, and only of the size and at the speed the screen shows.
//
// One row per path. To add a path, add a row to `motionRows()`: what the operator does,
// the states that allow it and the motion it must then send.
#define QMX_HOME_NO_PRINTTO
#include "ui/home/HomeTestSupport.h"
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
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/MessageManualToolChange.h"
#include "ui/procedures/MessageProbingWizard.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"
#include "ui/procedures/MessageSpindleWarmup.h"
#include "ui/procedures/MessageToolSetterWizard.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/MessageView.h"
#include "ui/shell/Toolbar.h"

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
#include <gtest/gtest.h>
#include <memory>

namespace {

using boardsim::waitUntil;

enum Arrow { UL = 0, U, UR, L, XY0, R, DL, D, DR, ZUP, Z0, ZDOWN };

// Whether a command moves the machine or starts the spindle. A zero speed jog is a stop;
// setting the jog speed, modal MDI lines and mode changes move nothing by themselves.
bool isMotion(const QString &command)
{
    const QString name = command.section(QLatin1Char(' '), 0, 0);
    if (name == QLatin1String("jogSpeed") || name == QLatin1String("jogPendant"))
        return !QRegularExpression(QStringLiteral("^\\S+( 0)+$")).match(command).hasMatch();
    if (name == QLatin1String("sendMdi")) {
        static const QRegularExpression moves(QStringLiteral("[XYZABC]-?[0-9.]|G0*2[89]|G0*3[08]|M0*[34](?![0-9])"));
        return moves.match(command.mid(8)).hasMatch();
    }
    // A procedure taking the machine (homing, probing, a tool change, a restore).
    if (name == QLatin1String("sysMode"))
        return command != QLatin1String("sysMode 0");
    // Output 0 switched on: the spindle in the output spindle mode (the rows that switch it
    // run in that mode).
    if (name == QLatin1String("setOutput"))
        return command == QLatin1String("setOutput 0 1");
    static const QStringList moving{"jogDistance", "jogMpos",        "requestHoming", "requestCycleStart",
                                    "programLine", "spindleForward", "spindleReverse"};
    return moving.contains(name);
}

// The board simulator's log, read from where a row started.
struct Span {
    QStringList all;   // every command the board received, from the first
    qsizetype from = 0; // where the row began
    QStringList motion() const
    {
        QStringList out;
        for (const QString &c : all.mid(from))
            if (isMotion(c))
                out << c;
        return out;
    }
    // The jog speed the board had when the row's first speed jog began: the last one it
    // was given before it (-1 when never).
    std::optional<double> speedAtFirstJog() const
    {
        double speed = -1;
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].startsWith(QLatin1String("jogSetSpeed ")))
                speed = all[i].section(QLatin1Char(' '), 1).toDouble();
            if (i >= from && isMotion(all[i]) && all[i].startsWith(QLatin1String("jogSpeed ")))
                return speed;
        }
        return std::nullopt;
    }
};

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

    // `work` done while a job streams (as after START: the streamer owns the machine,
    // whatever state the board reports between its lines).
    void whileJobStreams(const std::function<void()> &work)
    {
        b.state()->job_streaming = true;
        work();
        b.state()->job_streaming = false;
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
    void probeZ()
    {
        const MachState now = b.state()->mach_state;
        const bool jobOwned = b.state()->job_streaming;
        b.state()->job_streaming = false;
        if (now != MachState::IDLE)
            EXPECT_TRUE(force(MachState::IDLE));
        show(ApplicationPages::MainPage);
        showTabOf(probeButtons);
        tap(probeButtons->button(ProbeModes::PROBE_Z));
        QPointer<MessageProbingWizard> page =
            qobject_cast<MessageProbingWizard *>(window->messageView->current_widget.data());
        ASSERT_TRUE(page) << "Probe Z opens the probing wizard";
        for (LoopingVideoWidget *clip : page->findChildren<LoopingVideoWidget *>())
            clip->stop();
        tap(page->nextButton());
        // The run takes the go-ahead once it waits for it (an operator's tap comes later than
        // its first step).
        ProbingController *run = probeButtons->probeController();
        ASSERT_TRUE(run);
        EXPECT_TRUE(waitUntil([&] { return run->state() == ProbingState::USER_WAIT; }));
        if (now != MachState::IDLE)
            EXPECT_TRUE(force(now));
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

using Allowed = bool (*)(MachState);
bool idleOnly(MachState s)
{
    return s == MachState::IDLE;
}
bool idleOrSystemControl(MachState s)
{
    return s == MachState::IDLE || s == MachState::SYSTEM_CTRL;
}
bool never(MachState)
{
    return false;
}

struct MotionRow {
    std::string path;
    Allowed allowed;
    // What the operator does (taps only what the screen shows).
    std::function<void(MotionRig &)> act;
    // The motion the path sends where it is allowed: a pattern over the motion commands,
    // one a line (`exactly` for a fixed list).
    QString motion;
    // The speed the screen shows for this path's speed jog (nothing: not a speed jog).
    std::function<std::optional<double>(MotionRig &)> shownSpeed = {};
    // A fault this row exposes that is not mended yet; the row is reported, not checked.
    const char *knownFault = nullptr;
    // Holds until everything the path does has happened (beyond the commands sent from
    // the GUI thread, which the board's log has once it answers).
    std::function<bool(MotionRig &)> settled = {};
    // In IDLE the board's own states show while the path runs (a program or procedure
    // that waits for the board's state changes); in every other state it stays pinned.
    bool liveInIdle = false;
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

// The pad's Z origin page (opened while the machine was free, or now) and its machine zero.
std::function<void(MotionRig &)> padZeroZ(std::function<JoggingWidget *(MotionRig &)> pad)
{
    return [pad](MotionRig &r) {
        JoggingWidget *p = pad(r);
        if (p->top_pane->currentIndex() != JoggingWidget::ZOriginPage)
            MotionRig::tap(p->jog_buttons[Z0]);
        MotionRig::tap(p->z_origin_buttons[0]);
    };
}

QList<MotionRow> motionRows()
{
    const QString oneMm = QStringLiteral("jogDistance 1 0 0 0 0");
    const QList<std::pair<const char *, std::function<JoggingWidget *(MotionRig &)>>> everyPad{
        {"home pad", homePad}, {"probing pad", probingPad}, {"tool-setter pad", setterPad}, {"ATC pad", atcPad}};
    QList<MotionRow> rows{
        // The Z origin page opened while the machine was free (the last row leaves it
        // open) and pressed in whatever state the board is in now.
        {"home pad: Z origin page, machine zero", idleOrSystemControl, padZeroZ(homePad), exactly({"sendMdi >G53G0Z0"})},
        {"home pad: A0", idleOrSystemControl, [](MotionRig &r) { MotionRig::tap(r.home()->rotary_buttons[1]); },
         exactly({"sendMdi >G0A0"})},
        {"home pad: XY work origin", idleOnly,
         [](MotionRig &r) {
             MotionRig::tap(r.home()->jog_buttons[XY0]);
             MotionRig::tap(r.home()->xy_origin_buttons[1]);
         },
         exactly({"sendMdi >G90G0X0Y0"})},
        {"home pad: 1 mm tap X+", idleOrSystemControl, padTap(homePad, R), exactly({oneMm})},
        {"home pad: stick right", idleOrSystemControl,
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
         exactly({"jogSpeed 1 0 0 0"}), [](MotionRig &r) { return r.shownSpeed(r.homePad); }},
        {"home pad: handwheel one detent", idleOrSystemControl,
         [](MotionRig &r) {
             MotionRig::tap(r.home()->mode_buttons[2]);
             MotionRig::tap(r.home()->distance_buttons[1]);
             RobustDial *dial = r.home()->pendant_controls->dial();
             if (dial->isVisible())
                 dial->setValue((dial->value() + 1) % 10);
         },
         exactly({"jogPendant 1 0 0 0"})},
        {"home pad: Slow, hold Y+", idleOrSystemControl, padHold(homePad, U, 0), exactly({"jogSpeed 0 1 0 0"}),
         [](MotionRig &r) { return r.shownSpeed(r.homePad); }},
        {"probing pad: 1 mm tap X+", idleOrSystemControl, padTap(probingPad, R), exactly({oneMm})},
        {"tool-setter pad: 1 mm tap Y+", idleOrSystemControl, padTap(setterPad, U), exactly({"jogDistance 0 1 0 0 0"})},
        {"ATC pad: 1 mm tap X+", idleOrSystemControl, padTap(atcPad, R), exactly({oneMm})},
        {"probing pad: Ultra, hold X+", idleOrSystemControl, padHold(probingPad, R, 3), exactly({"jogSpeed 1 0 0 0"}),
         [](MotionRig &r) { return r.shownSpeed(r.probing->jogPad()); }},
        // The home pad still in its speed mode: it jogs at the speed it shows.
        {"home pad: hold Y+ again", idleOrSystemControl, padHold(homePad, U, std::nullopt), exactly({"jogSpeed 0 1 0 0"}),
         [](MotionRig &r) { return r.shownSpeed(r.homePad); }},
        {"game controller: left stick right", idleOnly,
         [](MotionRig &r) {
             r.leftStickX(32767);
             r.leftStickX(0);
         },
         exactly({"jogSpeed 1 0 0 0"}), [](MotionRig &r) { return r.shownSpeed(r.homePad); }},
        // The controller's own thread holds back too while a job owns the machine.
        {"game controller: left stick right while a job streams", never,
         [](MotionRig &r) {
             r.whileJobStreams([&] {
                 r.leftStickX(32767);
                 r.leftStickX(0);
             });
         },
         QString()},
        {"MDI: G90 G0 X55", idleOnly,
         [](MotionRig &r) {
             MotionRig::showTabOf(r.mdi);
             r.mdi->entryBox->setText(QStringLiteral("G90 G0 X55"));
             MotionRig::tap(r.mdi->mdi_execute);
         },
         exactly({"sendMdi >G90G0X55"})},
        {"macro: Nudge (G91 G0 X1)", idleOnly,
         [](MotionRig &r) {
             MotionRig::showTabOf(r.macros);
             QTableWidget *table = r.macros->table;
             if (table->isVisible())
                 QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                                   table->visualRect(table->model()->index(0, 0)).center());
         },
         QStringLiteral("(programLine [^\\n]*|requestCycleStart)(\\n(programLine [^\\n]*|requestCycleStart))*"),
         {}, nullptr, [](MotionRig &r) { return !r.macros->runInProgress(); }},
        // A hold the program's own job is not in (a board found holding lines, as the pinned
        // states here) is not resumed by START: only CANCEL ends it.
        {"run page: START", idleOnly,
         [](MotionRig &r) { r.tapStart(); },
         QStringLiteral("(programLine [^\\n]*|requestCycleStart)(\\n(programLine [^\\n]*|requestCycleStart))*"),
         {}, nullptr,
         // A start runs the program to its end.
         [](MotionRig &r) { return r.startSettled([&] { return r.programsCompleted() > r.completedBefore; }); },
         true},
        // START with the current line moved to 4: the machine state of line 3 is restored
        // (system control, moves, spindle), then the job runs from line 4.
        {"run page: start at line 4", idleOnly,
         [](MotionRig &r) {
             r.show(ApplicationPages::RunPage);
             r.run->restoreClock = &r.b.clock;
             r.run->jump_to_line(4);
             r.tapStart();
             // Nothing started: the line goes back to the start for the rows after.
             if (!r.tapped)
                 r.run->jump_to_line(1);
         },
         QStringLiteral("(sysMode 7|jogMpos [^\\n]*|spindleForward|programLine [^\\n]*|requestCycleStart)"
                        "(\\n(sysMode 7|jogMpos [^\\n]*|spindleForward|programLine [^\\n]*|requestCycleStart))*"),
         {}, nullptr,
         [](MotionRig &r) {
             return r.startSettled([&] {
                 // The restore's dwells pass on the test's clock.
                 if (const RecoverStateController *restore = r.run->recovery_controller)
                     r.b.passDwells(*restore->state_machine);
                 return r.programsCompleted() > r.completedBefore && r.run->current_line == 1;
             });
         },
         true},
        {"warm-up page: START", idleOnly, [](MotionRig &r) { r.warmupStart(); }, exactly({"spindleForward"})},
        {"home spindle: FWD", idleOnly, spindleTap(SpindleModes::calvera, forward, off), exactly({"spindleForward"})},
        {"home spindle: REV", idleOnly, spindleTap(SpindleModes::calvera, reverse, off), exactly({"spindleReverse"})},
        {"home spindle: laser ON", idleOnly, spindleTap(SpindleModes::laser_pwm, laserOn, laserOff),
         exactly({"spindleForward"})},
        {"home spindle: warm-up button, START", idleOnly, [](MotionRig &r) { r.warmupButton(); },
         exactly({"spindleForward"})},
        {"home spindle: warm-up button while a job streams", never,
         [](MotionRig &r) { r.whileJobStreams([&] { r.warmupButton(); }); }, QString()},
        // In the output spindle mode output 0 runs the spindle, from wherever it is switched.
        {"home spindle: OUTPUT0 on", idleOnly,
         [](MotionRig &r) {
             r.inOutputSpindleMode([&] {
                 r.show(ApplicationPages::MainPage);
                 MotionRig::showTabOf(r.spindle);
                 MotionRig::tap(r.spindle->outputButton());
             });
         },
         exactly({"setOutput 0 1"})},
        {"tool bar: OUTPUT0 on", idleOnly,
         [](MotionRig &r) { r.inOutputSpindleMode([&] { r.toolbar->outputButtons().at(0)->click(); }); },
         exactly({"setOutput 0 1"})},
        {"I/O tab: output 0 on", idleOnly,
         [](MotionRig &r) {
             r.inOutputSpindleMode([&] {
                 r.show(ApplicationPages::MainPage);
                 MotionRig::showTabOf(r.io);
                 MotionRig::tap(r.io->output_buttons[0]);
             });
         },
         exactly({"setOutput 0 1"})},
        {"tool bar: OUTPUT0 on while a job streams", never,
         [](MotionRig &r) {
             r.whileJobStreams(
                 [&] { r.inOutputSpindleMode([&] { r.toolbar->outputButtons().at(0)->click(); }); });
         },
         QString()},
        {"home spindle: FWD while a job streams", never,
         [](MotionRig &r) { r.whileJobStreams([&] { spindleTap(SpindleModes::calvera, forward, off)(r); }); }, QString()},
        // Homing: the search and back-off moves of the board model in use, Z first.
        {"home page: HOME ALL", idleOnly, [](MotionRig &r) { r.homeWith(r.status->homeAllButton()); },
         runOf({"sysMode \\d+", "requestHoming [0-3]", "jogDistance [^\\n]*"}), {}, nullptr, {}, true},
        {"home page: HOME X", idleOnly, [](MotionRig &r) { r.homeWith(r.status->homeButton(0)); },
         runOf({"sysMode \\d+", "requestHoming 0", "jogDistance -?[0-9.]+ 0 0 0 [^\\n]*"}), {}, nullptr, {}, true},
        {"home page: HOME ALL while a job streams", never,
         [](MotionRig &r) { r.whileJobStreams([&] { r.homeWith(r.status->homeAllButton()); }); }, QString()},
        // Probing: the search down to the plate, the back-off and the fine search, in the
        // probing system mode.
        {"probing: Probe Z, START PROBING", idleOnly, [](MotionRig &r) { r.probeZ(); },
         runOf({"sysMode \\d+", "jogMpos [^\\n]*", "jogDistance 0 0 -?[0-9.]+ 0 [^\\n]*"}), {}, nullptr, {}, true},
        {"probing: START PROBING while a job streams", never,
         [](MotionRig &r) { r.whileJobStreams([&] { r.probeZ(); }); }, QString()},
    };
    // The TOOL tab: measurements on the tool setter and tool changes, each a procedure that
    // takes the machine in its system mode first.
    struct ToolPath {
        const char *name;
        std::function<void(MotionRig &)> act;
        QString motion;
        Allowed allowed = idleOnly;
    };
    const QString measured = QStringLiteral("sysMode 3\n") + runOf({"sysMode 3", "jogMpos [^\\n]*"});
    const QString changed = QStringLiteral("sysMode 4\n") + runOf({"sysMode [34]", "jogMpos [^\\n]*"});
    const QString atcChanged =
        QStringLiteral("sysMode 4\n") + runOf({"sysMode [34]", "jogMpos [^\\n]*", "spindleForward", "spindleReverse"});
    const QList<ToolPath> toolPaths{
        {"TOOL tab: spindle reference MEASURE",
         [](MotionRig &r) { r.toolTab(r.tools->spindleMeasureButton, 0); }, measured},
        {"TOOL tab: tool length MEASURE", [](MotionRig &r) { r.toolTab(r.tools->toolMeasureButton, 0); }, measured},
        {"TOOL tab: manual tool change to T2",
         [](MotionRig &r) { r.toolTab(r.tools->manualButton, 1, 0, QStringLiteral("2")); }, changed},
        // Tool 1 (in the spindle) goes to its empty pocket 2, then comes back.
        {"TOOL tab: ATC UNLOAD of T1",
         [](MotionRig &r) {
             r.b.state()->set_value(QStringLiteral("current_tool"), 1);
             r.toolTab(r.tools->unloadButton, 1, 1);
         },
         atcChanged},
        {"TOOL tab: ATC LOAD of T1",
         [](MotionRig &r) {
             r.b.state()->set_value(QStringLiteral("current_tool"), 0);
             r.toolTab(r.tools->loadButton, 1, 1, QStringLiteral("1"));
         },
         atcChanged},
        // The ATC set-up page left open on its pocket card: GO raises Z and moves over pocket
        // 1, also in the system mode its last action left.
        {"ATC set-up page: GO to pocket 1", [](MotionRig &r) { r.atcGo(); },
         QStringLiteral("sysMode 4\n") + runOf({"sysMode 4", "jogMpos [^\\n]*"}), idleOrSystemControl},
    };
    for (const ToolPath &path : toolPaths) {
        rows.push_back({path.name, path.allowed, path.act, path.motion, {}, nullptr, {}, true});
        rows.push_back({std::string(path.name) + " while a job streams", never,
                        [act = path.act](MotionRig &r) { r.whileJobStreams([&] { act(r); }); }, QString()});
    }
    // A 1 mm tap is a 1 mm move on every pad, homed (above) and not homed.
    for (const auto &[name, pad] : everyPad) {
        const std::string padName(name);
        rows.push_back({padName + ": 1 mm tap X+, not homed", idleOrSystemControl,
                        [pad](MotionRig &r) { r.whileUnhomed([&] { padTap(pad, R)(r); }); }, exactly({oneMm})});
        // A job owns the machine while it streams, also while the board is idle or in
        // system control between its lines.
        rows.push_back({padName + ": 1 mm tap X+ while a job streams", never,
                        [pad](MotionRig &r) { r.whileJobStreams([&] { padTap(pad, R)(r); }); }, QString()});
        if (padName != "home pad")
            rows.push_back({padName + ": Z origin page, machine zero", idleOrSystemControl, padZeroZ(pad),
                            exactly({"sendMdi >G53G0Z0"})});
    }
    rows.push_back({"every pad: open the Z origin page (left open)", never,
                    [](MotionRig &r) {
                        for (JoggingWidget *pad : {r.home(), r.probing->jogPad(), r.setter->jog_pad, r.atc->jog_pad})
                            MotionRig::tap(pad->jog_buttons[Z0]);
                    },
                    QString()});
    return rows;
}

QString stateName(MachState s)
{
    return machStateName(s);
}

TEST(MotionTableOnBoardSim, MotionOnlyWhereTheStateAllowsAndAsShown)
{
    MotionRig rig;
    ASSERT_TRUE(rig.start());
    const QList<MotionRow> rows = motionRows();
    // IDLE first: the paths are shown working before they are tried where they must not.
    QList<MachState> states{MachState::IDLE};
    for (int i = 0; i < kMachStateCount; ++i)
        if (MachState(i) != MachState::IDLE && MachState(i) != MachState::ESTOP)
            states << MachState(i);
    states << MachState::ESTOP << MachState::IDLE;

    QStringList known;
    for (MachState state : states) {
        ASSERT_TRUE(rig.force(state)) << stateName(state).toStdString();
        for (const MotionRow &row : rows) {
            SCOPED_TRACE(row.path + " in " + stateName(state).toStdString());
            QElapsedTimer rowTime;
            rowTime.start();
            Span span;
            span.from = rig.received().size();
            rig.rowFrom = span.from;
            const bool live = row.liveInIdle && state == MachState::IDLE;
            if (live) {
                ASSERT_TRUE(rig.b.sim.control("unpin"));
            }
            row.act(rig);
            if (row.settled) {
                EXPECT_TRUE(waitUntil([&] { return row.settled(rig); }));
            }
            span.all = rig.received();
            if (live) {
                ASSERT_TRUE(rig.force(state));
            }
            const bool allowed = row.allowed(state);
            const QString motion = span.motion().join(QLatin1Char('\n'));
            const QString expected = allowed ? row.motion : QString();
            const bool matches = QRegularExpression(QRegularExpression::anchoredPattern(expected)).match(motion).hasMatch() &&
                                 (expected.isEmpty() || !motion.isEmpty());
            std::optional<double> shown;
            if (allowed && row.shownSpeed)
                shown = row.shownSpeed(rig);
            const bool right = matches && (!shown || span.speedAtFirstJog() == shown);
            if (qEnvironmentVariableIsSet("QMX_MOTION_TRACE"))
                std::fprintf(stderr, "ROW %s in %s: %lld ms\n", row.path.c_str(), qPrintable(stateName(state)),
                             static_cast<long long>(rowTime.elapsed()));
            if (row.knownFault) {
                if (!right)
                    known << QStringLiteral("%1 in %2").arg(QString::fromStdString(row.path), stateName(state));
                continue;
            }
            EXPECT_TRUE(matches) << "sent:\n" << motion.toStdString() << "\nexpected:\n" << expected.toStdString();
            if (shown) {
                EXPECT_EQ(span.speedAtFirstJog(), shown) << "the board jogs at another speed than shown";
            }
        }
    }
    if (!known.isEmpty())
        std::fprintf(stderr, "Known faults still open:\n  %s\n", qPrintable(known.join(QStringLiteral("\n  "))));
}

} // namespace
