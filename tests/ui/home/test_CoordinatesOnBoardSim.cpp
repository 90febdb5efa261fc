// Every command that changes coordinates or offsets, against qmx-board-sim: after each one
// the program's read-outs, its stored copy and what the bounds check uses are the board's
// own values, with a board that announces nothing unasked and with one that announces
// every change.
#define QMX_HOME_NO_PRINTTO
#include "HomeBench.h"
#include "procedures/SimBench.h"

#include "procedures/probing/ProbingController.h"
#include "ui/home/OffsetWidget.h"
#include "ui/home/ProbingWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/home/ToolWidget.h"
#include "ui/job/Plot3D.h"
#include "ui/job/RunPage.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"

#include <QJsonArray>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace {

using hometest::Answers;
using hometest::ok;
using hometest::press;
using hometest::type;

// What the board holds, from its own dump.
struct Board {
    // Zero-based index of the active system, used as a row of offsets.
    int wcs = 0;
    // Nine work systems with four axes each, in the order X, Y, Z and the rotary axis.
    std::array<AxisVector, 9> offsets{};
    double tool = 0;
    double spindle = 0;
    AxisVector position{};
};

bool near(double a, double b)
{
    // Absolute tolerance, wide enough for values that travelled as 32-bit floats or were rounded
    // to three decimals for display.
    return std::abs(a - b) < 1e-3;
}

// The number a read-out shows ("12.5 mm", "-0.125").
double shown(const QString &text)
{
    return text.section(QLatin1Char(' '), 0, 0).toDouble();
}

