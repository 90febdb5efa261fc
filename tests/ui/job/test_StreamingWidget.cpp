// The run page's panel on a real controller model whose link is a frame capture: the
// machine-state table of its buttons, opening and analysing real programs, the time
// estimate, the recovery record, and the typed and recorded lines it is given.
#include "RunRig.h"
#include "core/state/MachineGate.h"
#include "ui/home/HomeBench.h"

#include "core/Clock.h"
#include "core/settings/Settings.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "core/state/RecoveryState.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/job/FileManagerWidget.h"
#include "ui/job/LoadFileDialog.h"
#include "ui/job/OverrideWidget.h"
#include "ui/job/RunPage.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/FilePickerWidget.h"
#include "ui/kit/KitTestUtil.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableToolButton.h"
#include "ui/kit/Style.h"
#include "ui/home/StatusMini.h"
#include "remote/RemoteFolderTree.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <cmath>
#include <limits>

using namespace runtest;

namespace {

using Look = StreamingWidget::Look;

// The two stores outlive the process, so a record left by one test would be found by the next one.
void clearRecovery()
{
    for (const char *id : {"A", "B"})
        QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-Recovery") + QLatin1String(id)).clear();
}

// The stamps of the two recovery stores as written on disk.
std::pair<double, double> recoveryStamps(RecoveryState *record)
{
    // Records are written in the background; without this wait the stores could still show the
    // stamp before the last one.
    record->wait_written();
    auto stamp = [](const char *id) {
        QSettings store(QStringLiteral("Korvel"), QStringLiteral("QMX-Recovery") + QLatin1String(id));
        // A store without a record gives 0 here, since each missing step of the lookup falls back
        // to an empty value.
        return store.value(QStringLiteral("recovery_info")).toMap().value(QStringLiteral("last_time")).toDouble();
    };
    return {stamp("A"), stamp("B")};
}

// Builds the run page on the bench's controller with a clock that moves only when a test advances
// it, so time limits are exact. The recovery record exists on disk and in the controller's memory,
// and both are emptied before each page is built.
class StreamingPanel : public ::testing::Test {
public:
    void SetUp() override
    {
        // A write still under way could land after the clearing and bring an old record back, so
        // it is waited for first. The copies in memory are reset before the page exists, so the
        // page never starts from an old one.
        ctl()->recovery_module->wait_written();
        clearRecovery();
        ctl()->recovery_module->recov_a.recovery = RecoveryInfo();
        ctl()->recovery_module->recov_b.recovery = RecoveryInfo();
        page = std::make_unique<RunPage>(nullptr, ctl(), &clock);
        panel = page->stream_panel;
    }
    void TearDown() override
    {
        // The page goes first, so that it can cause no further write; the last pending write is
        // then waited for before the stores are cleared.
        page.reset();
        ctl()->recovery_module->wait_written();
        clearRecovery();
    }
    ControllerModel *ctl() const { return bench.ctl(); }

    // Opens `text` as a program and waits until it is drawn.
    QString open(const QByteArray &text, int startLine = 1, const QString &name = QStringLiteral("p.nc"))
    {
        const QString path = QDir(tmp.path()).filePath(name);
        // EXPECT and not ASSERT: the fatal gtest macros work only in functions that return void,
        // and this one returns the path.
        EXPECT_TRUE(writeFile(path, text));
        panel->stream_openFile(startLine, path);
        EXPECT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading(); }));
        return path;
    }

    // The defaulted comparison lets one EXPECT_EQ check all three buttons, in the order start,
    // pause, cancel.
    struct Looks {
        Look start, pause, cancel;
        bool operator==(const Looks &) const = default;
    };
    Looks looks() const
    {
        auto look = [](QAbstractButton *b) {
            const Look l = StreamingWidget::lookOf(b);
            // The look and the enabled state always agree (the active look keeps the latter).
            if (l != Look::Active) {
                EXPECT_EQ(b->isEnabled(), l == Look::Enabled) << b->text().toStdString();
            }
            return l;
        };
        return {look(panel->stream_start_button), look(panel->stream_hold_button), look(panel->stream_stop_button)};
    }

    hometest::Bench bench{ScreenOrientation::LANDSCAPE};
    PrivateTmp tmp;
    ManualClock clock{1'000'000};
    std::unique_ptr<RunPage> page;
    StreamingWidget *panel = nullptr;
};

// Short names keep the three looks of a table row readable side by side.
constexpr Look E = Look::Enabled;
constexpr Look D = Look::Disabled;

