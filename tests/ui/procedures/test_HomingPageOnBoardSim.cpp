// The homing page in the real page host, fed by a real homing run against qmx-board-sim:
// the telemetry the simulated QMX-1 sends fills the graphs, a QMX-2 run turns the end-stop
// rows, and ABORT stops the simulated machine.
#include "procedures/SimBench.h"
#include "procedures/homing/HomingController.h"
#include "ui/kit/SvgButton.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/StallGraphWidget.h"
#include "ui/shell/MessageView.h"

#include <QLabel>
#include <algorithm>
#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int kCycleStop = 5;

// The page host as the main window wires it, and a homing run started as the home page's
// status panel starts one: the end of the run goes to the page, the board leaves its
// system mode.
struct HomingRig {
    explicit HomingRig(SimBench &b) : bench(b), host(nullptr, b.ctl())
    {
        host.setDialogs({[](QWidget *, const QString &, const QString &) {},
                         [](QWidget *, const QString &, const QString &) { return false; }});
        QObject::connect(b.ctl(), &ControllerModel::message_request, &host, &MessageView::show_message);
        QObject::connect(b.ctl(), &ControllerModel::message_dismiss, &host, &MessageView::dismiss_message_of);
        host.resize(800, 1280);
        host.show();
    }

    void start(const QString &target)
    {
        auto *run = new HomingController(bench.ctl());
        ControllerModel *ctl = bench.ctl();
        QObject::connect(run, &HomingController::homing_success, &ctx, [this, run, ctl] {
            ++successes;
            ctl->display_message(MessageTypes::HOMING, QVariantList{1});
            ctl->comm->sysModeExit();
            run->deleteLater();
        });
        QObject::connect(run, &HomingController::homing_fail, &ctx, [this, run, ctl](const QString &text) {
            failures << text;
            ctl->display_message(MessageTypes::HOMING, QVariantList{1});
            ctl->comm->sysModeExit();
            run->deleteLater();
        });
        run->start(target);
        page = qobject_cast<MessageHoming *>(host.current_widget);
    }

    bool ended() const { return successes + failures.size() > 0; }
    // The host let go of the page (it deletes it once back in an event loop).
    bool closed() const { return !host.current_widget && !host.current_message && (!page || page->isHidden()); }

    SimBench &bench;
    MessageView host;
    QObject ctx;
    QPointer<MessageHoming> page;
    int successes = 0;
    QStringList failures;
};

} // namespace

TEST(HomingPageOnBoardSim, Qmx1GraphsFillAndCloseAfterTheRun)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-50,0", "--home-move-ms", "400"}));
    HomingRig rig(b);
    rig.start(QStringLiteral("all"));
    ASSERT_TRUE(rig.page) << "the HOMING request built the homing page";
    ASSERT_EQ(rig.page->stall_graphs.size(), 3);
    EXPECT_EQ(rig.page->message_label->text(), "IN PROGRESS");

    ASSERT_TRUE(b.waitUntil([&] { return rig.ended(); }));
    EXPECT_EQ(rig.successes, 1) << rig.failures.join(QStringLiteral("; ")).toStdString();
    ASSERT_TRUE(rig.page);
    // Every axis drew its own telemetry; Y with its second motor.
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const StallGraphWidget *g = rig.page->stall_graphs[axis];
        EXPECT_GT(g->samplesTaken(), 5);
        EXPECT_GT(g->thresholdSamples().size(), 5);
        EXPECT_EQ(g->message(), "Complete: Stall Detected");
        EXPECT_EQ(g->messageColor(), "green");
        EXPECT_GE(g->yMax(), 200) << "twice the coarse threshold of 150 sent before the search";
    }
    EXPECT_TRUE(rig.page->stall_graphs[1]->dualAxis());
    EXPECT_FALSE(rig.page->stall_graphs[0]->dualAxis());
    EXPECT_EQ(rig.page->message_label->text(), "COMPLETE");

    // The end of the run turns ABORT into CLOSE; CLOSE closes the page.
    ASSERT_TRUE(b.waitUntil([&] { return rig.page && rig.page->action_button->text() == QLatin1String("CLOSE"); }));
    rig.page->action_button->click();
    ASSERT_TRUE(b.waitUntil([&] { return rig.closed(); }));
}