// Puts the program's panels and a simulated board on one bench. board() fetches the board's own
// values, differences() compares each place where the program keeps or shows them, and
// procedureEnds() waits out the runs that move the machine. The test parameter is passed on as the
// simulator's offset report mode.
class Coordinates : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // The rows' expected numbers come from this start: zeroing X at 50 must store 50, and the
        // setter at -50 is what the spindle measurement is checked against.
        ASSERT_TRUE(b.start(1, {"--start-pos", "50,40,-20,0", "--homed", "--plate", "40,30,-60", "--setter-z", "-50",
                                "--offset-reports", GetParam()}));
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        b.set(MachSettings::toolset_enable, true);
        b.set(MachSettings::root_file_path, root.path());
        // With the prompt off, the rows that click a zero button need no modal answer.
        b.set(MachSettings::wcs_zero_prompt, false);
        b.ctl()->toolset_controller->setClock(&b.clock);
        b.state()->set_value(QStringLiteral("tool_diameter"), 6.0);
        // The panels are built only after homing is known.
        ASSERT_TRUE(b.waitUntil([&] { return b.bus()->is_machine_homed(); }));
        status = std::make_unique<StatusWidget>(nullptr, b.ctl());
        table = std::make_unique<OffsetWidget>(nullptr, b.ctl());
        tools = std::make_unique<ToolWidget>(nullptr, b.ctl(), true);
        probing = std::make_unique<ProbingWidget>(nullptr, b.ctl(), &b.clock);
        run = std::make_unique<RunPage>(nullptr, b.ctl(), &b.clock);
        // Built after the first reports: the next status report enables the panels.
        ASSERT_TRUE(b.waitUntil([&] {
            return probing->enabled && b.state()->mach_isready() && status->zeroButton(0)->isEnabled();
        }));
    }

    Board board()
    {
        EXPECT_TRUE(b.received());
        EXPECT_TRUE(b.sim.control("dump"));
        Board out;
        QJsonObject dump;
        // The last entry with a board object wins, so an older dump in the log cannot stand in for
        // the one just requested. With none at all, every value would read as 0.
        for (const QJsonObject &entry : b.sim.loggedFrames())
            if (entry.contains(QLatin1String("board")))
                dump = entry.value(QLatin1String("board")).toObject();
        out.wcs = dump.value(QLatin1String("wcs")).toInt();
        const QJsonArray systems = dump.value(QLatin1String("offsets")).toArray();
        for (int i = 0; i < 9; ++i)
            for (int axis = 0; axis < 4; ++axis)
                out.offsets[size_t(i)][size_t(axis)] = systems.at(i).toArray().at(axis).toDouble();
        out.tool = dump.value(QLatin1String("tool_offset")).toDouble();
        out.spindle = dump.value(QLatin1String("spindle_offset")).toDouble();
        for (int axis = 0; axis < 4; ++axis)
            out.position[size_t(axis)] = dump.value(QLatin1String("position")).toArray().at(axis).toDouble();
        return out;
    }

    // Where the program's picture differs from the board's; empty when it is the board's.
    QStringList differences(const Board &bd) const
    {
        QStringList out;
        // The board's wcs picks the row that the stored copy, the bounds check and the work
        // read-outs must all follow.
        const AxisVector &active = bd.offsets[size_t(bd.wcs)];
        const QVariantList stored = b.state()->get_value(QStringLiteral("wcs_offsets")).toList();
        const AxisVector inForce = run->plot->wcsOffsetsInForce();
        for (int axis = 0; axis < 4; ++axis) {
            // The size is tested first, so a missing or short stored list is reported as a
            // difference instead of being indexed out of range.
            if (stored.size() != 4 || !near(stored[axis].toDouble(), active[size_t(axis)]))
                out << QStringLiteral("stored offset %1").arg(axis);
            if (!near(inForce[size_t(axis)], active[size_t(axis)]))
                out << QStringLiteral("bounds check offset %1").arg(axis);
            // The work Z is where the tool's tip is.
            const double work = bd.position[size_t(axis)] - active[size_t(axis)] - (axis == 2 ? bd.tool : 0.0);
            // After Z is set to 15 at machine Z -20, the offset is -35 and, with no tool offset,
            // the read-out must show -20 + 35 = 15. The fourth axis is left out here but compared
            // in the stored copy, the bounds check and the table.
            if (axis < 3 && !near(shown(status->workReadout(axis)->text()), work))
                out << QStringLiteral("work read-out %1: %2").arg(axis).arg(status->workReadout(axis)->text());
            // All nine systems are compared, not just the active one. The axes start at table
            // column 2, so X of the second system is cell (1, 2).
            for (int row = 0; row < 9; ++row)
                if (!near(shown(table->cellText(row, axis + 2)), bd.offsets[size_t(row)][size_t(axis)]))
                    out << QStringLiteral("offsets tab %1/%2: %3").arg(row).arg(axis).arg(table->cellText(row, axis + 2));
        }
        if (!near(b.state()->get_value(QStringLiteral("tool_offset")).toDouble(), bd.tool))
            out << QStringLiteral("stored tool offset");
        if (!near(run->plot->toolOffsetInForce(), bd.tool))
            out << QStringLiteral("bounds check tool offset");
        if (!near(shown(tools->toolOffsetReadout->text()), bd.tool))
            out << QStringLiteral("tool offset read-out");
        if (!near(b.state()->get_value(QStringLiteral("spindle_offset")).toDouble(), bd.spindle))
            out << QStringLiteral("stored spindle offset");
        if (!near(shown(tools->spindleOffsetReadout->text()), bd.spindle))
            out << QStringLiteral("spindle offset read-out");
        return out;
    }

    // Waits until the run that `start` began has ended with the board left free.
    bool procedureEnds(const std::function<bool()> &over)
    {
        // A ready board and a free gate can also be seen before a run gets going; requiring a
        // sysModeExit among the commands shows that it went through to its end.
        return b.waitUntil([&] {
            return over() && b.commands({"requestMpos"}).contains(QStringLiteral("sysModeExit")) &&
                   b.state()->mach_isready() && b.ctl()->gate->free();
        });
    }

    // Declared first and so removed last, after the bench and the panels that were given this
    // folder as their file root.
    QTemporaryDir root;
    SimBench b;
    // The panels are declared after the bench and so destroyed before it; probing and run hold a
    // pointer to its clock.
    std::unique_ptr<StatusWidget> status;
    std::unique_ptr<OffsetWidget> table;
    std::unique_ptr<ToolWidget> tools;
    std::unique_ptr<ProbingWidget> probing;
    std::unique_ptr<RunPage> run;
};

struct Row {
    // Shown by SCOPED_TRACE, so a failure names the command that caused it.
    const char *name;
    std::function<void(Coordinates &)> act;
    // What the row must have made of the board (beyond the program agreeing with it).
    std::function<void(const Board &)> expect;
};