TEST_F(StreamingPanel, ButtonsFollowTheMachineStateTable)
{
    // One row: the flags are set first, then the states are reported in order, and the looks are
    // compared once after the last of them. A row with two states therefore tests what the second
    // one does to the looks of the first.
    struct Case {
        const char *name;
        bool ready;
        bool m0;
        bool job; // the job streams
        std::vector<MachState> states;
        Look start, pause, cancel;
    };
    const std::vector<Case> cases = {
        {"idle with a drawn program", true, false, false, {MachState::IDLE}, E, D, D},
        {"idle without one", false, false, false, {MachState::IDLE}, D, D, D},
        {"idle between the lines of a job", true, false, true, {MachState::IDLE}, D, E, E},
        {"cycle", true, false, true, {MachState::CYCLE}, D, E, D},
        {"hold", true, false, true, {MachState::HOLD}, E, D, E},
        // A board found holding lines after a lost link: nothing of the program's to resume.
        {"hold with no job of the program's", true, false, false, {MachState::HOLD}, D, D, E},
        {"starved with no job", true, false, false, {MachState::STARVED}, D, D, E},
        {"starved mid-job", true, false, true, {MachState::STARVED}, D, E, E},
        {"starved in an M0 pause", true, true, true, {MachState::STARVED}, E, D, E},
        {"stopping", true, false, true, {MachState::STOPPING}, D, D, D},
        {"a state outside the table keeps the buttons", true, false, true, {MachState::HOLD, MachState::SYSTEM_CTRL}, E, D, E},
        {"the same state twice changes nothing", true, false, true, {MachState::CYCLE, MachState::CYCLE}, D, E, D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Neighbouring rows end in the same state (the two holds, for example) with other flags.
        // Going through NONE makes the row's first state a real change, not a repeat that would
        // leave the buttons as they are.
        panel->handle_mach_state(MachState::NONE);
        ctl()->state->job_streaming = c.job;
        panel->stream_ready = c.ready;
        panel->m0_paused = c.m0;
        // Comes after the flags, because the panel works out the looks at the moment a state is
        // reported; changing a flag later would not repaint the buttons.
        for (MachState s : c.states)
            panel->handle_mach_state(s);
        EXPECT_EQ(looks(), (Looks{c.start, c.pause, c.cancel}));
    }
    // The last row left a job marked as streaming, and an IDLE during a job keeps START disabled.
    ctl()->state->job_streaming = false;

    // IDLE also frees the line tools; CYCLE after a start keeps them locked.
    panel->handle_mach_state(MachState::IDLE);
    EXPECT_TRUE(enabledLook(panel->rewind_button));
    EXPECT_TRUE(enabledLook(panel->jump_button));
    EXPECT_TRUE(enabledLook(panel->open_button));

    // PAUSE is shown active from the press until the next state.
    ctl()->state->job_streaming = true;
    panel->handle_mach_state(MachState::CYCLE);
    // The click alone must turn PAUSE active and lock the other two, before the board has answered
    // with HOLD.
    panel->stream_hold_button->click();
    EXPECT_EQ(looks(), (Looks{D, Look::Active, D}));
    panel->handle_mach_state(MachState::HOLD);
    EXPECT_EQ(looks(), (Looks{E, D, E}));
}

// Two ways out of an M0 pause, the abort signal and the program end. After either one the pause
// flag must be gone, because STARVED with that flag set is what enables START, as the state table
// shows.
TEST_F(StreamingPanel, AnM0PauseEndsWithAbortAndProgramEnd)
{
    struct Case {
        const char *name;
        std::function<void(StreamingPanel &)> end;
    };
    const Case cases[] = {
        {"abort during the pause", [](StreamingPanel &t) { emit t.ctl()->hwEvents->abort(); }},
        {"program end during the pause", [](StreamingPanel &t) { t.panel->handle_prog_end(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        panel->stream_ready = true;
        panel->handle_mach_state(MachState::CYCLE);
        panel->current_line = 12;
        panel->m0_messages = {{12, QStringLiteral("Change to the 6 mm bit")}};
        {
            Answers answers({ok()});
            panel->handle_m0_pause();
            EXPECT_EQ(answers.seen, QStringList{QStringLiteral("M0 Pause|M0 Program Pause\n\nChange to the 6 mm bit\n\n"
                                                               "Click 'START' to resume the program.")});
        }
        EXPECT_TRUE(panel->m0_paused);
        EXPECT_EQ(looks(), (Looks{E, D, E}));
        {
            Answers answers({ok()});
            c.end(*this);
            // The condition never holds, so this simply lets events run for 300 ms. Whatever the
            // end triggers later, a box included, happens while the answers are still in place.
            waitFor([&] { return false; }, 300);
        }
        EXPECT_FALSE(panel->m0_paused);
        // A later STARVED report must not offer to continue the ended job.
        panel->handle_mach_state(MachState::STARVED);
        // With the pause still in force this same state would show START enabled; disabled proves
        // the flag no longer counts.
        EXPECT_EQ(looks().start, D);
        panel->handle_mach_state(MachState::IDLE);
    }
}

TEST_F(StreamingPanel, OpenAnalysesDrawsAndRecordsWithPollingPausedMeanwhile)
{
    QSignalSpy names(ctl()->hwEvents, &HardwareEvents::file_name);
    QSignalSpy infos(ctl()->hwEvents, &HardwareEvents::file_info);
    QSignalSpy totals(ctl()->hwEvents, &HardwareEvents::file_total_lines);
    // Switched on beforehand, so that both the pause during the load and the return afterwards can
    // be observed.
    ctl()->hwPolling->status_lite_set_enabled(true);
    panel->handle_mach_state(MachState::IDLE);
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("square.nc"));
    // The program has six lines more than its argument: 46 for 40 here, 16 for 10 in the test of a
    // second open.
    ASSERT_TRUE(writeFile(path, straightProgram(40)));
    panel->stream_openFile(7, path);
    // Checked before any event is processed: polling off, START disabled and the dialog shown must
    // all happen inside the open call itself, not once the analysis reports back.
    EXPECT_FALSE(ctl()->hwPolling->statusLiteEnabled.load());
    EXPECT_FALSE(panel->stream_start_button->isEnabled());
    EXPECT_TRUE(panel->progress_dialog->isVisible());
    ASSERT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading(); }));
    EXPECT_TRUE(ctl()->hwPolling->statusLiteEnabled.load());
    EXPECT_TRUE(enabledLook(panel->stream_start_button));
    EXPECT_FALSE(panel->progress_dialog->isVisible());
    EXPECT_EQ(names.value(0).value(0).toString(), QStringLiteral("square.nc"));
    EXPECT_EQ(infos.value(0).value(0).toString(), QStringLiteral("46 lines [%1]").arg(StreamingWidget::sizeText(QFileInfo(path).size())));
    EXPECT_EQ(totals.value(0).value(0).toInt(), 46);
    EXPECT_EQ(panel->total_lines, 46);
    // The start line passed to the open becomes the current line, although nothing has run yet.
    EXPECT_EQ(panel->current_line, 7);
    EXPECT_GT(panel->etaTime, 0);
    EXPECT_EQ(panel->fileinfo_widget->etaReadout->text(), StreamingWidget::formatDuration(panel->etaTime));
    // Both stores hold the new file at its start line.
    ctl()->recovery_module->wait_written();
    for (const char *id : {"A", "B"}) {
        QSettings store(QStringLiteral("Korvel"), QStringLiteral("QMX-Recovery") + QLatin1String(id));
        const QVariantMap m = store.value(QStringLiteral("recovery_info")).toMap();
        EXPECT_EQ(m.value(QStringLiteral("last_file")).toString(), path);
        EXPECT_EQ(m.value(QStringLiteral("last_line")).toInt(), 7);
    }
    // The record now exists: Restore follows it at the next IDLE.
    panel->handle_mach_state(MachState::CYCLE);
    // The panel was last told IDLE before the file was opened. The CYCLE in between makes this a
    // new state, as a repeated one would not refresh the buttons.
    panel->handle_mach_state(MachState::IDLE);
    EXPECT_TRUE(enabledLook(panel->restore_button));
}