TEST(HomingPageOnBoardSim, Qmx2RowsFollowTheSwitchesAndThePageCloses)
{
    SimBench b;
    ASSERT_TRUE(b.start(2, {"--start-pos", "50,50,-50,0", "--home-move-ms", "200"}));
    HomingRig rig(b);
    QStringList seen;
    rig.start(QStringLiteral("all"));
    ASSERT_TRUE(rig.page);
    ASSERT_EQ(rig.page->status_readout.size(), 3);
    QObject::connect(b.bus(), &HardwareEvents::home_state, &rig.ctx, [&] {
        if (!rig.page)
            return;
        QStringList rows;
        for (QLabel *l : rig.page->status_readout)
            rows << l->text();
        rows << rig.page->slave_status->text();
        seen << rows.join(QLatin1Char('|'));
    });
    ASSERT_TRUE(b.waitUntil([&] { return rig.ended(); }));
    EXPECT_EQ(rig.successes, 1) << rig.failures.join(QStringLiteral("; ")).toStdString();
    // Z first, then X, then both Y motors; the last report before the page closed.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen.contains("QUEUED|QUEUED|END STOP DETECTED|QUEUED")) << seen.join(" / ").toStdString();
    EXPECT_TRUE(seen.contains("END STOP DETECTED|MOVING TO HOME|END STOP DETECTED|MOVING TO HOME") ||
                seen.contains("END STOP DETECTED|QUEUED|END STOP DETECTED|QUEUED"))
        << seen.join(" / ").toStdString();
    EXPECT_EQ(seen.last(), "END STOP DETECTED|END STOP DETECTED|END STOP DETECTED|END STOP DETECTED");
    // The end-of-run request closes a QMX-2 page at once.
    ASSERT_TRUE(b.waitUntil([&] { return rig.closed(); }));
}

TEST(HomingPageOnBoardSim, AbortStopsTheMachine)
{
    SimBench b;
    // A coarse search that would take a minute: the abort must end it.
    ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-50,0", "--home-move-ms", "60000"}));
    HomingRig rig(b);
    rig.start(QStringLiteral("all"));
    ASSERT_TRUE(rig.page);
    // Wait until the Z graph draws the search's telemetry.
    ASSERT_TRUE(b.waitUntil([&] { return rig.page->stall_graphs[2]->samplesTaken() >= 3; }));
    ASSERT_TRUE(b.received());
    const qsizetype stopsBefore = b.sim.loggedOfType(kCycleStop).size();
    QSignalSpy stopped(b.bus(), &HardwareEvents::steppers_stopped);

    rig.page->action_button->click();
    ASSERT_TRUE(b.waitUntil([&] { return rig.ended(); }));
    EXPECT_EQ(rig.failures, QStringList{"Homing Aborted"});
    EXPECT_TRUE(rig.closed()) << "the page closed itself";
    // The stop reached the board, which ended the search where it was, a minute early.
    ASSERT_TRUE(b.sim.waitForFrames(kCycleStop, stopsBefore + 1));
    ASSERT_TRUE(b.waitUntil([&] { return stopped.count() > 0; }));
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
    EXPECT_FALSE(b.bus()->is_machine_homed());
}

// A board slow to enter system control gets the one request of the run's start, however
// many polls and page updates pass meanwhile, and nothing asks for the mode again after
// the exit: neither when the run is aborted while the board is still entering it, nor
// when it is aborted in the middle of a search.
TEST(HomingPageOnBoardSim, OneSystemControlRequestPerRunAndNoneAfterTheExit)
{
    struct Case {
        const char *name;
        bool abortWhileEntering;
    };
    for (const Case c : {Case{"abort while entering", true}, Case{"abort while searching", false}}) {
        SCOPED_TRACE(c.name);
        SimBench b;
        ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-50,0", "--home-move-ms", "60000", "--sysctrl-latency-ms",
                                c.abortWhileEntering ? "60000" : "700"}));
        HomingRig rig(b);
        rig.start(QStringLiteral("all"));
        ASSERT_TRUE(rig.page);
        if (c.abortWhileEntering) {
            // Several polls of the run have found the board not yet in system control.
            ASSERT_TRUE(b.waitUntil([&] { return rig.page->isVisible() && b.state()->mach_state != MachState::IDLE; }));
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(b.statusAfterNow());
            EXPECT_NE(b.state()->mach_state, MachState::SYSTEM_CTRL);
        } else {
            ASSERT_TRUE(b.waitUntil([&] { return rig.page->stall_graphs[2]->samplesTaken() >= 3; }));
        }
        rig.page->action_button->click();
        ASSERT_TRUE(b.waitUntil([&] { return rig.ended(); }));
        ASSERT_TRUE(b.sim.waitForLogged([](const QJsonObject &f) { return f.value("type").toInt() == 11; }));
        // Every frame the run could still send is on the board once it reports IDLE after
        // the exit and the marker behind them arrived.
        ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
        ASSERT_TRUE(b.statusAfterNow());
        ASSERT_TRUE(b.received());
        // The simulator is fresh: nothing before the run asked for a system mode.
        const QStringList sent = b.sim.loggedCommands();
        EXPECT_EQ(sent.count(QStringLiteral("sysMode 1")), 1);
        const qsizetype exit = sent.lastIndexOf(QStringLiteral("sysModeExit"));
        ASSERT_GE(exit, 0);
        EXPECT_FALSE(sent.mid(exit).contains(QStringLiteral("sysMode 1")));
        EXPECT_EQ(b.state()->mach_state, MachState::IDLE);
    }
}

