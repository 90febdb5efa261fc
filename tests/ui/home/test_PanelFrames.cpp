// The exact bytes the panels put on the link for an operator's action.
#include "HomeBench.h"
#include "ui/home/IoWidget.h"
#include "ui/home/MdiWidget.h"
#include "ui/home/OffsetWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"

#include <functional>
#include <gtest/gtest.h>

using namespace hometest;

// Runs each operator action against widgets wired to one shared bench and compares the complete
// list of frames, as hex text, with the expected one. The widgets are built before the bench goes
// to IDLE, so they hear that report. A table supplies the action, the frames, the dialog answers
// and the units, and the frames are drained before the loop and after each case so that none count
// twice.
TEST(PanelFrames, OperatorActionsToBytes)
{
    Bench b;
    b.settings()->set_parameter(MachSettings::wcs_zero_prompt, false);
    StatusWidget status(nullptr, b.ctl());
    MdiWidget mdi(nullptr, b.ctl());
    OffsetWidget offsets(nullptr, b.ctl());
    IoWidget io(nullptr, b.ctl());
    b.machState(MachState::IDLE);
    b.takeFrames();

    auto mdiLine = [&](const char *text) {
        // The closure runs later, from the table loop, when mdiLine's own parameter is gone, so it
        // holds a copy of the pointer; mdi outlives the table and can be held by reference.
        return [&mdi, text] {
            mdi.entryBox->setText(QString::fromLatin1(text));
            mdi.mdi_execute->click();
        };
    };
    struct Case {
        const char *action;
        std::function<void()> run;
        QStringList frames;
        QList<Answers::Action> answers = {};
        const char *units = "metric";
    };
    // The active system's offsets, then all nine.
    static const char *const kAskOffsets[] = {"01 05 00 b2 ff", "01 05 00 17 ff"};
    const QList<Case> cases = {
        // Each change of coordinates is followed by asking the board for its offsets back.
        {"ZERO ALL", [&] { status.zeroAllButton()->click(); },
         {"01 06 00 11 00 ff", kAskOffsets[0], kAskOffsets[1], "01 06 00 11 01 ff", kAskOffsets[0], kAskOffsets[1],
          "01 06 00 11 02 ff", kAskOffsets[0], kAskOffsets[1], "01 06 00 11 03 ff", kAskOffsets[0], kAskOffsets[1]}},
        {"set X to 1 inch", [&] { status.setButton(0)->click(); },
         {"01 0a 00 13 00 33 33 cb 41 ff", kAskOffsets[0], kAskOffsets[1]}, {type("1")}, "imperial"},
        {"MDI g0 x10 y10", mdiLine("g0 x10 y10"), {"01 0e 00 40 3e 47 30 58 31 30 59 31 30 ff"}},
        {"MDI G1 X5 (fast) F100", mdiLine("G1 X5 (fast) F100"),
         {"01 14 00 40 3e 47 31 58 35 28 46 41 53 54 29 46 31 30 30 ff"}},
        {"G55 Y offset of 2 inch", [&] { offsets.handle_cell_click(1, 3); },
         {"01 0b 00 18 01 01 33 33 4b 42 ff", kAskOffsets[0], kAskOffsets[1]}, {type("2")}, "imperial"},
        {"output 2 before any report", [&] { io.output_buttons[2]->click(); }, {"01 07 00 30 02 01 ff"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        // Set for each case, or the inches of an imperial row would carry over to the metric row
        // after it.
        b.state()->units = QString::fromLatin1(c.units);
        Answers answers(c.answers);
        c.run();
        QStringList sent;
        for (const QByteArray &frame : b.takeFrames())
            sent << hex(frame);
        // Whole lists are compared, so a missing, extra or reordered frame fails.
        EXPECT_EQ(sent, c.frames);
    }
}
