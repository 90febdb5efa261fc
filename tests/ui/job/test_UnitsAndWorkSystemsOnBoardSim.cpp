// What the board runs is what the run page checked and drew, from a program file through the
// analyser to qmx-board-sim: the board reads the program in the units it was analysed in,
// whatever units the panel left it in; the travel check and the 3D view place every move at
// the offsets of the work system it runs in; and a start the streamer sends nothing of is
// told and holds nothing.
#include "RunSimRig.h"

#include "core/gcode/GcodeDump.h"
#include "core/state/MachineGate.h"
#include "ui/job/Plot3D.h"

#include <cmath>

using namespace runtest;

namespace {

const QString kComplete = QStringLiteral("Info|Program Complete.");

// The units the board read program line `position` (1-based, in the order it took them) in:
// the last units it was put in before it took that line, or by that line itself.
std::optional<int> unitsAtAccepted(const QList<QJsonObject> &events, qint64 position)
{
    std::optional<int> units;
    for (const QJsonObject &e : events) {
        if (e.value(QStringLiteral("event")).toString() != QLatin1String("units"))
            continue;
        if (e.value(QStringLiteral("accepted")).toInteger() <= position)
            units = e.value(QStringLiteral("units")).toInt();
    }
    return units;
}

struct UnitsRow {
    const char *name;
    bool panelInches;
    const char *program;
    int firstMoveLine;
    int boardUnits; // 0 millimetres, 1 inches
};

const UnitsRow kUnitsRows[] = {
    {"metric program without units word, panel in inches", true, "G17\nG1 X10 Y10 Z-5 F200\nG1 X20\nG1 Y20\nM30\n", 2, 0},
    {"inch program, panel in millimetres", false, "G20\nG1 X1 Y1 Z-0.2 F20\nG1 X2\nM30\n", 2, 1},
    {"inch word on the first move, panel in millimetres", false, "G17\nG20 G1 X1 Y1 Z-0.2 F20\nG1 X2\nM30\n", 2, 1},
};

class ProgramUnits : public RunSimRig, public ::testing::WithParamInterface<UnitsRow> {
protected:
    int moves() const override { return 3; }
};

TEST_P(ProgramUnits, TheBoardReadsTheProgramInTheUnitsItWasAnalysedIn)
{
    const UnitsRow &row = GetParam();
    ASSERT_TRUE(writeFile(program, row.program));
    // The status bar's MM/IN switch, as the operator sets it.
    const QString panelUnits = row.panelInches ? QStringLiteral("imperial") : QStringLiteral("metric");
    if (bench.state()->units != panelUnits)
        bench.state()->toggle_units();
    ASSERT_TRUE(waitFor([&] { return bench.state()->units == panelUnits; }));

    modaltest::Answers answers;
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(kComplete); })) << answers.seen.join(';').toStdString();
    EXPECT_EQ(answers.seen, QStringList{kComplete});

    const QByteArrayList lines = acceptedLines();
    qint64 firstMove = -1;
    for (qsizetype i = 0; i < lines.size() && firstMove < 0; ++i)
        if (sourceLine(lines[i]) == row.firstMoveLine)
            firstMove = i + 1;
    ASSERT_GT(firstMove, 0) << lines.join(' ').toStdString();
    EXPECT_EQ(unitsAtAccepted(simEvents(), firstMove), row.boardUnits) << lines.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramUnits, ::testing::ValuesIn(kUnitsRows),
                         [](const auto &info) { return std::to_string(info.index); });

class ProgramUnitsAfterPause : public RunSimRig {
protected:
    int moves() const override { return 3; }
};

TEST_F(ProgramUnitsAfterPause, ABoardThatLeftTheUnitsIsPutBackBeforeItGoesOn)
{
    QByteArray text = "G21 G90\nG1 X1 Y1 Z-1 F600\nM0 (check the part)\n";
    for (int i = 0; i < 200; ++i)
        text += "G1 X" + QByteArray::number(1 + i % 50) + "\n";
    text += "M30\n";
    ASSERT_TRUE(writeFile(program, text));
    modaltest::Answers answers;
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    ASSERT_TRUE(waitWhileRunning([&] { return panel->m0_paused && enabledLook(panel->stream_start_button); }));
    // Something else sets the board's units while the program stands at its M0.
    ASSERT_TRUE(bench.sim.control("units 1"));
    ASSERT_TRUE(waitFor([&] { return bench.state()->units == QLatin1String("imperial"); }));
    const qsizetype from = simEvents().size();

    panel->stream_start_button->click();
    ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(kComplete); })) << answers.seen.join(';').toStdString();
    // Back in millimetres before the cycle that runs the rest.
    const QList<QJsonObject> after = simEvents().mid(from);
    qsizetype unitsAt = -1, startAt = -1;
    for (qsizetype i = 0; i < after.size(); ++i) {
        const QString name = after[i].value(QStringLiteral("event")).toString();
        if (unitsAt < 0 && name == QLatin1String("units") && after[i].value(QStringLiteral("units")).toInt() == 0)
            unitsAt = i;
        if (startAt < 0 && name == QLatin1String("cycle_start"))
            startAt = i;
    }
    ASSERT_GE(unitsAt, 0);
    ASSERT_GE(startAt, 0);
    EXPECT_LT(unitsAt, startAt);
    EXPECT_EQ(bench.state()->units, QStringLiteral("metric"));
}

// Work systems: travel X 0..400, Y 0..400, Z 0..-100.
struct SystemsRow {
    const char *name;
    const char *program;
    double g54x, g55x, g56x;
    bool fits;
    const char *refusal; // the check's text and amount when it does not fit
    double drawnMinX, drawnMaxX; // machine X of the drawn toolpath
};

