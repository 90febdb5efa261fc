#pragma once
// The run page's tool-change routing with the real procedures against qmx-board-sim: a
// homed machine with a RapidChange magazine of two changers of four pockets (collet
// sensor on input 3), a tool setter at machine Z -80 and a spindle reference offset of 30,
// so every measured tool gets the offset -50. Tools 1 (changer 1, pocket 2) and 2
// (changer 2, pocket 3) have pockets; tools 3 and 4 are changed by hand.
#include "procedures/AtcMagazine.h"
#include "procedures/SimBench.h"
#include "core/settings/SettingModes.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/job/ToolChangeRouting.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace routing {

// Where the program asks for the change (machine coordinates) and the tool offset in force
// then: every route that completes comes back over this spot, at its Z less the old tool's
// offset plus the new one's.
inline constexpr double kAskedX = 50, kAskedY = 60, kAskedZ = -20, kOldOffset = 4;

struct Case {
    const char *name;
    ToolChangeModes mode;
    int current; // tool in the spindle
    int next;    // tool the program asked for
    // Procedures in the order they ran: "manual change", "manual unload", "atc LOAD",
    // "atc UNLOAD", "atc UNLOAD+LOAD" (a swap).
    QStringList route;
    QStringList boxes;       // "title|text" of the routing's boxes
    // Announced tools: a finished change is announced by the procedure and again by the routing.
    QList<int> toolNums;
    int aborts;
    int finalCurrent;
    int finalNext;
    QStringList offsets;     // setToolOffset frames, in order
    bool exitLast;           // the last command is sysModeExit (and it is sent once)
    double boardToolOffset;  // the board's tool offset afterwards
    QList<std::pair<int, int>> emptyPockets = {};
    QStringList simExtra = {};
    bool atcMoves = false;   // the magazine is used (the longer cases)
    bool toolUnknown = false; // the spindle's tool is booked unknown afterwards
};

const QString kNoNumber = QStringLiteral(
    "Error|Program requested tool change without specifying tool number first.\nProgram will terminate.");

inline const QList<Case> &cases()
{
    using M = ToolChangeModes;
    static const QList<Case> all{
        // mode        current next  route                    boxes    tool_num aborts cur next offsets exit
        {"disabled books the tool", M::disabled, 3, 5, {}, {}, {5}, 0, 5, 5, {}, false, 4},
        {"disabled, same tool again", M::disabled, 5, 5, {}, {}, {5}, 0, 5, 5, {}, false, 4},
        {"disabled without a number", M::disabled, 3, 0, {}, {kNoNumber}, {}, 1, 3, 0, {}, false, 4},
        {"negative number from the board", M::manual, 3, -7, {},
         {"Error|Program requested tool T-7, which is not a valid tool number.\nProgram will terminate."}, {}, 1, 3, -7,
         {}, false, 4},
        {"manual without a number", M::manual, 3, 0, {}, {kNoNumber}, {}, 1, 3, 0, {}, false, 4},
        {"manual, same tool", M::manual, 3, 3, {}, {}, {}, 0, 3, 3, {}, true, 4},
        {"manual change", M::manual, 3, 4, {"manual change"}, {}, {4, 4}, 0, 4, 0, {"setToolOffset -50"}, true, -50},
        {"manual change, setter never triggers", M::manual, 3, 4, {"manual change"},
         {"Error|Measure tool length with tool setter failed.\n\nTool change failed.\n\nCycle will abort."}, {0}, 1, 0,
         0, {"setToolOffset 0"}, false, 0, {}, {"--fault", "no-setter-trigger"}, false, true},
        {"rapid, without a number", M::rapid_change, 1, 0, {}, {kNoNumber}, {}, 1, 1, 0, {}, false, 4},
        {"rapid, same slotted tool", M::rapid_change, 1, 1, {}, {}, {}, 0, 1, 1, {}, true, 4},
        {"rapid, same hand tool", M::rapid_change, 3, 3, {}, {}, {}, 0, 3, 3, {}, true, 4},
        {"rapid, hand tool for an empty spindle", M::rapid_change, 0, 4, {"manual change"}, {}, {4, 4}, 0, 4, 0,
         {"setToolOffset -50"}, true, -50},
        {"rapid, hand tool for a hand tool", M::rapid_change, 3, 4, {"manual change"}, {}, {4, 4}, 0, 4, 0,
         {"setToolOffset -50"}, true, -50},
        {"rapid, slotted tool for an empty spindle", M::rapid_change, 0, 2, {"atc LOAD"}, {}, {2, 2}, 0, 2, 2,
         {"setToolOffset -50"}, true, -50, {}, {}, true},
        {"rapid, slotted tool for a slotted tool", M::rapid_change, 1, 2, {"atc UNLOAD+LOAD"}, {}, {0, 2, 2}, 0, 2, 2,
         {"setToolOffset -50"}, true, -50, {{1, 2}}, {"--atc-spindle-nut"}, true},
        {"rapid, slotted tool for a hand tool", M::rapid_change, 3, 2, {"manual unload", "atc LOAD"}, {}, {0, 2, 2}, 0, 2,
         2, {"setToolOffset 0", "setToolOffset -50"}, true, -50, {}, {}, true},
        {"rapid, hand tool for a slotted tool", M::rapid_change, 1, 4, {"atc UNLOAD", "manual change"}, {}, {0, 4, 4}, 0, 4,
         0, {"setToolOffset -50"}, true, -50, {{1, 2}}, {"--atc-spindle-nut"}, true},
        {"rapid, slotted pocket found empty", M::rapid_change, 0, 2, {"atc LOAD"},
         {"Error|Tool change failed.\nATC Sensor (Load): Failed to load collet\nProgram will terminate."}, {0}, 1, 0, 2,
         {"setToolOffset 0"}, false, 0, {{2, 3}}, {}, true, true},
    };
    return all;
}