TEST_F(StreamingPanel, StartFollowsTheDrawingOnlyInIdle)
{
    // Opened in IDLE; the machine runs (a macro, a jog) before the drawing ends.
    panel->handle_mach_state(MachState::IDLE);
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("square.nc"));
    ASSERT_TRUE(writeFile(path, straightProgram(40)));
    panel->stream_openFile(1, path);
    // No event has been processed since the open, so this state reaches the panel before the
    // drawing can finish.
    panel->handle_mach_state(MachState::CYCLE);
    ASSERT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading(); }));
    // The end of the drawing must look at the machine state before it enables START. The program
    // is ready now, but only the next IDLE may offer it.
    EXPECT_EQ(looks().start, D);
    panel->handle_mach_state(MachState::IDLE);
    EXPECT_EQ(looks().start, E);
}

// An abort (CANCEL, e-stop, a lost link) enables START only on a free machine.
TEST_F(StreamingPanel, StartAfterAnAbortOnlyInIdle)
{
    panel->handle_mach_state(MachState::IDLE);
    open(straightProgram(10));
    // The link lost while idle: nothing to start until the board is back.
    panel->handle_mach_state(MachState::NONE);
    EXPECT_EQ(looks().start, D);
    struct Case {
        const char *name;
        MachState state;
        Look start;
    };
    for (const Case &c : {Case{"link lost", MachState::NONE, D}, Case{"stopping", MachState::STOPPING, D},
                          Case{"e-stop", MachState::ESTOP, D}, Case{"idle", MachState::IDLE, E}}) {
        SCOPED_TRACE(c.name);
        // CYCLE disables START first, so an enabled button at the end can only come from the state
        // or the abort that follow.
        panel->handle_mach_state(MachState::CYCLE);
        panel->handle_mach_state(c.state);
        // The state is reported before the abort, which then has to judge by it: after IDLE START
        // stays enabled, after the other three it must not come on.
        panel->handle_abort();
        EXPECT_EQ(looks().start, c.start);
    }
    // The board's IDLE after the abort frees it.
    panel->handle_mach_state(MachState::STOPPING);
    panel->handle_abort();
    panel->handle_mach_state(MachState::IDLE);
    EXPECT_EQ(looks().start, E);
}

