// The tool-diameter picker: what each choice stores, which buttons light up, the typed
// value and its units.
#include "ui/shell/ShellTestSupport.h"
#include "core/ControllerModel.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/procedures/ToolSelector.h"

#include <QLabel>
#include <QPushButton>
#include <QGridLayout>
#include <QTabWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// Drives the diameter picker through its buttons and reads the result back from the controller's
// "tool_diameter", which is held in millimetres whatever the tab or the machine units. make()
// swaps the number and error dialogs for lambdas: a test sets answer before a click, then looks at
// asked and errors. The controller is shared between tests, so the diameter is reset before each
// one and the screen orientation after each one.
class ToolSelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctl = &sharedController();
        ctl->state->set_value(QStringLiteral("tool_diameter"), 0.0);
    }
    // The orientation is a static member and outlives the picker, so LandscapeGrid's setting would
    // otherwise reach later tests.
    void TearDown() override { ControllerModel::screen_orientation = ScreenOrientation::PORTRAIT; }

    std::unique_ptr<ToolSelector> make()
    {
        auto picker = std::make_unique<ToolSelector>(nullptr, ctl);
        // Reads answer at the moment of the call, so a test can change the reply between clicks on
        // the same picker. The lambdas capture the fixture, which outlives the picker made in the
        // test body.
        picker->ask_number = [this](QWidget *, const QString &title, const QString &message) {
            asked << title + ": " + message;
            return answer;
        };
        picker->show_error = [this](QWidget *, const QString &title, const QString &text) {
            errors << title + ": " + text;
        };
        return picker;
    }
    static QPushButton *button(ToolSelector &p, int tab, const QString &label)
    {
        // The label must match exactly, inch mark included. No match gives null, and the tests use
        // the result directly, so ask for labels that the tab has.
        for (QPushButton *b : p.buttons(tab))
            if (b->text() == label)
                return b;
        return nullptr;
    }
    static QStringList highlighted(ToolSelector &p, int tab)
    {
        // Highlighting is carried by the object name, so a lit button has this name in place of
        // "ToolSelect" or "ToolSelectStandard".
        QStringList out;
        for (QPushButton *b : p.buttons(tab))
            if (b->objectName() == QLatin1String("ToolSelectHighlight"))
                out << b->text();
        return out;
    }
    double stored() const { return ctl->state->get_value(QStringLiteral("tool_diameter")).toDouble(); }

    ControllerModel *ctl = nullptr;
    // The typed number and whether it was accepted: {0, true} is a real zero, {0, false} a
    // cancelled dialog.
    std::pair<double, bool> answer{0, false};
    QStringList asked;
    QStringList errors;
};

TEST_F(ToolSelectorTest, SizeListsAndLooks)
{
    const auto &metric = ToolSelector::metric_tools();
    // Half-millimetre steps from 1 to 8 fill indexes 0 to 14 (1 + 14 x 0.5 = 8); whole millimetres
    // from 9 to 25 add 17 more, 32 in all.
    ASSERT_EQ(metric.size(), 32);
    EXPECT_EQ(metric.first().label, "1mm");
    EXPECT_EQ(metric[1].label, "1.5mm");
    EXPECT_EQ(metric[14].label, "8mm");
    EXPECT_EQ(metric[15].label, "9mm");
    EXPECT_EQ(metric.last().label, "25mm");
    const auto &imperial = ToolSelector::imperial_tools();
    ASSERT_EQ(imperial.size(), 38);
    EXPECT_EQ(imperial[0].label, "1/64\"");
    // In steps of 1/64 index 31 is 32/64, which is labelled in lowest terms as 1/2. Six larger
    // sizes follow, up to 1 inch.
    EXPECT_EQ(imperial[31].label, "1/2\"");
    EXPECT_EQ(imperial.last().label, "1\"");
    EXPECT_EQ(std::count_if(imperial.begin(), imperial.end(), [](const auto &s) { return s.standard; }), 14);

    auto p = make();
    EXPECT_EQ(p->tabs()->currentIndex(), 0);
    EXPECT_EQ(p->tabs()->tabText(0), "Imperial");
    EXPECT_EQ(button(*p, 0, "1/4\"")->objectName(), "ToolSelectStandard");
    EXPECT_EQ(button(*p, 0, "15/64\"")->objectName(), "ToolSelect");
    EXPECT_EQ(button(*p, 1, "6mm")->objectName(), "ToolSelect");
    EXPECT_EQ(button(*p, 0, "1\"")->size(), QSize(120, 80));
    // Portrait: ten rows of four, the last holding 7/8 and 1.
    auto *grid = qobject_cast<QGridLayout *>(p->buttons(0).first()->parentWidget()->layout());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->rowCount(), 10);
    EXPECT_EQ(grid->columnCount(), 4);
    // 38 buttons in rows of four fill nine rows with 36, so the last button, index 37, lands in
    // row 9, column 1.
    EXPECT_EQ(grid->itemAtPosition(9, 1)->widget()->property("text").toString(), "1\"");
    EXPECT_EQ(grid->itemAtPosition(9, 2), nullptr);
    EXPECT_TRUE(highlighted(*p, 0).isEmpty());
    EXPECT_EQ(p->diameterLabel()->text(), "0.0 mm");
}