// The procedures the routing ran, read from the pages they opened.
inline QStringList routeFromPages(const QStringList &pages)
{
    QStringList route;
    for (const QString &p : pages) {
        if (p == QLatin1String("MANUAL_TOOL_CHANGE"))
            route << QStringLiteral("manual");
        else if (p == QLatin1String("MANUAL_TOOL_CHANGE [MANUAL_CHANGE]") && !route.isEmpty())
            route.last() += QStringLiteral(" change");
        else if (p == QLatin1String("MANUAL_TOOL_CHANGE [MANUAL_UNLOAD]") && !route.isEmpty())
            route.last() += QStringLiteral(" unload");
        else if (p == QLatin1String("EASY_ATC_TOOL_CHANGE [Ready]"))
            route << QStringLiteral("atc");
        else if (p.startsWith(QLatin1String("EASY_ATC_TOOL_CHANGE [(action, ")) && !route.isEmpty())
            route.last() += (route.last().contains(QLatin1Char(' ')) ? QStringLiteral("+") : QStringLiteral(" ")) +
                            p.section(QLatin1String(", "), 1).chopped(2);
    }
    return route;
}

class Rig {
public:
    bool boot(const Case &c)
    {
        const QString asked = QStringLiteral("%1,%2,%3,0").arg(kAskedX).arg(kAskedY).arg(kAskedZ);
        QStringList args{"--homed", "--start-pos", asked, "--setter-z", "-80", "--atc-sensor-input", "3",
                         "--atc-sensor-z", "-42,-46", "--atc-engage-z", "-60", "--atc-state",
                         dir.filePath("magazine.json")};
        for (int changer = 1; changer <= 2; ++changer)
            for (int slot = 1; slot <= 4; ++slot)
                args << "--atc-pocket"
                     << QStringLiteral("%1,%2,%3")
                            .arg(80 + 20 * slot)
                            .arg(10 * changer)
                            .arg(c.emptyPockets.contains({changer, slot}) ? 0 : 1);
        if (!b.start(1, args + c.simExtra))
            return false;
        Settings *settings = b.ctl()->settings;
        for (int n = 1; n <= 2; ++n)
            settings->set_parameter(atcRecordKey(n), magazineRecord(n));
        b.set(MachSettings::toolset_location, QVariantList{300.0, 20.0, -50.0});
        b.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
        b.state()->set_value("spindle_offset", 30.0);
        b.ctl()->toolset_controller->setClock(&b.clock);
        ToolLibrary lib;
        lib.load_library();
        lib.add_tool({1, "T1", 1, 2, 0, 0, {}});
        lib.add_tool({2, "T2", 2, 3, 0, 0, {}});
        lib.add_tool({3, "T3 by hand", 0, 0, 0, 0, {}});
        lib.add_tool({4, "T4 by hand", 0, 0, 0, 0, {}});
        lib.save_library();

        panel = std::make_unique<FileInfoWidget>(nullptr, b.ctl(), true, &b.clock);
        panel->show_message = [this](const QString &title, const QString &text) { boxes << title + "|" + text; };
        panel->routing->manual_warning = [this](const QString &, const QString &) { ++warnings; };
        QObject::connect(b.bus(), &HardwareEvents::tool_num, &ctx, [this](int t) { toolNums << t; });
        QObject::connect(b.bus(), &HardwareEvents::abort, &ctx, [this] { ++aborts; });
        // The operator presses OK on the manual change page once it waits for it.
        QObject::connect(&operatorTimer, &QTimer::timeout, &ctx, [this] {
            ManualToolchangeController *m = panel->routing->manual_controller;
            if (m && m != confirmed && m->state() == ManualToolchangeState::WAIT_USER) {
                confirmed = m;
                emit b.bus()->user_toolchange_confirm();
            }
        });
        operatorTimer.start(50);
        booted = b.waitUntil([&] { return b.bus()->is_machine_homed(); });
        return booted;
    }

