// The file information panel: progress, read-outs, spindle prompts and the marquee label.
#include "procedures/ProcedureBench.h"
#include "support/BoardSimFixture.h"
#include "ui/job/ElidedLabel.h"
#include "ui/job/FileInfoWidget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QProgressBar>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using boardsim::waitUntil;

// Each test drives the panel as the program would, by emitting the bus's signals or calling the
// panel's slots, and then reads its labels, its progress bar and the file_progress signal on the
// same bus. Message boxes land in a list instead of on the screen.
class FileInfoTest : public ::testing::Test {
protected:
    FileInfoTest() : panel(nullptr, bench.ctl())
    {
        // Title and text are joined by "|", so one string comparison covers both, and a prompt
        // cannot stop the test in a modal box.
        panel.show_message = [this](const QString &title, const QString &text) { boxes << title + "|" + text; };
    }
    // Must stay above the panel: members are built in this order, and the panel's constructor
    // takes bench.ctl().
    ProcedureBench bench;
    FileInfoWidget panel;
    QStringList boxes;
};

// The first argument of each recorded signal as a number, in the order of emission.
QList<double> fractions(const QSignalSpy &spy)
{
    QList<double> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toDouble();
    return out;
}

TEST_F(FileInfoTest, StartsWithItsHintForEachOrientation)
{
    EXPECT_EQ(panel.filenameLabel->text(), QStringLiteral("Select FILES from the toolbar to get started"));
    // The third argument false selects the landscape wording, "sidebar"; the fixture's panel
    // leaves it out and gets "toolbar".
    FileInfoWidget landscape(nullptr, bench.ctl(), false);
    EXPECT_EQ(landscape.filenameLabel->text(), QStringLiteral("Select FILES from the sidebar to get started"));
    EXPECT_EQ(panel.progressBar->maximum(), 100);
    EXPECT_EQ(panel.progressBar->objectName(), QStringLiteral("StreamingProgress"));
    EXPECT_TRUE(panel.currentLineLabel->text().isEmpty());
}

TEST_F(FileInfoTest, ExecutedAndSentLines)
{
    QSignalSpy progress(bench.bus(), &HardwareEvents::file_progress);
    emit bench.bus()->file_total_lines(300);
    emit bench.bus()->current_line(100);
    emit bench.bus()->current_line(100); // the same line again changes nothing
    emit bench.bus()->current_line(225);
    // 100 / 300 comes out as exactly 0.33, so the fraction is rounded to two decimals before it is
    // emitted; 225 / 300 is 0.75. Three line reports give two entries, because the repeated 100
    // emits nothing.
    EXPECT_EQ(fractions(progress), (QList<double>{0.33, 0.75}));
    // The bar counts lines, not percent. QProgressBar ignores a value beyond its maximum, so 225
    // can only show once the total has raised the initial maximum of 100.
    EXPECT_EQ(panel.progressBar->value(), 225);
    EXPECT_EQ(panel.currentLineLabel->text(), QStringLiteral("225 / 300"));
    panel.gcode_sent(240);
    EXPECT_EQ(panel.linesSentLabel->text(), QStringLiteral("240 / 300"));

    // A file of no lines: no division, the progress reads 0.
    progress.clear();
    emit bench.bus()->file_total_lines(0);
    panel.gcode_executed(1);
    EXPECT_EQ(fractions(progress), (QList<double>{0.0}));
    EXPECT_EQ(panel.currentLineLabel->text(), QStringLiteral("1 / 0"));
}

// A stopped job keeps its word while the board's late reports move the line on (it stops
// a few lines past the abort), until a job sends lines again or a line is picked.
TEST_F(FileInfoTest, AStoppedJobKeepsItsWordThroughLateLineReports)
{
    emit bench.bus()->file_total_lines(300);
    emit bench.bus()->current_line(100);
    panel.gcode_stopped(100);
    EXPECT_EQ(panel.currentLineLabel->text(), QStringLiteral("Stopped at 100 / 300"));
    emit bench.bus()->current_line(112);
    EXPECT_EQ(panel.currentLineLabel->text(), QStringLiteral("Stopped at 112 / 300"));
    panel.gcode_sent(0); // the board idle again
    emit bench.bus()->current_line(113);
    EXPECT_EQ(panel.currentLineLabel->text(), QStringLiteral("Stopped at 113 / 300"));
    // A count above zero is what ends the stopped state; the 0 sent before it did not.
    panel.gcode_sent(1); // a new job runs
    emit bench.bus()->current_line(1);
    EXPECT_EQ(panel.currentLineLabel->text(), QStringLiteral("1 / 300"));
    panel.gcode_stopped(5);
    panel.clear_stopped(); // the operator picks a line
    panel.gcode_executed(40);
    EXPECT_EQ(panel.currentLineLabel->text(), QStringLiteral("40 / 300"));
}