TEST_F(StreamingPanel, OpeningIsRefusedUnlessIdleOrOfflineWithNoStream)
{
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("next.nc"));
    ASSERT_TRUE(writeFile(path, straightProgram(5)));
    // Both copies name a file that exists, so the restore route gets past its checks of the record
    // and reaches the check of the machine.
    ctl()->recovery_module->recov_a.recovery = RecoveryInfo{5, QStringLiteral("Ready"), 3, path};
    ctl()->recovery_module->recov_b.recovery = RecoveryInfo{5, QStringLiteral("Ready"), 3, path};
    const QString busy = QStringLiteral("Error|Unable to open file.\nMachine not ready.");
    const QString job = QStringLiteral("Error|Unable to open file.\nA program is running.");
    const QString macro = QStringLiteral("Error|Unable to open file.\nA macro is running.");
    // Each row is tried through all four routes, which makes 40 combinations. A machine that is
    // not ready, a job and a macro each have their own message, and the last three rows show that
    // IDLE alone is not enough to open a file.
    struct Case {
        const char *name;
        MachState state;
        bool jobStreaming, macroPending, macroRunning;
        QString box; // empty: the open goes ahead
    };
    const Case cases[] = {
        {"idle", MachState::IDLE, false, false, false, {}},
        {"offline", MachState::OFFLINE, false, false, false, {}},
        {"never connected", MachState::NONE, false, false, false, {}},
        {"running", MachState::CYCLE, false, false, false, busy},
        {"held", MachState::HOLD, false, false, false, busy},
        {"starved", MachState::STARVED, false, false, false, busy},
        {"in a procedure", MachState::SYSTEM_CTRL, false, false, false, busy},
        {"idle while the job pre-buffers", MachState::IDLE, true, false, false, job},
        {"idle while a macro is analysed", MachState::IDLE, false, true, false, macro},
        {"idle while a macro pre-buffers", MachState::IDLE, false, false, true, macro},
    };
    // Every way in: the run page's open, its Restore and Open buttons, and the file page.
    bench.settings()->set_parameter(MachSettings::root_file_path, tmp.path());
    // A page of its own, apart from the run page. Its file_opened signal is what would pass the
    // chosen file on, so counting it shows whether the page let the file through.
    FileManagerWidget files(nullptr, ctl());
    QSignalSpy handedOver(&files, &FileManagerWidget::file_opened);
    const std::pair<const char *, std::function<void()>> routes[] = {
        {"open", [&] { panel->stream_openFile(1, path); }},
        {"restore", [&] { panel->handle_restore(); }},
        {"Open button", [&] { panel->open_file(); }},
        {"file page", [&] {
             files.selectedFile = path;
             files.openButton->click();
         }},
    };
    for (const Case &c : cases) {
        for (const auto &[route, act] : routes) {
            SCOPED_TRACE(std::string(c.name) + ", " + route);
            // The state goes into the state object and the gate, not through the panel's handler.
            // The refusal must therefore come from the check on the way in and not from a disabled
            // button.
            ctl()->state->mach_state = c.state;
            ctl()->gate->noteMachState(c.state);
            ctl()->state->job_streaming = c.jobStreaming;
            ctl()->state->macro_pending = c.macroPending;
            ctl()->state->macro_running = c.macroRunning;
            handedOver.clear();
            // A question or a file dialog that follows an allowed restore or Open is cancelled.
            Answers answers;
            act();
            if (!c.box.isEmpty()) {
                EXPECT_FALSE(panel->loading());
            }
            // Only the refusal box counts. An allowed restore shows its own question first, which
            // is turned into an empty string here and so equals the empty box of that row.
            EXPECT_EQ(answers.seen.value(0).startsWith(QStringLiteral("Error|Unable to open")) ? answers.seen.value(0)
                                                                                               : QString(),
                      c.box);
            // Only this route really loads in the allowed rows. The load has to finish before the
            // next route, which would otherwise meet a panel still busy with it.
            if (c.box.isEmpty() && QLatin1String(route) == QLatin1String("open")) {
                ASSERT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading(); }));
            }
            if (QLatin1String(route) == QLatin1String("file page")) {
                // A refused file must not be handed over at all; an allowed one exactly once, as a
                // second signal would open it twice.
                EXPECT_EQ(handedOver.size(), c.box.isEmpty() ? 1 : 0);
            }
        }
    }
    ctl()->state->mach_state = MachState::NONE;
    ctl()->gate->noteMachState(MachState::NONE);
}

// A copy into the G-code folder still under way, or cut short by a kill (the file page's
// import, a client's upload), is half a program: no list shows it (the file page, the
// touch picker, a client's folder tree) and no route opens it.
TEST_F(StreamingPanel, UnfinishedCopiesAreNeverListedNorOpened)
{
    const QString gcode = QDir(tmp.path()).filePath(QStringLiteral("gcode"));
    const QString whole = gcode + QStringLiteral("/part.nc");
    // One name is visible and the other starts with a dot, so a list that merely leaves out hidden
    // files would still show the first.
    const QStringList unfinished{gcode + QStringLiteral("/part.nc.saving.1f3a9c2e"),
                                 gcode + QStringLiteral("/.part.nc.upload-00ff00ff")};
    ASSERT_TRUE(writeFile(whole, straightProgram(4)));
    for (const QString &path : unfinished)
        ASSERT_TRUE(writeFile(path, straightProgram(4).left(40)));
    bench.settings()->set_parameter(MachSettings::root_file_path, gcode);

    FileManagerWidget files(nullptr, ctl());
    files.show();
    const QModelIndex listed = files.fileView->rootIndex();
    // The model lists the folder in the background. Waiting for it to be idle as well as filled
    // keeps the names below from being taken from a partial list.
    ASSERT_TRUE(waitFor([&] { return !files.fileModel->busy() && files.fileModel->rowCount(listed) > 0; }));
    QStringList names;
    for (int row = 0; row < files.fileModel->rowCount(listed); ++row)
        names << files.fileModel->index(row, 0, listed).data().toString();
    EXPECT_EQ(names, QStringList{QStringLiteral("part.nc")});

    FilePickerWidget picker;
    ASSERT_TRUE(picker.setRootPath(gcode));
    QFileSystemModel *model = picker.fileModel();
    const QModelIndex pickerRoot = picker.fileView()->rootIndex();
    // Hidden files are not the picker's: the visible part copy is there to be hidden.
    ASSERT_TRUE(waitFor([&] { return model->rowCount(pickerRoot) == 2; }));
    QStringList shown;
    // The picker's model still holds the unfinished copy; the view hides its row. Only rows that
    // are not hidden count as shown, so two rows in the model come down to one name.
    for (int row = 0; row < model->rowCount(pickerRoot); ++row)
        if (!picker.fileView()->isRowHidden(row, pickerRoot))
            shown << model->fileName(model->index(row, 0, pickerRoot));
    EXPECT_EQ(shown, QStringList{QStringLiteral("part.nc")});
    // Goes round the hidden row by passing its index straight to the click handler, which must
    // refuse the file itself.
    picker.file_click(model->index(unfinished[0]));
    EXPECT_TRUE(picker.selectedFile.isEmpty());

    // The tree comes back as JSON, with the folder's entries as objects in "children"; their names
    // are what a client would list.
    const std::optional<QByteArray> tree = RemoteFolderTree::get_file_structure(gcode);
    ASSERT_TRUE(tree);
    QStringList remote;
    for (const QJsonValue &child : QJsonDocument::fromJson(*tree).object().value(QStringLiteral("children")).toArray())
        remote << child.toObject().value(QStringLiteral("name")).toString();
    EXPECT_EQ(remote, QStringList{QStringLiteral("part.nc")});

    for (const QString &path : unfinished) {
        SCOPED_TRACE(path.toStdString());
        Answers answers;
        panel->stream_openFile(1, path);
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Unable to open file.\nThe file is an unfinished copy.")});
        EXPECT_FALSE(panel->loading());
        // The refusal must come before the panel takes over the path, or the unfinished copy would
        // stay behind as its current file.
        EXPECT_NE(panel->gcodeFileName, path);
    }
}