    // The mode and the tool books of one case; the board's tool offset 4.
    void prepare(const Case &c)
    {
        b.ctl()->settings->set_parameter(MachSettings::toolchange_mode, c.mode);
        b.state()->set_value("current_tool", c.current);
        b.state()->set_value("next_tool", c.next);
        b.state()->set_value("tool_offset", kOldOffset);
        b.ctl()->comm->setToolOffset(float(kOldOffset));
        // Fresh lists: a cleared QList<int> keeps its buffer, and comparing that with an
        // empty list of no buffer passes a null pointer to memcmp.
        boxes = {};
        toolNums = {};
        aborts = 0;
    }

    // Raises the request and waits until the routing has done all it does.
    bool run()
    {
        b.settle();
        b.mark();
        // A tool change request comes from a running program: the job holds the machine,
        // and the change runs inside it.
        b.state()->job_streaming = true;
        emit b.bus()->toolchange_request();
        ToolChangeRouting *r = panel->routing;
        const bool ended = b.waitUntil(
            [&] {
                return !r->manual_controller && !r->atc_controller &&
                       (aborts > 0 || !toolNums.isEmpty() || b.commands().contains("sysModeExit") ||
                        !boxes.isEmpty());
            },
            120000);
        b.settle(500);
        b.state()->job_streaming = false;
        return ended;
    }

    // The board's machine position, asked for afresh.
    AxisVector boardPosition()
    {
        b.state()->clear_mach_pos_fresh();
        b.ctl()->comm->requestMpos();
        b.waitUntil([&] { return b.state()->mach_pos_fresh; });
        return b.state()->mach_pos;
    }

    // The board's own tool offset, asked for afresh.
    double boardToolOffset()
    {
        b.state()->set_value("tool_offset", 12345.0);
        b.ctl()->comm->requestToolOffset();
        b.waitUntil([&] { return b.state()->get_value("tool_offset").toDouble() != 12345.0; });
        return b.state()->get_value("tool_offset").toDouble();
    }

    void check(const Case &c)
    {
        SCOPED_TRACE(c.name);
        if (!booted) {
            ASSERT_TRUE(boot(c));
        }
        prepare(c);
        ASSERT_TRUE(run());
        const QStringList sent = b.commands({"requestMpos", "requestInputs", "requestWcsOffsets"});
        EXPECT_EQ(routeFromPages(b.pages()), c.route);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(toolNums, c.toolNums);
        EXPECT_EQ(aborts, c.aborts);
        EXPECT_EQ(b.state()->get_value("current_tool").toInt(), c.finalCurrent);
        EXPECT_EQ(b.state()->spindle_tool_unknown(), c.toolUnknown);
        EXPECT_EQ(b.state()->get_value("next_tool").toInt(), c.finalNext);
        QStringList offsets;
        for (const QString &s : sent) {
            if (s.startsWith(QLatin1String("setToolOffset")))
                offsets << s;
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(sent.count("sysModeExit"), c.exitLast ? 1 : 0) << sent.join(", ").toStdString();
        if (c.exitLast) {
            EXPECT_EQ(sent.value(sent.size() - 1), QStringLiteral("sysModeExit"));
        }
        if (c.route.isEmpty() && !c.exitLast) {
            EXPECT_TRUE(sent.isEmpty()) << sent.join(", ").toStdString();
        }
        EXPECT_NEAR(boardToolOffset(), c.boardToolOffset, 1e-4);
        // An aborted program stays where the failure left it; every other route ends where the
        // program asked for the change, at the new tool's height when it changed the tool.
        if (c.aborts == 0) {
            const double z = c.route.isEmpty() ? kAskedZ : kAskedZ - kOldOffset + c.boardToolOffset;
            const AxisVector at = boardPosition();
            EXPECT_NEAR(at[0], kAskedX, 0.01);
            EXPECT_NEAR(at[1], kAskedY, 0.01);
            EXPECT_NEAR(at[2], z, 0.01);
        }
    }

    QTemporaryDir dir;
    SimBench b;
    QObject ctx;
    std::unique_ptr<FileInfoWidget> panel;
    QTimer operatorTimer;
    QPointer<ManualToolchangeController> confirmed;
    QStringList boxes;
    QList<int> toolNums;
    int aborts = 0;
    int warnings = 0;
    bool booted = false;
};

} // namespace routing
