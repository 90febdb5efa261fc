// The travel check before a start: one table of the cases.
#include "PlotRig.h"

namespace {

using namespace plottest;

// One row of the table. An absent optional means the matching call is not made at all, which is
// different from passing zeros, while the offsets and the tool length are told in every row.
struct Case {
    const char *name;
    std::optional<QVariantList> travelReport; // settings_max_travel from the board
    // Same axis order and signs as a report: X, Y, Z, A, with Z negative. An empty list stands for
    // nothing stored.
    QVariantList storedTravel;                // axis_max_travel in the settings store
    AxisVector wcs;
    double tool;
    std::optional<QList<double>> volume; // X min, X max, Y min, Y max, Z min, Z max, A min, A max
    // The amount is signed by direction, below zero past the low end and above zero past the high
    // end. Z limits are named from the top, so 1.0 above it is "Z minimum" and 10 under the bottom
    // is "Z maximum" with -10.0.
    BoundsCheck expected;
};

class PlotCheck : public PlotRig {};

TEST_F(PlotCheck, CheckTable)
{
    const QVariantList travel800{800.0, 800.0, -150.0, 360.0};
    // Added to the volume before comparing: in the first row X starts at -120 + 100 = -20, so the
    // amount is -20.0.
    const AxisVector wcs{100, 50, -120, 0};
    // The verdict comes before the rounding: 750.0004 + 50 passes 800 by 0.0004, which fails with
    // an amount of 0.0. Touching a limit still fits: in the "inside the travel" row X spans
    // exactly 0 to 800 and Z exactly -150 to 0.
    const Case table[] = {
        {"X below the minimum", travel800, {}, wcs, 0, QList<double>{-120, 100, 0, 100, -5, 5, 0, 0},
         {false, "Exceeded X minimum travel by", -20.0}},
        {"X above the maximum", travel800, {}, wcs, 0, QList<double>{0, 750, 0, 100, -5, 5, 0, 0},
         {false, "Exceeded X maximum travel by", 50.0}},
        {"Y below the minimum", travel800, {}, wcs, 0, QList<double>{0, 100, -60.5, 100, -5, 5, 0, 0},
         {false, "Exceeded Y minimum travel by", -10.5}},
        {"Y above the maximum", travel800, {}, wcs, 0, QList<double>{0, 100, 0, 750.0004, -5, 5, 0, 0},
         {false, "Exceeded Y maximum travel by", 0.0}},
        {"Y above the maximum, rounded to 3 decimals", travel800, {}, wcs, 0,
         QList<double>{0, 100, 0, 750.12345, -5, 5, 0, 0}, {false, "Exceeded Y maximum travel by", 0.123}},
        {"Z above the top, tool offset counted", travel800, {}, {100, 50, -10, 0}, 5,
         QList<double>{0, 100, 0, 100, -5, 6, 0, 0}, {false, "Exceeded Z minimum travel by", 1.0}},
        {"Z below the bottom", travel800, {}, wcs, 0, QList<double>{0, 100, 0, 100, -40, 0, 0, 0},
         {false, "Exceeded Z maximum travel by", -10.0}},
        {"X is tested before Z", travel800, {}, wcs, 0, QList<double>{-200, 100, 0, 100, -40, 500, 0, 0},
         {false, "Exceeded X minimum travel by", -100.0}},
        {"inside the travel; tool radius and A not tested", travel800, {}, wcs, 0,
         QList<double>{-100, 700, -50, 750, -30, 120, -720, 720}, {true, "", 0}},
        {"no cutting volume", travel800, {}, wcs, 0, std::nullopt, {false, "Undefined cutting volume", 0}},
        // Before the board reported its travel.
        {"no travel reported and none stored", std::nullopt, {}, {0, 0, 0, 0}, 0,
         QList<double>{0, 10, 0, 10, -1, 0, 0, 0}, {false, "Undefined machine travel", 0}},
        {"no travel reported: the stored travel stands in", std::nullopt, {400.0, 400.0, -100.0, 720.0},
         {100, 50, -50, 0}, 0, QList<double>{0, 350, 0, 100, -5, 0, 0, 0},
         {false, "Exceeded X maximum travel by", 50.0}},
        {"no travel reported: stored Z travel counts downward", std::nullopt, {400.0, 400.0, -100.0, 720.0},
         {0, 0, -90, 0}, 0, QList<double>{0, 100, 0, 100, -20, 0, 0, 0},
         {false, "Exceeded Z maximum travel by", -10.0}},
        {"no travel reported: inside the stored travel", std::nullopt, {400.0, 400.0, -100.0, 720.0},
         {100, 50, -50, 0}, 0, QList<double>{0, 300, 0, 300, -40, 0, 0, 0}, {true, "", 0}},
        {"a report replaces the stored travel", QVariantList{1000.0, 1000.0, -200.0, 0.0},
         {400.0, 400.0, -100.0, 720.0}, {100, 50, -50, 0}, 0, QList<double>{0, 350, 0, 100, -5, 0, 0, 0},
         {true, "", 0}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        // Rows without a report follow rows that gave one, so they can pass only if the earlier
        // report is gone by now.
        restart();
        // Written after restart(), so the rows that fall back on the stored travel need it to be
        // picked up from here on.
        storeTravel(c.storedTravel);
        if (c.travelReport)
            view->update_max_travel(*c.travelReport);
        view->update_wcs_offsets(c.wcs);
        view->update_tool_offset(c.tool);
        if (c.volume)
            view->setCuttingArea(*c.volume);
        settle();
        const BoundsCheck got = view->check_out_of_bounds();
        EXPECT_EQ(got.fits, c.expected.fits);
        EXPECT_EQ(got.text, c.expected.text);
        // The amounts are computed doubles, so a few units in the last place are tolerated.
        EXPECT_DOUBLE_EQ(got.amount, c.expected.amount);
    }
}

// A start right after an offset was told is checked at that offset, whether or not the drawing
// thread has taken it up yet.
TEST_F(PlotCheck, OffsetsJustToldCountBeforeTheyAreDrawn)
{
    view->update_max_travel({800.0, 800.0, -150.0, 360.0});
    view->update_wcs_offsets({100, 50, -10, 0});
    view->update_tool_offset(0);
    view->setCuttingArea({0, 100, 0, 100, -5, 6, 0, 0});
    settle();
    // The starting point must fit, or the failures below would prove nothing: the top of the cut
    // is at -10 + 6 + 0 = -4, under the limit of 0.
    ASSERT_TRUE(view->check_out_of_bounds().fits);
    // Nothing is drawn from here on.
    stopThread();
    // Now -10 + 6 + 5 = 1, which is 1.0 above the top. There is no settle() here, as the answer
    // must not depend on the stopped thread.
    view->update_tool_offset(5);
    EXPECT_EQ(view->check_out_of_bounds(), (BoundsCheck{false, QStringLiteral("Exceeded Z minimum travel by"), 1.0}));
    // Taking the tool length back makes the work offset alone responsible for the next failure.
    view->update_tool_offset(0);
    view->update_wcs_offsets({100, 50, -10, 0});
    ASSERT_TRUE(view->check_out_of_bounds().fits);
    // X now reaches 100 + 750 = 850, 50 past the travel of 800.
    view->update_wcs_offsets({750, 50, -10, 0});
    EXPECT_EQ(view->check_out_of_bounds(), (BoundsCheck{false, QStringLiteral("Exceeded X maximum travel by"), 50.0}));
}

TEST_F(PlotCheck, LimitsBeforeAndAfterTheTravelReport)
{
    // The limits field keeps its initial value until a report; the check does not use it.
    EXPECT_EQ(view->mach_limits(), (std::array<double, 6>{0, 1000, 0, 1000, 0, -200}));
    // This default differs from the 1000 x 1000 x 200 of the limits field, so the two must not be
    // taken for one value.
    EXPECT_EQ(view->machineSize(), (std::array<double, 3>{400, 400, 200}));
    // 900 would fit the initial limits but not the default size. The "Undefined machine travel"
    // answer shows that neither stands in for a report.
    view->setCuttingArea({0, 900, 0, 900, -1, 0, 0, 0});
    settle();
    EXPECT_EQ(view->check_out_of_bounds().text, QStringLiteral("Undefined machine travel"));
    // A report with a negative Z gives a positive height.
    view->update_max_travel({600.0, 500.0, -120.0, 0.0});
    settle();
    // Pairs of low and high for X and Y, but Z holds the top first and then the bottom.
    EXPECT_EQ(view->mach_limits(), (std::array<double, 6>{0, 600, 0, 500, 0, -120}));
    EXPECT_EQ(view->machineSize(), (std::array<double, 3>{600, 500, 120}));
    // X is over by 900 - 600 = 300 and Y by 900 - 500 = 400. The first axis tested is the one
    // reported.
    EXPECT_EQ(view->check_out_of_bounds(), (BoundsCheck{false, QStringLiteral("Exceeded X maximum travel by"), 300}));
}

} // namespace