// Landscape's Open on the panel computer: the touch picker, rooted at the G-code folder. The
// picker cannot leave its root, so one rooted at the working folder would never reach the
// programs when they lie elsewhere.
TEST_F(StreamingPanel, OpenChoosesWithTheTouchPickerInTheGcodeFolder)
{
    const QString gcode = QDir(tmp.path()).filePath(QStringLiteral("gcode"));
    const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(gcode) && QDir().mkpath(elsewhere));
    const QString path = QDir(gcode).filePath(QStringLiteral("picked.nc"));
    ASSERT_TRUE(writeFile(path, straightProgram(4)));
    bench.settings()->set_parameter(MachSettings::root_file_path, gcode);
    const QString was = QDir::currentPath();
    // The working folder is now one without programs, so a picker rooted there by mistake shows up
    // in the comparison of the roots.
    QDir::setCurrent(elsewhere);
    ASSERT_NE(panel->open_button, nullptr);
    bool picker = false;
    QString root;
    // Has to be set up before the click: the click blocks in the dialog's own event loop, and this
    // callback is what works the dialog from inside it.
    kittest::when_modal([&](QWidget *) {
        auto *dialog = panel->findChild<FilePickerDialog *>();
        picker = dialog != nullptr;
        // If some other dialog opened, it is closed so that the click returns. The test then fails
        // on the picker flag and does not hang.
        if (!dialog) {
            QApplication::activeModalWidget()->close();
            return;
        }
        // Read while the dialog is open and stored outside the callback, because the dialog may be
        // gone after the click.
        root = dialog->picker()->effectiveRoot();
        dialog->file_selected_handler(path);
        dialog->ok_pressed_handler();
    });
    panel->open_button->click();
    // The working folder belongs to the whole process, so it is put back before the first check
    // that could leave the test early.
    QDir::setCurrent(was);
    EXPECT_TRUE(picker);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link and then have two spellings.
    EXPECT_EQ(QFileInfo(root).canonicalFilePath(), QFileInfo(gcode).canonicalFilePath());
    ASSERT_EQ(QFileInfo(panel->gcodeFileName).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    EXPECT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading(); }));
}

// START, PAUSE and CANCEL each wear a colour of their own while they can be pressed, apart
// from the grey of a disabled one; a held job shows in the compact state read-out.
TEST_F(StreamingPanel, RunButtonsAndAHoldShowColoursOfTheirOwn)
{
    // The style sheet applies to the whole application; it is kept here and put back at the end so
    // that later tests see the look they expect.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(getStyle(ScreenOrientation::LANDSCAPE));
    page->resize(1200, 700);
    page->show();
    // Gives the background colour of a drawn widget. Pending events run first so that a new look
    // has been applied, and the sample is taken at a twelfth of the width, half way down, to stay
    // off the text.
    auto fill = [](QWidget *w) {
        QCoreApplication::processEvents();
        const QImage image = w->grab().toImage();
        return image.pixelColor(image.width() / 12, image.height() / 2);
    };
    // Colours are judged by distances between channels and not by exact values, so shades may
    // change in the style sheet. For example 200, 150, 40 counts as amber: red leads blue by 160
    // and green leads it by 110.
    auto green = [](const QColor &c) { return c.green() > c.red() + 30 && c.green() > c.blue() + 30; };
    auto amber = [](const QColor &c) { return c.red() > c.blue() + 60 && c.green() > c.blue() + 30; };
    auto red = [](const QColor &c) { return c.red() > c.green() + 40 && c.red() > c.blue() + 40; };
    auto grey = [](const QColor &c) { return std::abs(c.red() - c.blue()) < 20 && std::abs(c.green() - c.blue()) < 20; };
    panel->stream_ready = true;

    // PAUSE can be pressed in CYCLE only while a job streams, so the flag is needed for its
    // enabled colour.
    ctl()->state->job_streaming = true;
    panel->handle_mach_state(MachState::CYCLE);
    // The compact read-out is updated by a call of its own, because the states reach the panel
    // here by a direct call and not from the board.
    panel->status_mini->update_state(MachState::CYCLE);
    const QColor pause = fill(panel->stream_hold_button);
    const QColor running = fill(panel->status_mini->stateReadout);
    // Puts PAUSE into its active look; the colour must stay amber between the press and the HOLD
    // that follows.
    panel->hold_streaming();
    const QColor pausing = fill(panel->stream_hold_button);

    panel->handle_mach_state(MachState::HOLD);
    panel->status_mini->update_state(MachState::HOLD);
    // One HOLD gives three samples: START and CANCEL are enabled in it, and PAUSE is the disabled
    // button for the grey.
    const QColor start = fill(panel->stream_start_button);
    const QColor cancel = fill(panel->stream_stop_button);
    const QColor disabled = fill(panel->stream_hold_button);
    const QColor held = fill(panel->status_mini->stateReadout);

    EXPECT_TRUE(green(start)) << start.name().toStdString();
    EXPECT_TRUE(amber(pause)) << pause.name().toStdString();
    EXPECT_TRUE(amber(pausing)) << pausing.name().toStdString();
    EXPECT_TRUE(red(cancel)) << cancel.name().toStdString();
    EXPECT_TRUE(grey(disabled)) << disabled.name().toStdString();
    EXPECT_TRUE(amber(held)) << held.name().toStdString();
    // A running job must not look amber, or the colour would no longer tell a held job apart.
    EXPECT_FALSE(amber(running)) << running.name().toStdString();
    panel->handle_mach_state(MachState::NONE);
    page->hide();
    qApp->setStyleSheet(sheet);
}