TEST_F(ToolSelectorTest, QuarterInchAndSixMillimetres)
{
    auto p = make();
    button(*p, 0, "1/4\"")->click();
    // 0.25 x 25.4 = 6.35.
    EXPECT_DOUBLE_EQ(stored(), 6.35);
    EXPECT_EQ(highlighted(*p, 0), QStringList{"1/4\""});
    p->tabs()->setCurrentIndex(1);
    // The nearest metric size, 6.5 mm, is 0.15 mm away, too far to count as a match.
    EXPECT_TRUE(highlighted(*p, 1).isEmpty());

    button(*p, 1, "6mm")->click();
    EXPECT_DOUBLE_EQ(stored(), 6.0);
    EXPECT_EQ(highlighted(*p, 1), QStringList{"6mm"});
    p->tabs()->setCurrentIndex(0);
    // A near match does light up: 15/64 inch is 5.953 mm, about 0.047 mm from the stored 6.0.
    EXPECT_EQ(highlighted(*p, 0), QStringList{"15/64\""});
    EXPECT_EQ(p->diameterLabel()->text(), "6.0 mm");

    // Imperial machine units: the label reads inches whatever tab is shown.
    ctl->state->units = QStringLiteral("imperial");
    button(*p, 0, "1/4\"")->click();
    EXPECT_EQ(p->diameterLabel()->text(), "0.25 in");
}

TEST_F(ToolSelectorTest, TypedDiameter)
{
    // Set before make(), because the picker takes its starting value when it is built. 3.175 mm is
    // 1/8 inch.
    ctl->state->set_value(QStringLiteral("tool_diameter"), 3.175);
    auto p = make();
    // Built with the stored value, written back unchanged.
    EXPECT_DOUBLE_EQ(stored(), 3.175);
    EXPECT_EQ(highlighted(*p, 0), QStringList{"1/8\""});

    // Accepted but negative: the error is shown and the stored value stays.
    answer = {-1, true};
    p->manualButton()->click();
    EXPECT_EQ(errors, QStringList{"Tool Error: Invalid tool diameter.\nDiameter must be positive."});
    EXPECT_DOUBLE_EQ(stored(), 3.175);

    answer = {0, false}; // cancelled or unreadable
    p->manualButton()->click();
    EXPECT_DOUBLE_EQ(stored(), 3.175);

    // Metric machine, Imperial tab at construction: asked in mm until the tabs change.
    answer = {4, true};
    p->manualButton()->click();
    EXPECT_DOUBLE_EQ(stored(), 4.0);
    // The Imperial tab is already current, so selecting it alone would change nothing. Going to
    // Metric and back is what switches the question to inches, and 0.5 is then stored as 12.7.
    p->tabs()->setCurrentIndex(1);
    p->tabs()->setCurrentIndex(0);
    answer = {0.5, true};
    p->manualButton()->click();
    EXPECT_DOUBLE_EQ(stored(), 12.7);
    // Zero is a valid entry when the dialog was accepted, unlike the cancelled zero above, and it
    // clears the diameter.
    answer = {0, true};
    p->manualButton()->click();
    EXPECT_DOUBLE_EQ(stored(), 0.0);
    EXPECT_EQ(asked, (QStringList{"Tool Info: Enter tool diameter in mm:", "Tool Info: Enter tool diameter in mm:",
                                  "Tool Info: Enter tool diameter in mm:",
                                  "Tool Info: Enter tool diameter in inches:",
                                  "Tool Info: Enter tool diameter in inches:"}));
    // Still just the error for -1: neither the cancelled dialog nor the zero added one.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(ToolSelectorTest, ATypedDiameterNoToolCanHaveIsRefused)
{
    // No tool is wider than the machine moves: here X travels 300 mm, Y 120 mm.
    ctl->settings->set_parameter(MachSettings::axis_min_travel, QList<double>{0, -20, -100, -720});
    // The limit is the smaller of the X and Y travels, 120 mm here. Z travels 100 mm and does not
    // count, or the accepted 120 below would be refused.
    ctl->settings->set_parameter(MachSettings::axis_max_travel, QList<double>{300, 100, 0, 720});
    ctl->state->set_value(QStringLiteral("tool_diameter"), 6.0);
    auto p = make();
    p->tabs()->setCurrentIndex(1); // asked in mm
    // The limit itself is allowed and 120.5 is not. NaN needs its own row because it compares
    // false with everything, so a plain "greater than the limit" test would let it through.
    const struct {
        double typed;
        bool stored;
    } rows[] = {{1e308, false}, {std::numeric_limits<double>::infinity(), false},
                {std::numeric_limits<double>::quiet_NaN(), false}, {120.5, false}, {120, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        errors.clear();
        // Each row starts from 6.0 again, so a refused value shows as 6.0 whatever the row before
        // stored.
        ctl->state->set_value(QStringLiteral("tool_diameter"), 6.0);
        answer = {row.typed, true};
        p->manualButton()->click();
        EXPECT_DOUBLE_EQ(stored(), row.stored ? row.typed : 6.0);
        EXPECT_EQ(errors, row.stored ? QStringList{}
                                     : QStringList{"Tool Error: Invalid tool diameter.\nDiameter must be at most 120.0 mm."});
    }
    // The settings belong to the shared controller, so the travels are set again for later tests.
    // The loop uses EXPECT, not ASSERT, so a failing row does not skip this.
    ctl->settings->set_parameter(MachSettings::axis_min_travel, QList<double>{0, 0, 0, -720});
    ctl->settings->set_parameter(MachSettings::axis_max_travel, QList<double>{100, 100, -100, 720});
}

TEST_F(ToolSelectorTest, LandscapeGrid)
{
    // Chosen before make(), so the picker is built for landscape.
    ControllerModel::screen_orientation = ScreenOrientation::LANDSCAPE;
    auto p = make();
    EXPECT_EQ(button(*p, 1, "1mm")->size(), QSize(100, 60));
    auto *grid = qobject_cast<QGridLayout *>(p->buttons(0).first()->parentWidget()->layout());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->columnCount(), 8);
    // 38 buttons in rows of eight: four full rows hold 32 and the fifth holds the other six.
    EXPECT_EQ(grid->rowCount(), 5);
}

} // namespace