TEST_F(FileInfoTest, AbortResetsTheStatsASecondLater)
{
    emit bench.bus()->file_total_lines(50);
    panel.gcode_executed(20);
    panel.gcode_sent(30);
    QSignalSpy progress(bench.bus(), &HardwareEvents::file_progress);
    emit bench.bus()->abort();
    // The numbers outlive the abort for a moment; waitUntil then pumps events until the delayed
    // reset runs. The reset clears the counts but keeps the total, hence "0 / 50" below.
    EXPECT_EQ(panel.progressBar->value(), 20);
    ASSERT_TRUE(waitUntil([&] { return panel.progressBar->value() == 0; }));
    EXPECT_EQ(fractions(progress), (QList<double>{0.0}));
    EXPECT_EQ(panel.linesSentLabel->text(), QStringLiteral("0 / 50"));
}

TEST_F(FileInfoTest, FeedReadouts)
{
    struct Case {
        const char *units;
        DoublePair speeds;
        const char *text;
    };
    // Speeds arrive in mm/min, are converted, rounded to a whole number and printed with one
    // decimal. Halves go to the even neighbour: 2.5 reads 2.0 and 3.5 reads 4.0. In inches, 1000 /
    // 25.4 = 39.37 reads 39.0.
    const Case cases[] = {
        {"metric", {1500, 3000}, "1500.0 / 3000.0 [mm/min]"},
        {"metric", {2.5, 3.5}, "2.0 / 4.0 [mm/min]"},
        {"imperial", {254, 2540}, "10.0 / 100.0 [in/min]"},
        {"imperial", {1000, 0}, "39.0 / 0.0 [in/min]"},
    };
    for (const Case &c : cases) {
        bench.state()->units = QString::fromLatin1(c.units);
        emit bench.bus()->current_speeds(c.speeds);
        EXPECT_EQ(panel.speedReadout->text(), QString::fromLatin1(c.text));
    }
}

TEST_F(FileInfoTest, FileReadouts)
{
    emit bench.bus()->file_name(QStringLiteral("part.nc"));
    emit bench.bus()->file_info(QStringLiteral("12 lines [1.0 kB]"));
    EXPECT_EQ(panel.filenameLabel->text(), QStringLiteral("part.nc"));
    EXPECT_EQ(panel.fileInfoLabel->text(), QStringLiteral("12 lines [1.0 kB]"));
}

TEST_F(FileInfoTest, SpindlePromptsOncePerSpindleState)
{
    // Seven reports give three boxes. The three ON reports, with IDLE before the last, give two;
    // the two OFF reports, with only CYCLE between them, share one.
    for (MachState s : {MachState::SPINDLE_USER_ON, MachState::SPINDLE_USER_ON, MachState::IDLE,
                        MachState::SPINDLE_USER_ON, MachState::SPINDLE_USER_OFF, MachState::CYCLE,
                        MachState::SPINDLE_USER_OFF})
        emit bench.bus()->mach_state(s);
    EXPECT_EQ(boxes, (QStringList{"Spindle Change|Turn On Spindle\nSelect OK to Continue",
                                  "Spindle Change|Turn On Spindle\nSelect OK to Continue",
                                  "Spindle Change|Turn Off Spindle\nSelect OK to Continue"}));
    // One cmd112 frame goes to the board for each box, so a report without a prompt sends nothing.
    EXPECT_EQ(bench.frames().count("cmd112 "), 3);
}

TEST(ElidedLabel, ScrollsOnlyWhileWiderThanItself)
{
    ElidedLabel label;
    label.setMaxFontSize(20);
    label.resize(200, 30);
    label.show();
    label.setText(QStringLiteral("short.nc"));
    EXPECT_FALSE(label.isScrolling());
    // A zero width hint keeps a long file name from widening the layout around the label.
    EXPECT_EQ(label.sizeHint().width(), 0);
    EXPECT_EQ(label.minimumSizeHint().width(), 0);

    // The font is fitted down to 1 point at least; a name this long is still wider.
    label.setText(QString(400, QLatin1Char('W')));
    ASSERT_TRUE(label.isScrolling());
    ASSERT_TRUE(waitUntil([&] { return label.scrollPosition() >= 3; }, 60000));
    // Paints at once with the text already moved, so drawing in mid-scroll is exercised too.
    label.repaint();
    // A new text starts again from the left.
    label.setText(QString(401, QLatin1Char('W')));
    EXPECT_EQ(label.scrollPosition(), 0);

    // A text exactly as wide as the label stays still.
    label.setMaxFontSize(10);
    label.resize(1000, 30);
    label.setText(QStringLiteral("exactly.nc"));
    // The font is taken while the label has ample room, and the label is then shrunk to that
    // text's width. If the shrinking refitted the font, the width would belong to another font, so
    // the ASSERT below checks this first.
    const QFont font = label.font();
    label.resize(QFontMetrics(font).horizontalAdvance(label.text()), 30);
    ASSERT_EQ(label.font(), font);
    EXPECT_EQ(QFontMetrics(label.font()).horizontalAdvance(label.text()), label.width());
    EXPECT_FALSE(label.isScrolling());
    label.setText(QString());
    EXPECT_FALSE(label.isScrolling());
}

} // namespace