TEST_F(StreamingPanel, AFailedAnalysisLeavesNoStartableFileAndPollingOn)
{
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("bad.nc"));
    // The first two lines are valid, so the analysis gets as far as M777 and fails there, not on
    // opening the file.
    ASSERT_TRUE(writeFile(path, "G21\nG1 X10 F100\nM777\n"));
    Answers answers({ok()});
    panel->stream_openFile(1, path);
    ASSERT_TRUE(waitFor([&] { return !panel->loading() && !answers.seen.isEmpty(); }));
    EXPECT_TRUE(answers.seen.value(0).startsWith(QStringLiteral("Error|Error: Unknown M command.")))
        << answers.seen.value(0).toStdString();
    EXPECT_FALSE(panel->stream_ready);
    // The load paused the polling, and a failure has to switch it on again too, since no drawing
    // follows that would do it.
    EXPECT_TRUE(ctl()->hwPolling->statusLiteEnabled.load());
    // IDLE is the state that enables START for a drawn program; with none drawn it must leave the
    // button disabled.
    panel->handle_mach_state(MachState::IDLE);
    EXPECT_FALSE(panel->stream_start_button->isEnabled());
}

TEST_F(StreamingPanel, ASecondOpenDuringALoadFollowsIt)
{
    const QString first = QDir(tmp.path()).filePath(QStringLiteral("first.nc"));
    const QString second = QDir(tmp.path()).filePath(QStringLiteral("second.nc"));
    // Long enough that its load is still running when the second open arrives; the check of
    // loading() below fails the test clearly if it is not.
    ASSERT_TRUE(writeFile(first, straightProgram(20000)));
    ASSERT_TRUE(writeFile(second, straightProgram(10)));
    panel->stream_openFile(1, first);
    ASSERT_TRUE(panel->loading());
    panel->stream_openFile(3, second);
    // The second open is kept with its start line and is neither refused nor run alongside the
    // first.
    ASSERT_TRUE(panel->pendingOpen().has_value());
    // The pending open is part of the condition, because a look at the panel between the two loads
    // could otherwise take the first file for the final one.
    ASSERT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading() && !panel->pendingOpen(); }));
    EXPECT_EQ(panel->gcodeFileName, second);
    EXPECT_EQ(panel->total_lines, 16);
    EXPECT_EQ(panel->current_line, 3);
    EXPECT_EQ(ctl()->recovery_module->get_state().last_file, second);
}