// G55 selected on lines 8 and 11, cutting X -44.1..+44.1 in it.
const char *kInG55 = "G21 G90 G17\n(work in G55)\nF300\nM5\n(fixture)\n(clamps)\n(now the system)\nG55\n"
                     "G0 X0 Y0 Z5\nG1 Z-1\nG55 G1 X-44.1\nG1 X44.1\nG0 Z5\nM30\n";
// Between G54 and G56.
const char *kSwitching = "G21 G90 G17\nG54 G0 X0 Y0 Z5\nG1 Z-1 F300\nG1 X20\nG56 G0 Z5\nG0 X-30 Y0\nG1 Z-1\n"
                         "G1 X30\nG54 G0 Z5\nG0 X10\nM30\n";

const SystemsRow kSystemsRows[] = {
    {"G55 past the travel while G54 fits", kInG55, 150, 380, 0, false, "Exceeded X maximum travel by 24.1", 150, 424.1},
    {"G54 off the machine while G55 fits", kInG55, 450, 150, 0, true, "", 105.9, 450},
    {"G56 past the travel between G54 moves", kSwitching, 150, 0, 380, false, "Exceeded X maximum travel by 10", 150, 410},
    {"G54 and G56 both fit", kSwitching, 150, 0, 200, true, "", 150, 230},
};

class ProgramWorkSystems : public RunSimRig, public ::testing::WithParamInterface<SystemsRow> {
protected:
    int moves() const override { return 3; }
};

TEST_P(ProgramWorkSystems, EachMoveIsCheckedAndDrawnInItsOwnSystem)
{
    const SystemsRow &row = GetParam();
    ASSERT_TRUE(writeFile(program, row.program));
    Plot3D *view = runPage->plot;
    const double xs[3] = {row.g54x, row.g55x, row.g56x};
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(bench.ctl()->gate->sendMdi(QStringLiteral(">G10 L2 P%1 X%2 Y150 Z-50").arg(p + 1).arg(xs[p])));
    // The view has the offsets the board reports back: G54 in force, and every system's.
    ASSERT_TRUE(waitFor([&] {
        for (int p = 0; p < 3; ++p) {
            const auto known = view->workOffsetsOf(p);
            if (!known || std::abs((*known)[0] - xs[p]) > 1e-3)
                return false;
        }
        return std::abs(view->wcsOffsetsInForce()[0] - row.g54x) < 1e-3;
    }));

    modaltest::Answers answers;
    openFromFilePage();
    // The toolpath is drawn at each block's own system.
    const ToolpathPoints drawn = view->toolpath();
    const double inForce = view->wcsOffsetsInForce()[0];
    EXPECT_NEAR(drawn.min.x() + inForce, row.drawnMinX, 1e-3);
    EXPECT_NEAR(drawn.max.x() + inForce, row.drawnMaxX, 1e-3);

    const int starts = eventCount("cycle_start");
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    if (row.fits) {
        ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(kComplete); }))
            << answers.seen.join(';').toStdString();
        EXPECT_EQ(answers.seen, QStringList{kComplete});
        return;
    }
    ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }));
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_TRUE(answers.seen[0].startsWith(QStringLiteral("Out of Bounds|Toolpath warning:\n")));
    // "Exceeded X maximum travel by 24.100 mm"
    const QString shown = answers.seen[0].section(QLatin1Char('\n'), -1);
    const QString want = QString::fromLatin1(row.refusal);
    EXPECT_EQ(shown.section(QStringLiteral(" by "), 0, 0), want.section(QStringLiteral(" by "), 0, 0)) << shown.toStdString();
    EXPECT_NEAR(shown.section(QStringLiteral(" by "), 1).section(QLatin1Char(' '), 0, 0).toDouble(),
                want.section(QStringLiteral(" by "), 1).toDouble(), 1e-3)
        << shown.toStdString();
    // Nothing went to the board, and nothing holds the machine.
    bench.received();
    EXPECT_TRUE(acceptedLines().isEmpty());
    EXPECT_EQ(eventCount("cycle_start"), starts);
    EXPECT_FALSE(bench.state()->job_streaming);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramWorkSystems, ::testing::ValuesIn(kSystemsRows),
                         [](const auto &info) { return std::to_string(info.index); });

class RefusedStart : public RunSimRig {
protected:
    int moves() const override { return 40; }
};

TEST_F(RefusedStart, IsToldAndHoldsNothing)
{
    modaltest::Answers answers;
    openFromFilePage();
    // The analysis the page loaded is replaced behind its back (another analysis of the
    // same tag in the same folder), so the streamer sends nothing of the start.
    const QString other = QDir(tmp.path()).filePath(QStringLiteral("other.nc"));
    ASSERT_TRUE(writeFile(other, "G0 X1\nG0 X2\n"));
    ASSERT_TRUE(runAnalysis(other, {}, QStringLiteral("gcode")).ok);
    // The check has the offsets of the system the program selects.
    ASSERT_TRUE(waitFor([&] { return !runPage->plot->lacksWorkOffsets(); }));

    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }));
    EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Unable to start: the analysis of the program is not valid, "
                                                       "or changed since it was loaded.\nOpen the file again.")});
    // Nothing holds the machine: the home page's commands pass again.
    EXPECT_FALSE(bench.state()->job_streaming);
    EXPECT_EQ(bench.ctl()->gate->holder(), Holder::None);
    EXPECT_TRUE(waitFor([&] { return bench.ctl()->gate->free(); }));
    EXPECT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    bench.received();
    EXPECT_TRUE(acceptedLines().isEmpty());
}

} // namespace