// The rows share one board and run in order, each starting from what the earlier ones left. The
// first system is active until the row that selects another, so later rows expect their result in
// offsets[1]. The last row compares with the dumped position rather than a fixed number, because
// the probing and measuring rows move the machine.
TEST_P(Coordinates, AfterEachCommandTheProgramHasTheBoardsValues)
{
    MachineGate *gate = b.ctl()->gate;
    const Row rows[] = {
        {"zero X", [&](Coordinates &) { status->zeroButton(0)->click(); },
         [](const Board &bd) { EXPECT_NEAR(bd.offsets[0][0], 50, 1e-3); }},
        {"set position Z", [&](Coordinates &) { gate->setAxisPosition(2, 15); },
         [](const Board &bd) { EXPECT_NEAR(bd.offsets[0][2], -35, 1e-3); }},
        {"work offset of the active system", [&](Coordinates &) { gate->setWorkOffset(0, 1, 12.5f); },
         [](const Board &bd) { EXPECT_NEAR(bd.offsets[0][1], 12.5, 1e-3); }},
        {"work offset of another system on the offsets tab",
         [&](Coordinates &) {
             // The answer must be in place before the click, which opens the entry box and returns
             // only once that is closed. The value goes to a system that is not active, so only
             // its table row may change.
             Answers answers({type(QStringLiteral("-200"))});
             table->handle_cell_click(1, 2);
         },
         [](const Board &bd) { EXPECT_NEAR(bd.offsets[1][0], -200, 1e-3); }},
        {"another system selected on the offsets tab",
         [&](Coordinates &) {
             // Column 1 selects the system of its row, unlike the axis columns, which edit an
             // offset; the question that follows is answered with Yes.
             Answers answers({press(QMessageBox::Yes)});
             table->handle_cell_click(1, 1);
         },
         [](const Board &bd) { EXPECT_EQ(bd.wcs, 1); }},
        {"tool offset", [&](Coordinates &) { gate->setToolOffset(-50); },
         [](const Board &bd) { EXPECT_NEAR(bd.tool, -50, 1e-3); }},
        {"spindle offset", [&](Coordinates &) { gate->setSpindleOffset(55); },
         [](const Board &bd) { EXPECT_NEAR(bd.spindle, 55, 1e-3); }},
        {"probe Z on the touch plate",
         [&](Coordinates &) {
             probing->button(ProbeModes::PROBE_Z)->click();
             QPointer<ProbingController> probe = probing->probeController();
             ASSERT_TRUE(probe);
             // The start signal below is meant for a controller that waits for the user. The wait
             // also ends if the controller is gone, so a run that broke off does not sit out the
             // full time.
             ASSERT_TRUE(b.waitUntil([&] { return !probe || probe->state() == ProbingState::USER_WAIT; }));
             emit b.bus()->probe_start();
             ASSERT_TRUE(procedureEnds([&] { return probing->probeController() == nullptr; }));
         },
         [](const Board &bd) { EXPECT_NEAR(bd.offsets[1][2], -75, 1e-3); }},
        {"spindle reference on the tool setter",
         [&](Coordinates &) {
             // Two boxes are answered in turn, first Yes, then OK. The spindle offset was set to
             // 55 by hand earlier, so the expected 50 can only come from the measurement.
             Answers answers({press(QMessageBox::Yes), ok()});
             tools->spindleMeasureButton->click();
             // No controller object is watched here, so the exit command, the ready board and the
             // free gate alone decide when the run is over.
             ASSERT_TRUE(procedureEnds([] { return true; }));
         },
         [](const Board &bd) { EXPECT_NEAR(bd.spindle, 50, 1e-3); }},
        // The same setter height with a tool as without: a tool of no length.
        {"tool length on the tool setter",
         [&](Coordinates &) {
             // The tool offset still holds the -50 set earlier, so the expected 0 shows that the
             // measurement replaced it.
             Answers answers({ok()});
             tools->toolMeasureButton->click();
             ASSERT_TRUE(procedureEnds([] { return true; }));
         },
         [](const Board &bd) { EXPECT_NEAR(bd.tool, 0, 1e-3); }},
        {"spindle reference reset",
         [&](Coordinates &) {
             // Takes the spindle offset from the measured 50 back to 0.
             Answers answers({press(QMessageBox::Yes)});
             tools->spindleResetButton->click();
         },
         [](const Board &bd) { EXPECT_NEAR(bd.spindle, 0, 1e-3); }},
        {"zero Z in the other system", [&](Coordinates &) { status->zeroButton(2)->click(); },
         [](const Board &bd) { EXPECT_NEAR(bd.offsets[1][2], bd.position[2], 1e-3); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        b.mark();
        row.act(*this);
        // An ASSERT inside a row's lambda leaves only that lambda. Stopping here keeps later rows
        // from running on a board in an unknown state.
        if (HasFatalFailure())
            return;
        const Board bd = board();
        // Checked apart from the comparison below, which would also pass if the command never
        // reached the board and both sides kept their old values.
        row.expect(bd);
        // Lives outside the polling lambda so that, on a timeout, the message lists what still
        // differed at the last look.
        QStringList diff;
        // The dump stays fixed while the program is polled, since its read-outs catch up only as
        // the board's answers arrive.
        EXPECT_TRUE(b.waitUntil([&] {
            diff = differences(bd);
            return diff.isEmpty();
        })) << diff.join(QStringLiteral(", ")).toStdString();
    }
}

// The generator puts the report mode into the test's name, so a failure tells which kind of board
// it happened with.
INSTANTIATE_TEST_SUITE_P(Boards, Coordinates, ::testing::Values("quiet", "changes"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