TEST_F(StreamingPanel, TheEstimateIsLookedUpBySourceLine)
{
    // 100 comment lines, then 100 feeds of 10 mm at 600 mm/min (one second each).
    QByteArray text = "G21 G90\n";
    for (int i = 0; i < 99; ++i)
        text += "(setup note " + QByteArray::number(i) + ")\n";
    text += "G1 X0 F600\n";
    for (int i = 1; i <= 100; ++i)
        text += "G1 X" + QByteArray::number(i * 10) + "\n";
    open(text);
    ASSERT_FALSE(panel->timingInfo.isEmpty());
    ASSERT_LT(panel->timingInfo.size(), 150); // comments have no entry

    panel->handle_mach_state(MachState::CYCLE);
    // The clock counts milliseconds and startTime seconds. With the 25,000 ms added next, the
    // read-out begins at 00:00:25.
    panel->startTime = double(clock.now()) / 1000.0;
    clock.advance(25'000);
    panel->handle_current_line(151); // the 50th feed
    // Half of the feeds done: half of the time of the feeds (not the entry at position 151,
    // which lies past the end of the list).
    EXPECT_NEAR(panel->expectedTime / panel->timingInfo.last(), 0.5, 0.02) << panel->expectedTime;
    const QString eta = panel->fileinfo_widget->etaReadout->text();
    EXPECT_TRUE(eta.startsWith(QStringLiteral("00:00:25 / "))) << eta.toStdString();

    // Lines before the first move have no time yet.
    clock.advance(1'000);
    panel->handle_current_line(50);
    EXPECT_EQ(panel->expectedTime, 0);
    EXPECT_TRUE(panel->fileinfo_widget->etaReadout->text().endsWith(QStringLiteral(" / Calculating")));
    // At or past the end: the whole estimate.
    clock.advance(1'000);
    // Far beyond the 201 lines: the lookup must stop at the last entry, which is the time of the
    // whole program.
    panel->handle_current_line(5000);
    EXPECT_DOUBLE_EQ(panel->expectedTime, panel->timingInfo.last());
}

TEST_F(StreamingPanel, TheRecordIsWrittenAtMostOnceASecond)
{
    open(straightProgram(50));
    // Lines reported while no job of this page runs (a macro's, an idle board's) are not its own.
    panel->handle_mach_state(MachState::CYCLE);
    // Taken after the open, which has written a record itself, so that only a write caused by the
    // reported line would show as a difference.
    auto before = recoveryStamps(ctl()->recovery_module);
    panel->handle_current_line(9);
    EXPECT_EQ(recoveryStamps(ctl()->recovery_module), before);
    ctl()->state->job_streaming = true; // as after START
    // More than a second passes, so the limit cannot hold back the first line of the job.
    clock.advance(2000);
    auto stamps = recoveryStamps(ctl()->recovery_module);
    // Counts the stores whose stamp changed since the last call and then takes the new stamps as
    // the base. One record is expected to change one store, which leaves the other with the record
    // before it.
    auto writes = [&] {
        const auto now = recoveryStamps(ctl()->recovery_module);
        const int n = (now.first != stamps.first) + (now.second != stamps.second);
        stamps = now;
        return n;
    };
    panel->handle_current_line(10);
    EXPECT_EQ(writes(), 1);
    for (int line = 11; line < 20; ++line) {
        clock.advance(100);
        panel->handle_current_line(line);
    }
    EXPECT_EQ(writes(), 0);
    clock.advance(100);
    panel->handle_current_line(20); // a second after the first write
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(ctl()->recovery_module->get_state().last_line, 20);
}

TEST_F(StreamingPanel, OnlyTheJobsOwnEndMovesItsRecoveryPoint)
{
    const QString path = open(straightProgram(50), 30);
    // Reads through a new RecoveryState after the pending write, so it sees what a restarted
    // program would find on disk and not the copy in the controller's memory.
    auto recorded = [&] {
        ctl()->recovery_module->wait_written();
        const RecoveryInfo r = RecoveryState().get_state();
        return std::make_pair(r.last_file, r.last_line);
    };
    ASSERT_EQ(recorded(), std::make_pair(path, 30));
    struct Case {
        const char *name;
        bool jobStreaming; // the job's START went before the end
        std::function<void()> act;
        int line;
    };
    const Case cases[] = {
        {"Reset", false, [&] { panel->rewind_button->click(); }, 30},
        {"Jump to Line", false, [&] {
             Answers answers({type(QStringLiteral("12"))});
             panel->jump_button->click();
         }, 30},
        {"a macro's end", false, [&] {
             Answers answers({ok()});
             panel->handle_prog_end();
             waitFor([&] { return !answers.seen.isEmpty(); });
             // The job's chosen line stays.
             EXPECT_EQ(panel->current_line, 30);
         }, 30},
        {"the job's own end", true, [&] {
             Answers answers({ok()});
             panel->handle_prog_end();
             waitFor([&] { return panel->current_line == 1; }, 10000);
         }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The line tools are free in IDLE, and without that the clicks on Reset and Jump to Line
        // would do nothing.
        panel->handle_mach_state(MachState::IDLE);
        panel->current_line = 30;
        ctl()->state->job_streaming = c.jobStreaming;
        c.act();
        EXPECT_EQ(recorded(), std::make_pair(path, c.line));
        // Holds for the job's own end as well, which has to clear the flag that was set for it
        // above.
        EXPECT_FALSE(ctl()->state->job_streaming);
    }
}

TEST(StreamingFormats, DurationsSizesAndTypedLines)
{
    // Fractions are cut off and not rounded (59.9 gives 59 seconds), hours run on past 24, and a
    // negative or non-finite value reads as zero.
    const std::pair<double, const char *> durations[] = {
        {0, "00:00:00"},        {59.9, "00:00:59"}, {3661, "01:01:01"},
        {90000, "25:00:00"},    {-3, "00:00:00"},   {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
        {std::numeric_limits<double>::infinity(), "00:00:00"},
    };
    for (const auto &[seconds, text] : durations)
        EXPECT_EQ(StreamingWidget::formatDuration(seconds), QLatin1String(text)) << seconds;

    // The unit is chosen from the byte count before rounding: 1048575 is still below a megabyte
    // and reads 1024.0 kB, while one byte more gives 1.0 MB. 1280 is exactly 1.25 kB and shows as
    // 1.2.
    const std::pair<qint64, const char *> sizes[] = {
        {0, "0 Bytes"},       {1023, "1023 Bytes"}, {1024, "1.0 kB"},    {1280, "1.2 kB"},
        {1331, "1.3 kB"},     {1048575, "1024.0 kB"}, {1048576, "1.0 MB"}, {5 * 1048576 + 104858, "5.1 MB"},
    };
    for (const auto &[bytes, text] : sizes)
        EXPECT_EQ(StreamingWidget::sizeText(bytes), QLatin1String(text)) << bytes;

    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is dropped towards zero, so 0.5 and -0.5 both give 0. The largest int still
    // passes; a value beyond the range of int, an infinity or a NaN gives no line, since
    // converting it to int would be undefined.
    const std::pair<double, std::optional<int>> lines[] = {
        {7.9, 7},      {0.5, 0},           {-0.5, 0},          {1, 1},           {2147483647.0, 2147483647},
        {1e20, {}},    {-1e20, {}},        {inf, {}},          {-inf, {}},       {std::nan(""), {}},
    };
    for (const auto &[value, line] : lines)
        EXPECT_EQ(StreamingWidget::typedLine(value), line) << value;
}

TEST_F(StreamingPanel, JumpToLineTakesOnlyPositiveWholeLines)
{
    open(straightProgram(50));
    panel->handle_mach_state(MachState::IDLE); // the line tools are free
    struct Case {
        const char *typed;
        const char *box; // nothing when it jumps
        int line;
    };
    const Case cases[] = {
        {"7.9", nullptr, 7},
        {"0.5", "Error|Line number must be positive.", 7},
        {"-4", "Error|Line number must be positive.", 7},
        {"1e20", "Error|Line number must be an integer.", 7},
        {"30", nullptr, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // The second answer is for the error box; when the jump succeeds no box appears and it
        // stays unused.
        Answers answers({type(QString::fromLatin1(c.typed)), ok()});
        panel->jump_button->click();
        EXPECT_EQ(answers.seen, c.box ? QStringList{QString::fromLatin1(c.box)} : QStringList{});
        EXPECT_EQ(panel->current_line, c.line);
    }
    // The record keeps the line the file was opened at.
    EXPECT_EQ(ctl()->recovery_module->get_state().last_line, 1);
}

TEST_F(StreamingPanel, RestoreRefusesABadRecord)
{
    // Only a path: the file is never created, so the record looks complete until the file itself
    // is looked for.
    const QString gone = QDir(tmp.path()).filePath(QStringLiteral("gone.nc"));
    struct Case {
        const char *name;
        RecoveryInfo record;
        QString box;
    };
    // The rows follow the checks one step further each time: no record at all, a record without a
    // path, then a path that leads nowhere. Each stops with its own message.
    const Case cases[] = {
        {"never saved", RecoveryInfo{}, QStringLiteral("Restore Error|Unable to restore previous state.")},
        {"no file", RecoveryInfo{5, QStringLiteral("Ready"), 3, QString()},
         QStringLiteral("Restore Error|Unable to restore previous state, file missing.")},
        {"file gone", RecoveryInfo{5, QStringLiteral("Ready"), 3, gone},
         QStringLiteral("Restore Error|Unable to restore previous state, file not found:\n") + gone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both copies get the same record, so the result does not depend on which of them the
        // restore picks.
        ctl()->recovery_module->recov_a.recovery = c.record;
        ctl()->recovery_module->recov_b.recovery = c.record;
        Answers answers({ok()});
        panel->handle_restore();
        EXPECT_EQ(answers.seen, QStringList{c.box});
        EXPECT_FALSE(panel->loading());
    }
    // A record at line 0 reopens the file at line 1.
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("kept.nc"));
    ASSERT_TRUE(writeFile(path, straightProgram(5)));
    const RecoveryInfo zero{5, QStringLiteral("Ready"), 0, path};
    ctl()->recovery_module->recov_a.recovery = zero;
    ctl()->recovery_module->recov_b.recovery = zero;
    {
        Answers answers({press(QMessageBox::Yes)});
        panel->handle_restore();
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Confirm Restore|File: kept.nc\nLine: 1\nLoad this toolpath?")});
    }
    ASSERT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading(); }));
    EXPECT_EQ(panel->current_line, 1);
}

// Both kinds of report open the error page and go into the log with a line end added. Only the
// error code also sends the abort, which would end a running job, so a message from the error
// buffer must not.
TEST_F(StreamingPanel, BoardErrorsOpenTheErrorPageAndOnlyAnErrorCodeAborts)
{
    QSignalSpy aborts(ctl()->hwEvents, &HardwareEvents::abort);
    QSignalSpy logged(ctl(), &ControllerModel::message_error);
    struct Case {
        const char *name;
        std::function<void()> report;
        int aborts;
        QString log;
    };
    const Case cases[] = {
        {"error code", [&] { panel->handle_hardware_error(QStringLiteral("Limit switch X")); }, 1,
         QStringLiteral("Limit switch X\n")},
        {"error buffer", [&] { panel->handle_error_buffer(QStringLiteral("Planner overflow")); }, 0,
         QStringLiteral("Planner overflow\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The spies and the page list go on collecting through both rows; emptied here, the counts
        // below belong to one report only.
        aborts.clear();
        logged.clear();
        bench.pages.clear();
        c.report();
        EXPECT_EQ(aborts.size(), c.aborts);
        ASSERT_EQ(bench.pages.size(), 1);
        EXPECT_EQ(bench.pages[0].value(0).value<MessageTypes>(), MessageTypes::ERROR);
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged[0][0].toString(), c.log);
    }
}

TEST_F(StreamingPanel, OverridesSendStepsAndShowOnlyReports)
{
    OverrideWidget *o = panel->override_widget;
    // A board that has reported: overrides go to nothing before that.
    ctl()->gate->noteMachState(MachState::IDLE);
    EXPECT_EQ(o->feed_override->text(), QStringLiteral("100%"));
    EXPECT_EQ(o->spindleOverride->text(), QStringLiteral("100%"));
    // Throws away what was sent before, so that the four commands counted below come from the four
    // clicks.
    bench.takeCommands();
    o->feedPlus->click();
    o->feedMinus->click();
    o->spindlePlus->click();
    o->spindleMinus->click();
    const QStringList sent = bench.takeCommands();
    ASSERT_EQ(sent.size(), 4) << sent.join(';').toStdString();
    // The clicks have only asked for a change. The read-out must keep the last reported value
    // until the board confirms another.
    EXPECT_EQ(o->feed_override->text(), QStringLiteral("100%"));
    // These stand in for the board's reports, with values the clicks could not have led to, so the
    // text can only come from here.
    emit ctl()->hwEvents->feed_override(120);
    emit ctl()->hwEvents->spindle_override(90);
    // The spindle report was sent last, so once it shows, the feed's text can be checked without a
    // wait of its own.
    ASSERT_TRUE(waitFor([&] { return o->spindleOverride->text() == QLatin1String("90%"); }, 60000));
    EXPECT_EQ(o->feed_override->text(), QStringLiteral("120%"));
}

TEST_F(StreamingPanel, CancelOnTheLoadDialogOnlyHidesIt)
{
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("big.nc"));
    // A long program, so that the load is still running when the dialog's button is clicked.
    ASSERT_TRUE(writeFile(path, straightProgram(20000)));
    panel->stream_openFile(1, path);
    ASSERT_TRUE(panel->progress_dialog->isVisible());
    panel->progress_dialog->button->click();
    EXPECT_FALSE(panel->progress_dialog->isVisible());
    // The load must go on to its end after the click; the button hides the dialog and does not
    // cancel the work.
    ASSERT_TRUE(waitFor([&] { return panel->stream_ready && !panel->loading(); }));
    // The later steps of the load still update the dialog, as its last label shows, but must not
    // bring it back on screen.
    EXPECT_FALSE(panel->progress_dialog->isVisible());
    EXPECT_EQ(panel->progress_dialog->label->text(), QStringLiteral("Rendering 3D Plot..."));
}

} // namespace
