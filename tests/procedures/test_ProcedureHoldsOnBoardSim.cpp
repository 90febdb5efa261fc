// The procedures hold the machine while they run, and none of them moves a turning
// spindle or moves before its warning is answered: checked on what qmx-board-sim received.
#include "SimBench.h"
#include "core/state/MachineGate.h"
#include "procedures/homing/HomingController.h"
#include "procedures/probing/ProbingController.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "procedures/toolset/ToolsetController.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

namespace {

const QStringList kQueries{"requestMpos", "requestWcsOffsets", "requestSpindleCurrent", "requestHomeSwitches",
                           "requestHomed"};

bool isMove(const QString &command)
{
    static const QStringList moves{"jogMpos", "jogDistance", "requestHoming", "probeStart", "toolsetStart"};
    return std::any_of(moves.begin(), moves.end(), [&](const QString &m) { return command.startsWith(m); });
}

// Probe Z, MEASURE and homing started with the spindle at 30,000 rpm: the spindle is told
// to stop before anything else, and the first move starts only once it stands.
TEST(ProcedureHoldsOnBoardSim, NothingMovesUnderATurningSpindle)
{
    struct Case {
        const char *name;
        // Starts the procedure; calls `ended` with its outcome.
        std::function<void(SimBench &, QObject &, std::function<void(bool)>)> start;
    };
    const Case cases[] = {
        {"probe Z",
         [](SimBench &b, QObject &ctx, std::function<void(bool)> ended) {
             auto *p = new ProbingController(&ctx, b.ctl(), ProbeModes::PROBE_Z, &b.clock);
             QObject::connect(p, &ProbingController::probing_success, &ctx, [ended] { ended(true); });
             QObject::connect(p, &ProbingController::probing_fail, &ctx, [ended](const QString &) { ended(false); });
             p->start();
             // The operator goes through the page at once.
             emit b.bus()->probe_start();
         }},
        {"tool length",
         [](SimBench &b, QObject &ctx, std::function<void(bool)> ended) {
             ToolsetController *ts = b.ctl()->toolset_controller;
             ts->setClock(&b.clock);
             QObject::connect(ts, &ToolsetController::toolset_success, &ctx, [ended](double) { ended(true); });
             QObject::connect(ts, &ToolsetController::toolset_fail, &ctx,
                              [ended](const QString &) { ended(false); });
             ts->start();
         }},
        {"homing Z",
         [](SimBench &b, QObject &ctx, std::function<void(bool)> ended) {
             auto *h = new HomingController(b.ctl());
             h->setParent(&ctx);
             QObject::connect(h, &HomingController::homing_success, &ctx, [ended] { ended(true); });
             QObject::connect(h, &HomingController::homing_fail, &ctx, [ended](const QString &) { ended(false); });
             h->start(QStringLiteral("Z"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimBench b;
        ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-20,0", "--plate", "40,30,-60", "--setter-z", "-52.3"}));
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        b.ctl()->comm->spindleFrequency(30000);
        b.ctl()->comm->spindleForward();
        ASSERT_TRUE(b.waitUntil([&] { return b.state()->spindle_current >= 29000; }));

        QObject ctx;
        int rpmAtFirstMove = -1;
        QObject::connect(b.bus(), &HardwareEvents::steppers_started, &ctx, [&] {
            if (rpmAtFirstMove < 0)
                rpmAtFirstMove = b.state()->spindle_current;
        });
        std::optional<bool> outcome;
        b.mark();
        c.start(b, ctx, [&](bool ok) {
            outcome = ok;
            b.ctl()->comm->sysModeExit();
        });
        ASSERT_TRUE(b.waitUntil([&] { return outcome.has_value(); }));
        EXPECT_TRUE(*outcome);
        ASSERT_TRUE(b.received());
        const QStringList sent = b.commands(kQueries);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.first(), "spindleOff") << sent.join(", ").toStdString();
        const auto firstMove = std::find_if(sent.begin(), sent.end(), isMove);
        ASSERT_NE(firstMove, sent.end());
        EXPECT_EQ(rpmAtFirstMove, 0);
        EXPECT_EQ(b.state()->spindle_current, 0);
    }
}

// The manual tool change: only the spindle stop goes out before the operator has
// answered the warning; then, while the change waits for the new tool, the operator's jog
// and MDI are refused and never reach the board, while the change's own moves did.
TEST(ProcedureHoldsOnBoardSim, ManualChangeWaitsForItsWarningAndHoldsTheMachine)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--homed", "--start-pos", "50,60,-20,0"}));
    ASSERT_TRUE(b.waitUntil([&] { return b.bus()->is_machine_homed(); }));
    b.set(MachSettings::manual_toolchange_location, QVariantList{200.0, 10.0, -30.0});
    b.state()->set_value("next_tool", 3);
    QObject ctx;
    auto *m = new ManualToolchangeController(&ctx, b.ctl(), &b.clock);
    QStringList beforeOk;
    m->show_warning = [&](const QString &, const QString &) {
        b.received();
        beforeOk = b.commands(kQueries);
    };
    QStringList refusals;
    QObject::connect(b.ctl()->gate, &MachineGate::refused, &ctx, [&](const QString &text) { refusals << text; });
    b.mark();
    m->start();
    ASSERT_TRUE(b.waitUntil([&] { return m->state() == ManualToolchangeState::WAIT_USER; }));
    EXPECT_EQ(beforeOk, QStringList{"spindleOff"});

    EXPECT_EQ(b.ctl()->gate->holder(), Holder::ToolChange);
    EXPECT_FALSE(b.ctl()->gate->jogDistance(10, 0, 0, 0));
    EXPECT_FALSE(b.ctl()->gate->sendMdi(QStringLiteral("G0 X0")));
    EXPECT_EQ(refusals.size(), 2);
    ASSERT_TRUE(b.received());
    const QStringList sent = b.commands(kQueries);
    EXPECT_FALSE(sent.contains("jogDistance 10 0 0 0 0"));
    EXPECT_FALSE(sent.contains("sendMdi G0 X0"));
    EXPECT_TRUE(sent.contains("jogMpos 200 10 -30 0 0")) << sent.join(", ").toStdString();
    // One request for system control, however many polls pass before the board answers.
    EXPECT_EQ(sent.count("sysMode 4"), 1) << sent.join(", ").toStdString();

    // An abort ends the change and lets go of the machine.
    emit b.bus()->abort();
    ASSERT_TRUE(b.waitUntil([&] { return m->ended(); }));
    EXPECT_EQ(b.ctl()->gate->holder(), Holder::None);
}

} // namespace
