// A program that selects work systems and sets G92 while it runs, from a file through the
// analyser to qmx-board-sim: while it is paused and once it has ended, the program's picture
// (stored offsets, the work system in force, the offsets tab, the work read-outs, the 3D
// view's offsets for the next bounds check) is what the board has, with a board that
// announces nothing unasked and with one that announces every change.
#include "RunSimRig.h"

#include "ui/home/OffsetWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/job/Plot3D.h"
#include "ui/kit/ResizableLabel.h"

#include <QJsonArray>
#include <cmath>

using namespace runtest;

namespace {

// G55, then G92 on the line of an M0 (the board holds at the very line that changed its
// offsets), more moves, then G56 near the end.
QByteArray offsetsProgram(int moves)
{
    QByteArray text = "G21 G90 G17\nG54\nG1 Z-1 F1500\nG1 X10 Y10\nG55\nG92 X5 Z-2 M0 (work zero here)\n";
    for (int i = 0; i < moves; ++i)
        text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 7) % 90) + "\n";
    text += "G56\nG1 X1 Y1\nM30\n";
    return text;
}

struct Board {
    int wcs = 0;
    std::array<AxisVector, 9> offsets{};
    AxisVector position{};
    double tool = 0;
};

bool near(double a, double b)
{
    return std::abs(a - b) < 1e-3;
}

double shown(const QString &text)
{
    return text.section(QLatin1Char(' '), 0, 0).toDouble();
}

class ProgramOffsetsOnBoardSim : public RunSimRig, public ::testing::WithParamInterface<const char *> {
protected:
    int moves() const override { return 300; }
    QStringList simArgs() const override { return {QStringLiteral("--offset-reports"), QString::fromLatin1(GetParam())}; }

    void SetUp() override
    {
        RunSimRig::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFile(program, offsetsProgram(moves())));
        ASSERT_TRUE(bench.sim.control("pos 50,60,-10,0"));
        bench.ctl()->comm->requestMpos();
        ASSERT_TRUE(waitFor([&] { return bench.state()->mach_pos == AxisVector{50, 60, -10, 0}; }));
        status = std::make_unique<StatusWidget>(nullptr, bench.ctl());
        table = std::make_unique<OffsetWidget>(nullptr, bench.ctl());
    }

    Board board()
    {
        EXPECT_TRUE(bench.received());
        EXPECT_TRUE(bench.sim.control("dump"));
        QJsonObject dump;
        for (const QJsonObject &entry : bench.sim.loggedFrames())
            if (entry.contains(QLatin1String("board")))
                dump = entry.value(QLatin1String("board")).toObject();
        Board out;
        out.wcs = dump.value(QLatin1String("wcs")).toInt();
        const QJsonArray systems = dump.value(QLatin1String("offsets")).toArray();
        for (int i = 0; i < 9; ++i)
            for (int axis = 0; axis < 4; ++axis)
                out.offsets[size_t(i)][size_t(axis)] = systems.at(i).toArray().at(axis).toDouble();
        for (int axis = 0; axis < 4; ++axis)
            out.position[size_t(axis)] = dump.value(QLatin1String("position")).toArray().at(axis).toDouble();
        out.tool = dump.value(QLatin1String("tool_offset")).toDouble();
        return out;
    }

    // Where the program's picture differs from the board's; empty when it is the board's.
    QStringList differences(const Board &bd) const
    {
        QStringList out;
        const AxisVector &active = bd.offsets[size_t(bd.wcs)];
        const QString system = QStringLiteral("G%1").arg(54 + bd.wcs);
        if (bench.state()->get_value(QStringLiteral("last_wcs")).toString() != system)
            out << QStringLiteral("work system %1").arg(bench.state()->get_value(QStringLiteral("last_wcs")).toString());
        const QVariantList stored = bench.state()->get_value(QStringLiteral("wcs_offsets")).toList();
        const AxisVector inForce = runPage->plot->wcsOffsetsInForce();
        for (int axis = 0; axis < 4; ++axis) {
            if (stored.size() != 4 || !near(stored[axis].toDouble(), active[size_t(axis)]))
                out << QStringLiteral("stored offset %1").arg(axis);
            if (!near(inForce[size_t(axis)], active[size_t(axis)]))
                out << QStringLiteral("bounds check offset %1").arg(axis);
            const double work = bd.position[size_t(axis)] - active[size_t(axis)] - (axis == 2 ? bd.tool : 0.0);
            if (axis < 3 && !near(shown(status->workReadout(axis)->text()), work))
                out << QStringLiteral("work read-out %1: %2").arg(axis).arg(status->workReadout(axis)->text());
            for (int row = 0; row < 9; ++row)
                if (!near(shown(table->cellText(row, axis + 2)), bd.offsets[size_t(row)][size_t(axis)]))
                    out << QStringLiteral("offsets tab %1/%2: %3").arg(row).arg(axis).arg(table->cellText(row, axis + 2));
        }
        return out;
    }

    void expectThePictureIsTheBoards(const Board &bd)
    {
        QStringList diff;
        EXPECT_TRUE(waitFor([&] {
            diff = differences(bd);
            return diff.isEmpty();
        })) << diff.join(QStringLiteral(", ")).toStdString();
    }

    std::unique_ptr<StatusWidget> status;
    std::unique_ptr<OffsetWidget> table;
};

TEST_P(ProgramOffsetsOnBoardSim, HeldAtItsM0AndEndedThePictureIsTheBoards)
{
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    Answers answers({ok(), ok()});
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }));
    EXPECT_TRUE(answers.seen.first().startsWith(QStringLiteral("M0 Pause|"))) << answers.seen.first().toStdString();
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::HOLD; }));
    const Board paused = board();
    // The program's G55 and G92 X5 Z-2 with the machine at X 50, Z -10.
    EXPECT_EQ(paused.wcs, 1);
    EXPECT_NEAR(paused.offsets[1][0], 45, 1e-3);
    EXPECT_NEAR(paused.offsets[1][2], -8, 1e-3);
    {
        SCOPED_TRACE("paused");
        expectThePictureIsTheBoards(paused);
    }

    panel->stream_start_button->click(); // resumes
    ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")); }))
        << answers.seen.join(';').toStdString();
    const Board ended = board();
    EXPECT_EQ(ended.wcs, 2);
    SCOPED_TRACE("ended");
    expectThePictureIsTheBoards(ended);
}

INSTANTIATE_TEST_SUITE_P(Boards, ProgramOffsetsOnBoardSim, ::testing::Values("quiet", "changes"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