// A drive fault, its page and an error log text (the run page's, as it stops a job). The
// operator clears the fault, closes its page and agrees to home: the homing runs with its
// own page (its ABORT under the finger), whether the log came before the fault's page was
// closed or while the homing was about to start; the log opens once the homing's page is
// closed, with the text.
TEST(HomingPageOnBoardSim, HomingAgreedAfterADriveFaultShowsItsPageBeforeTheLog)
{
    struct Case {
        const char *name;
        bool logUnderTheFault; // else it comes right after the homing is agreed
    };
    for (const Case c : {Case{"log under the fault's page", true}, Case{"log as the homing is agreed", false}}) {
        SCOPED_TRACE(c.name);
        SimBench b;
        ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-50,0", "--home-move-ms", "400"}));
        HomingRig rig(b);
        ControllerModel *ctl = b.ctl();
        QObject::connect(ctl, &ControllerModel::message_error, &rig.host, &MessageView::add_error);
        QStringList asked;
        const auto log = [ctl] {
            ctl->display_message(MessageTypes::ERROR);
            ctl->error_log(QStringLiteral("Motor error on Y1\n"));
        };
        rig.host.setDialogs({[](QWidget *, const QString &, const QString &) {},
                             [&](QWidget *, const QString &title, const QString &) {
                                 asked << title;
                                 if (!c.logUnderTheFault)
                                     log();
                                 return true;
                             }});
        QStringList homingTexts;
        QObject::connect(ctl, &ControllerModel::message_request, &rig.ctx, [&](const QVariantList &r) {
            const QVariant text = r.value(1).toList().value(0);
            if (r.value(0).value<MessageTypes>() == MessageTypes::HOMING && text.typeId() == QMetaType::QString)
                homingTexts << text.toString();
        });

        ASSERT_TRUE(b.sim.control("motor-error 2\nstate 9"));
        ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::MOTOR_ERROR; }));
        ctl->display_message(MessageTypes::MOTOR_ERROR,
                             QVariantList{QVariant::fromValue(QList<bool>{false, true, false, false, false})});
        if (c.logUnderTheFault)
            log();
        ASSERT_EQ(rig.host.current_message, MessageTypes::MOTOR_ERROR);
        // The operator resets the drive; the board is ready again.
        ASSERT_TRUE(b.sim.control("motor-error 0\nstate 1"));
        ASSERT_TRUE(b.waitUntil([&] {
            const auto &e = b.state()->motor_errors;
            return b.state()->mach_state == MachState::IDLE && std::none_of(e.begin(), e.end(), [](bool f) { return f; });
        }));
        rig.host.dismiss_message();
        EXPECT_EQ(asked, QStringList{"Home"});

        // The homing's page, not the log, while the machine moves.
        ASSERT_TRUE(b.waitUntil([&] { return rig.host.current_message.has_value(); }));
        EXPECT_EQ(rig.host.current_message, MessageTypes::HOMING)
            << messageTypeName(*rig.host.current_message).toStdString();
        auto *page = qobject_cast<MessageHoming *>(rig.host.current_widget.data());
        ASSERT_TRUE(page);
        ASSERT_TRUE(b.waitUntil([&] { return homingTexts.contains(QStringLiteral("COMPLETE")); }))
            << homingTexts.join(',').toStdString();
        ASSERT_TRUE(b.waitUntil([&] { return page->action_button->text() == QLatin1String("CLOSE"); }));
        EXPECT_EQ(rig.host.current_message, MessageTypes::HOMING);
        page->action_button->click();
        // Then the log, with its text.
        ASSERT_TRUE(b.waitUntil([&] { return rig.host.current_message == MessageTypes::ERROR; }))
            << (rig.host.current_message ? messageTypeName(*rig.host.current_message).toStdString() : "no page");
        EXPECT_TRUE(rig.host.error_log.contains(QStringLiteral("Motor error on Y1")));
        rig.host.dismiss_message();
    }
}
