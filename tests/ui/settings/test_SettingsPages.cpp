// The settings tabs on a real controller model whose link is a frame capture: what each
// accepted or refused entry stores and sends, the display tool run through a stub on
// PATH, the container's tabs and the profile loader's failures.
#include "ui/home/HomeBench.h"
#include "core/state/MachineGate.h"
#include "SettingsTestSupport.h"

#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableRadioButton.h"
#include "ui/system/NetworkWidget.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/Settings_Defaults.h"
#include "ui/settings/Settings_General.h"
#include "ui/settings/Settings_IO.h"
#include "ui/settings/Settings_Spindle.h"

#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

using hometest::Answers;
using hometest::Bench;
using hometest::ok;
using hometest::type;
using settingstest::DeviceTree;
using settingstest::ProfileFiles;

// A bench whose board has reported IDLE to the gate: a connected machine at rest, where the
// settings pages' edits go out at once.
struct IdleBench : Bench {
    explicit IdleBench(ScreenOrientation orientation = ScreenOrientation::LANDSCAPE)
        : Bench(orientation)
    {
        // The gate is told the state directly, because the link of this bench is a capture and no
        // board is there to report one. The base class is built before this body runs, so the gate
        // already exists.
        ctl()->gate->noteMachState(MachState::IDLE);
    }
};
using settingstest::StubTool;
using settingstest::waitUntil;

// Goes through mouse events at the centre instead of calling click(), so the widget's own press
// and release handling takes part. Both events are handled before the function returns.
void click(QWidget *w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The three tabs of the boundary table, built on a desktop (no display tool).
struct Pages {
    // The comma expression points the static path at the empty device tree and then yields nullptr
    // as the parent, so the path is set before the General page's constructor runs. It relies on
    // the declaration order below: members are initialised in that order, and `desktop` has to
    // exist before `general` asks for its path.
    explicit Pages(Bench &b)
        : bench(b), desktop(""), general((Settings_General::device_tree_model_path = desktop.path(), nullptr), b.ctl()),
          spindle(nullptr, b.ctl()), io(nullptr, b.ctl())
    {
    }
    // Puts the static path back, as it would otherwise still name this object's temporary device
    // tree when the next page is built.
    ~Pages() { Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath); }
    // The machine reports inches: the state model, which unit_format follows, and the page.
    void imperial()
    {
        bench.state()->units = QStringLiteral("imperial");
        // Calls the page's handler directly instead of emitting the bus signal, so the page has
        // switched by the time this returns and the other listeners on the bus are left out.
        general.handle_current_units(QStringLiteral("imperial"));
    }
    // Held by reference: the bench has to be created before the pages and outlive them, as the
    // three pages work on its controller.
    Bench &bench;
    DeviceTree desktop;
    Settings_General general;
    Settings_Spindle spindle;
    Settings_IO io;
};

TEST(SettingsPages, BoundaryTable)
{
    // One row of the table. `act` presses something; `answers` are given in order to the dialogs
    // that open, number pads included; `boxes` lists the message boxes expected, in which an
    // accepted number pad does not appear; `commands` lists what must be sent, so an empty list
    // means nothing may be. `check` looks at the store and the page and may be left empty.
    struct Case {
        const char *what;
        std::function<void(Pages &)> act;
        QList<Answers::Action> answers;
        QStringList boxes;
        QStringList commands;
        std::function<void(Bench &, Pages &)> check;
    };
    const QString error = QStringLiteral("Error|");
    // Limits apply to the number as typed, before its fraction is dropped: 255.5 is refused as a
    // delay although its whole part would fit, while 12.7 passes and is sent as 12. Where a
    // refused row has a check, it compares the store with the value it held before. Labels, jog
    // values and probing speeds are kept in the store alone, so their accepted rows expect no
    // command.
    const QList<Case> cases{
        {"delay 255 accepted", [](Pages &p) { p.spindle.delay_button->click(); }, {type("255")}, {},
         {"modifySetting 15 0 255"},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getInt(MachSettings::spindle_delay), 255); }},
        {"delay 255.5 refused", [](Pages &p) { p.spindle.delay_button->click(); }, {type("255.5"), ok()},
         {error + "Maximum delay is 255 seconds."}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getInt(MachSettings::spindle_delay), 0); }},
        {"delay 12.7 keeps the whole part", [](Pages &p) { p.spindle.delay_button->click(); }, {type("12.7")}, {},
         {"modifySetting 15 0 12"}, {}},
        {"delay below 0 refused", [](Pages &p) { p.spindle.delay_button->click(); }, {type("-1"), ok()},
         {error + "Delay must be a positive number."}, {}, {}},
        {"frequency 10000 accepted", [](Pages &p) { p.spindle.frequency_button->click(); }, {type("10000")}, {},
         {"modifySetting 20 0 10000"},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getInt(MachSettings::pwm_frequency), 10000); }},
        {"frequency 10000.5 refused", [](Pages &p) { p.spindle.frequency_button->click(); }, {type("10000.5"), ok()},
         {error + "Maximum frequency is 10kHz."}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getInt(MachSettings::pwm_frequency), 1000); }},
        {"frequency 0 refused", [](Pages &p) { p.spindle.frequency_button->click(); }, {type("0"), ok()},
         {error + "Frequency must be a positive number."}, {}, {}},
        {"max 65536 refused", [](Pages &p) { p.spindle.max_button->click(); }, {type("65536"), ok()},
         {error + "Maximum value is 65535"}, {}, {}},
        {"cancelled keypad changes nothing", [](Pages &p) { p.spindle.max_button->click(); }, {hometest::cancel()},
         {}, {}, {}},
        {"inputs 0 and 7 inverted give 129",
         [](Pages &p) {
             // Each click sends the whole mask, not the bit that changed: input 0 gives 1, then
             // input 7 adds 128 and gives 129.
             click(p.io.invert_buttons[0]);
             click(p.io.invert_buttons[7]);
         },
         {}, {}, {"modifySetting 28 0 1", "modifySetting 28 0 129"},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getInt(MachSettings::input_inverted), 129); }},
        {"13-character output name", [](Pages &p) { p.io.output_buttons[2]->click(); }, {type("ABCDEFGHIJKLM")}, {},
         {},
         [](Bench &b, Pages &p) {
             // Names longer than 12 characters are cut to their first 12 and get three dots. The
             // shortened text is what is stored, not just what the button shows, and the other
             // labels keep their defaults.
             EXPECT_EQ(b.settings()->getStringList(MachSettings::output_labels),
                       (QStringList{"OUT0", "OUT1", "ABCDEFGHIJKL...", "OUT3"}));
             EXPECT_EQ(p.io.output_buttons[2]->text(), QStringLiteral("ABCDEFGHIJKL..."));
         }},
        {"12-character output name stays whole", [](Pages &p) { p.io.output_buttons[0]->click(); },
         {type("ABCDEFGHIJKL")}, {}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getStringList(MachSettings::output_labels)[0], "ABCDEFGHIJKL"); }},
        {"-5 as a jog distance stores 5", [](Pages &p) { p.general.metric_distance_buttons[1]->click(); }, {type("-5")},
         {}, {},
         [](Bench &b, Pages &p) {
             // The sign is dropped for a jog distance, unlike the plate dimension below, where -5
             // is refused. The rest of the list is rewritten unchanged.
             EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_dist_metric), (QList<double>{0.1, 5, 10, 100}));
             EXPECT_EQ(p.general.metric_distance_buttons[1]->text(), QStringLiteral("5.0 mm"));
         }},
        {"0 as a jog speed refused", [](Pages &p) { p.general.jog_speed_buttons[0]->click(); }, {type("0"), ok()},
         {error + "Speed must be positive"}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_speeds)[0], 500); }},
        // A jog speed is bound by what the axes may do: the fastest of X, Y, Z (5000 by
        // default; A's deg/min says nothing about it).
        {"1e9 as a jog speed refused", [](Pages &p) { p.general.jog_speed_buttons[3]->click(); },
         {type("1e9"), ok()}, {error + "Speed is above the axes' maximum velocity"}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_speeds)[3], 10000); }},
        {"a jog speed above the fastest axis refused",
         [](Pages &p) { p.general.jog_speed_buttons[2]->click(); },
         {type("5000.5"), ok()}, {error + "Speed is above the axes' maximum velocity"}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_speeds)[2], 5000); }},
        {"the fastest axis's velocity is a jog speed",
         [](Pages &p) { p.general.jog_speed_buttons[3]->click(); }, {type("5000")}, {}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_speeds)[3], 5000); }},
        {"imperial: a jog speed is bound after the conversion",
         [](Pages &p) {
             // 237 in/min is 237 * 25.4 = 6019.8 mm/min, above the limit of 5000. Compared before
             // the conversion, 237 would pass.
             p.imperial();
             p.general.jog_speed_buttons[0]->click();
         },
         {type("237"), ok()}, {error + "Speed is above the axes' maximum velocity"}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_speeds)[0], 500); }},
        {"-5 as a plate dimension refused", [](Pages &p) { p.general.dimension_buttons[0]->click(); }, {type("-5"), ok()},
         {error + "Dimension must be positive"}, {}, {}},
        {"imperial fine probing speed",
         [](Pages &p) {
             // The page has to be in inches before the number pad opens, since the typed 2 is read
             // in the units the page shows.
             p.imperial();
             p.general.probe_speed_buttons[1]->click();
         },
         {type("2")}, {}, {},
         [](Bench &b, Pages &p) {
             // 2 in/min is stored as 2 * 25.4 = 50.8 mm/min, and the button converts it back for
             // display. The comparison allows for the rounding of that product.
             EXPECT_DOUBLE_EQ(b.settings()->getDouble(MachSettings::probe_fine), 50.8);
             EXPECT_EQ(p.general.probe_speed_buttons[1]->text(), QStringLiteral("2.0 in/min"));
         }},
        // One rule for every typed number: finite and in the field's range, after the
        // conversion to what is stored.
        {"1e308 in as a jog speed refused (no inf stored)",
         [](Pages &p) {
             // 1e308 is still a finite double, but times 25.4 it overflows to infinity. A check
             // made before the conversion would let it through.
             p.imperial();
             p.general.jog_speed_buttons[1]->click();
         },
         {type("1e308"), ok()}, {error + "Speed is above the axes' maximum velocity"}, {},
         [](Bench &b, Pages &p) {
             EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_speeds)[1], 2000);
             EXPECT_FALSE(p.general.jog_speed_buttons[1]->text().contains("inf"));
         }},
        {"1e308 in as a probing speed refused",
         [](Pages &p) {
             // The same overflow as for the jog speed, but a probing speed answers with the
             // general range message, and the coarse speed stays at 1000.
             p.imperial();
             p.general.probe_speed_buttons[0]->click();
         },
         {type("1e308"), ok()}, {error + "Value out of range"}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getDouble(MachSettings::probe_coarse), 1000); }},
        {"1e300 as a jog distance refused", [](Pages &p) { p.general.metric_distance_buttons[2]->click(); },
         {type("1e300"), ok()}, {error + "Value out of range"}, {},
         [](Bench &b, Pages &) { EXPECT_EQ(b.settings()->getDoubleList(MachSettings::jog_dist_metric)[2], 10); }},
        {"1e300 as a delay refused", [](Pages &p) { p.spindle.delay_button->click(); }, {type("1e300"), ok()},
         {error + "Maximum delay is 255 seconds."}, {}, {}},
        {"imperial distance column holds inches", [](Pages &p) {
             // This column is in inches by definition, so 0.5 is stored as 0.5 and not converted
             // to 12.7.
             p.imperial();
             p.general.imperial_distance_buttons[1]->click();
         },
         {type("0.5")}, {}, {},
         [](Bench &b, Pages &p) {
             EXPECT_DOUBLE_EQ(b.settings()->getDoubleList(MachSettings::jog_dist_imperial)[1], 0.5);
             EXPECT_EQ(p.general.imperial_distance_buttons[1]->text(), QStringLiteral("0.500\""));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new bench and new pages for each row, so that no stored value or captured command
        // carries over and the rows can be reordered.
        IdleBench bench;
        Pages pages(bench);
        // Has to be in place before the action, since a number pad or message box holds the click
        // until it is answered.
        Answers answers(c.answers);
        c.act(pages);
        // Compared as whole lists, so an unexpected extra box or command fails the row as much as
        // a missing one.
        EXPECT_EQ(answers.seen, c.boxes);
        EXPECT_EQ(bench.takeCommands(), c.commands);
        // Rows without a check hold an empty std::function, and calling one would throw.
        if (c.check)
            c.check(bench, pages);
        bench.state()->units = QStringLiteral("metric");
    }
}

TEST(SettingsPages, SpindleModesAndReports)
{
    IdleBench bench;
    Settings_Spindle page(nullptr, bench.ctl());
    // "Calvera VFD (RS-485)" is the fourth button.
    click(page.mode_buttons[3]);
    // The button's position is not the mode's number: index 3 sends mode 2. The setting comes
    // first and the three requests follow it in this order. takeCommands also empties the capture,
    // which the later check for silence depends on.
    EXPECT_EQ(bench.takeCommands(), (QStringList{"modifySetting 14 0 2", "cmd210 ", "requestSpindleCurrent", "cmd212 "}));
    EXPECT_EQ(bench.settings()->getSpindleMode(), SpindleModes::calvera);
    // The press leaves no button ticked, although the store already has the new mode. The tick
    // waits for the board's own report, which is played below.
    for (auto *button : page.mode_buttons)
        EXPECT_FALSE(button->isChecked());
    // Plays the board's reports by hand, after which the event loop is run so that queued
    // deliveries also reach the page before it is checked.
    emit bench.bus()->settings_spindle_mode(2);
    emit bench.bus()->settings_spindle_delay(5);
    emit bench.bus()->settings_pwm_freq(1000);
    emit bench.bus()->settings_pwm_max(1000);
    QCoreApplication::processEvents();
    // Reported mode 2 ticks the button at index 3, the reverse of the mapping used for sending.
    EXPECT_TRUE(page.mode_buttons[3]->isChecked());
    EXPECT_EQ(page.delay_button->text(), QStringLiteral("5 sec"));
    EXPECT_EQ(page.frequency_button->text(), QStringLiteral("1000 Hz"));
    EXPECT_EQ(page.max_button->text(), QStringLiteral("S1000"));
    // A press on the ticked mode sends nothing.
    click(page.mode_buttons[3]);
    EXPECT_TRUE(bench.takeCommands().isEmpty());
}

TEST(SettingsPages, BrightnessThroughTheDisplayTool)
{
    // `output` is what the stub prints for any call, `read` the brightness the page takes from it,
    // `after` the value shown once the button is pressed, and `runs` the exact argument lines the
    // tool must have been called with.
    struct Case {
        const char *output;
        int read;
        const char *press; // "+", "-" or ""
        int after;
        QStringList runs;
    };
    // Output without a readable number leaves the page at 100. A press moves by 10 and stays
    // within 0 and 100: 55 goes up to 65, and 5 goes down to 0, not -5. At a limit the value does
    // not change, so no setvcp follows: 100 with "+" and 0 with "-" end with the single read.
    const QList<Case> cases{
        {"no value here\n", 100, "+", 100, {"getvcp 10"}},
        {"VCP code 0x10 (Brightness                    ): current value =    55, max value =   100\n", 55, "+", 65,
         {"getvcp 10", "setvcp 10 65"}},
        {"VCP code 0x10 (Brightness): current value = 5, max value = 100\n", 5, "-", 0, {"getvcp 10", "setvcp 10 0"}},
        {"current value = 0, max value = 100\n", 0, "-", 0, {"getvcp 10"}},
        {"current value = abc, max\n", 100, "", 100, {"getvcp 10"}},
    };
    const DeviceTree pi("Raspberry Pi 4 Model B Rev 1.4");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        // The brightness controls need all three conditions set up here: a Raspberry Pi model, a
        // portrait screen and the calvera_hmi flag.
        IdleBench bench(ScreenOrientation::PORTRAIT);
        bench.ctl()->calvera_hmi = true;
        Settings_General::device_tree_model_path = pi.path();
        // The stub has to be on PATH before the page is built, because the constructor already
        // starts the first read.
        StubTool ddcutil(QStringLiteral("ddcutil"), c.output);
        Settings_General page(nullptr, bench.ctl());
        ASSERT_TRUE(page.has_brightness());
        EXPECT_FALSE(page.has_library());
        // The read runs beside the page, so its result is looked at after it has ended. A press
        // made earlier would take precedence over the reading, which the next test covers.
        ASSERT_TRUE(waitUntil([&] { return !page.display_tool_running(); }));
        EXPECT_EQ(page.brightness(), c.read);
        EXPECT_EQ(page.brightness_readout->text(), QStringLiteral("%1%").arg(c.read));
        // Wrapped in QByteArray so that the text is compared; comparing the char pointers
        // themselves would compare addresses.
        if (QByteArray(c.press) == "+")
            page.brightness_plus->click();
        else if (QByteArray(c.press) == "-")
            page.brightness_minus->click();
        // Checked before waiting for the tool: the readout follows the press at once, not the end
        // of the run.
        EXPECT_EQ(page.brightness_readout->text(), QStringLiteral("%1%").arg(c.after));
        // The set has to finish before the runs are counted. Where the press started none, this
        // returns straight away.
        ASSERT_TRUE(waitUntil([&] { return !page.display_tool_running(); }));
        EXPECT_EQ(ddcutil.runs(), c.runs);
        bench.ctl()->calvera_hmi = false;
    }
    Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
}

// A display tool that hangs holds neither the page's construction nor its buttons: one
// run at a time, the last value pressed meanwhile is the one set, and a read that answers
// after a press does not undo it.
TEST(SettingsPages, HangingDisplayToolLeavesThePageResponsive)
{
    const DeviceTree pi("Raspberry Pi 4 Model B Rev 1.4");
    IdleBench bench(ScreenOrientation::PORTRAIT);
    bench.ctl()->calvera_hmi = true;
    Settings_General::device_tree_model_path = pi.path();
    StubTool ddcutil(QStringLiteral("ddcutil"), "current value = 55, max value = 100\n");
    // From here a started tool records its call and then hangs until release(), which is how the
    // test can see a run that has begun but not ended.
    ddcutil.hold();
    {
        Settings_General page(nullptr, bench.ctl());
        QSignalSpy done(&page, &Settings_General::display_tool_done);
        // The constructor has returned although its read is still hanging, and the readout shows
        // 100% until a reading arrives.
        EXPECT_TRUE(page.display_tool_running());
        EXPECT_EQ(page.brightness_readout->text(), QStringLiteral("100%"));
        // Makes sure the read has truly begun before the buttons are pressed, so that the presses
        // fall into a running call.
        ASSERT_TRUE(waitUntil([&] { return ddcutil.runs() == QStringList{"getvcp 10"}; }));

        page.brightness_minus->click();
        EXPECT_EQ(page.brightness_readout->text(), QStringLiteral("90%"));
        page.brightness_minus->click();
        EXPECT_EQ(page.brightness_readout->text(), QStringLiteral("80%"));
        // Two presses took the readout from 100 to 80 and started nothing, since the first call
        // still runs.
        EXPECT_EQ(ddcutil.runs(), QStringList{"getvcp 10"});
        EXPECT_EQ(done.count(), 0);

        ddcutil.release();
        // Two runs end in total: the read, then one set. The 90 in between is skipped because 80
        // had replaced it by the time the tool was free.
        ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
        EXPECT_EQ(ddcutil.runs(), (QStringList{"getvcp 10", "setvcp 10 80"}));
        // The read answered 55 after the presses. Had it been taken over, the page would show 55
        // while the display was set to 80.
        EXPECT_EQ(page.brightness_readout->text(), QStringLiteral("80%"));
        EXPECT_EQ(page.brightness(), 80);

        // Closed while a run hangs: the run is stopped and its answer never reaches the page.
        ddcutil.hold();
        // 80 goes up to 90 and a third call starts and hangs. The block then ends, which destroys
        // the page in the middle of that run.
        page.brightness_plus->click();
        ASSERT_TRUE(waitUntil([&] { return ddcutil.runs().size() == 3; }));
        EXPECT_EQ(ddcutil.runs().last(), QStringLiteral("setvcp 10 90"));
    }
    // Released after the page is gone, so the stub is no longer held when it is cleaned up and an
    // answer that came late would find no page.
    ddcutil.release();
    bench.ctl()->calvera_hmi = false;
    Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
}

TEST(SettingsPages, BrightnessAndLibraryByPlatform)
{
    struct Case {
        const char *model;
        bool calvera;
        ScreenOrientation orientation;
        bool brightness;
        bool library;
    };
    // The library shows in landscape without the calvera_hmi flag, on a Raspberry Pi and on a
    // desktop alike. Brightness is off in all rows because each misses at least one of its
    // conditions; the first, for example, has the model and the flag but not the portrait screen.
    const QList<Case> cases{
        {"Raspberry Pi 4", true, ScreenOrientation::LANDSCAPE, false, false},
        {"Raspberry Pi 4", false, ScreenOrientation::PORTRAIT, false, false},
        {"Raspberry Pi 4", false, ScreenOrientation::LANDSCAPE, false, true},
        {"", false, ScreenOrientation::LANDSCAPE, false, true},
        {"", true, ScreenOrientation::PORTRAIT, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.calvera ? " calvera" : "") + std::to_string(int(c.orientation)));
        IdleBench bench(c.orientation);
        bench.ctl()->calvera_hmi = c.calvera;
        const DeviceTree tree(c.model);
        Settings_General::device_tree_model_path = tree.path();
        // The tool is on PATH and would answer, so an empty list of runs shows that the page did
        // not ask, not that there was nothing to call.
        StubTool ddcutil(QStringLiteral("ddcutil"), "current value = 40,");
        Settings_General page(nullptr, bench.ctl());
        EXPECT_EQ(page.has_brightness(), c.brightness);
        EXPECT_EQ(page.has_library(), c.library);
        EXPECT_TRUE(ddcutil.runs().isEmpty());
        if (page.has_library()) {
            EXPECT_EQ(page.root_folder_label->text(), QDir::homePath() + QStringLiteral("/gcode"));
        }
        bench.ctl()->calvera_hmi = false;
    }
    Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
}

TEST(SettingsPages, GeneralFollowsUnitsAndProfiles)
{
    IdleBench bench;
    const DeviceTree desktop("");
    Settings_General::device_tree_model_path = desktop.path();
    // Stored before the page is built, so that the constructor reads it. 0.05 is shown with one
    // decimal as 0.1 mm, while the store keeps the exact value.
    bench.settings()->set_parameter(MachSettings::jog_dist_metric, QVariantList{0.05, 1.0, 10.0, 100.0});
    Settings_General page(nullptr, bench.ctl());
    EXPECT_EQ(page.probe_speed_buttons[0]->text(), QStringLiteral("1000.0 mm/min"));
    EXPECT_EQ(page.dimension_buttons[0]->text(), QStringLiteral("54.0 mm"));
    EXPECT_EQ(page.metric_distance_buttons[0]->text(), QStringLiteral("0.1 mm"));
    EXPECT_EQ(page.imperial_distance_buttons[3]->text(), QStringLiteral("5.000\""));

    // The state model is changed before the signal is sent, because the formatting of values takes
    // its unit from the model and not from the signal's argument.
    bench.state()->units = QStringLiteral("imperial");
    emit bench.bus()->current_units(QStringLiteral("imperial"));
    QCoreApplication::processEvents();
    // 1000 / 25.4 gives 39.37 and 54 / 25.4 gives 2.126: speeds are shown with two decimals here
    // and dimensions with three.
    EXPECT_EQ(page.probe_speed_buttons[0]->text(), QStringLiteral("39.37 in/min"));
    EXPECT_EQ(page.dimension_buttons[0]->text(), QStringLiteral("2.126 in"));
    // The distance columns have fixed units, so the metric one does not follow the change.
    EXPECT_EQ(page.metric_distance_buttons[0]->text(), QStringLiteral("0.1 mm"));
    bench.state()->units = QStringLiteral("metric");
    emit bench.bus()->current_units(QStringLiteral("metric"));
    QCoreApplication::processEvents();
    bench.takeCommands(); // the state model's answer to a units report, not the page's

    // A profile's jog speeds show at once (within the axes' velocity, stored fast enough here).
    bench.settings()->set_parameter(MachSettings::axis_velocity, QVariantList{8000.0, 8000.0, 8000.0, 21600.0});
    ProfileFiles files;
    // The empty motor_settings list is needed, since a profile without that member is refused. It
    // changes no axis.
    const QString path = files.write(QStringLiteral("jog.json"),
                                     QJsonObject{{"motor_settings", QJsonArray{}}, {"jog_settings", QJsonObject{{"fast_jog", 7000.0}}}});
    Settings_Defaults picker(nullptr, bench.ctl());
    Answers answers({ok()});
    EXPECT_TRUE(picker.load_defaults(path));
    QCoreApplication::processEvents();
    EXPECT_EQ(page.jog_speed_buttons[2]->text(), QStringLiteral("7000.0 mm/min"));
    // fast_jog replaces the third speed alone. The fourth stays at 10000 although that is above
    // the axes' 8000: a load checks the speeds the profile names, not those already stored.
    EXPECT_EQ(bench.settings()->getDoubleList(MachSettings::jog_speeds), (QList<double>{500, 2000, 7000, 10000}));

    // Prompts and power-up units are stored as tapped.
    click(page.origin_check);
    EXPECT_FALSE(bench.settings()->getBool(MachSettings::origin_prompt));
    click(page.imperial_radio);
    EXPECT_TRUE(bench.settings()->getBool(MachSettings::imperial_units));
    EXPECT_FALSE(page.metric_radio->isChecked());
    // Jog speeds, prompts and power-up units belong to the program and not to the board, so none
    // of these steps may send anything.
    EXPECT_EQ(bench.takeCommands(), QStringList());
    Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
}

TEST(SettingsPages, ContainerTabsOffAndOnARaspberryPi)
{
    IdleBench bench;
    {
        const DeviceTree desktop("Generic x86 board");
        // Both static paths are set, because the container and the General tab inside it each look
        // at the device tree for themselves.
        SettingsView::device_tree_model_path = desktop.path();
        Settings_General::device_tree_model_path = desktop.path();
        SettingsView view(nullptr, bench.ctl());
        QStringList titles;
        for (int i = 0; i < view.tabs->count(); ++i)
            titles << view.tabs->tabText(i);
        EXPECT_EQ(titles, (QStringList{"General", "I/O", "Tool", "Spindle", "Motor Drivers", "Joystick", "Load Defaults"}));
        EXPECT_EQ(view.tabs->currentIndex(), 0);
        // Without the network tab there is no widget for the status bar to follow, and callers get
        // null.
        EXPECT_EQ(view.networkWidget(), nullptr);
        EXPECT_FALSE(view.modified);
    }
    {
        const DeviceTree pi("Raspberry Pi 4 Model B");
        SettingsView::device_tree_model_path = pi.path();
        SettingsView view(nullptr, bench.ctl());
        // The network tab is inserted after General and shifts the others by one, so tab positions
        // differ between platforms. The count goes from seven to eight.
        EXPECT_EQ(view.tabs->tabText(1), QStringLiteral("Network"));
        EXPECT_EQ(view.tabs->count(), 8);
        // The real network tab, which the status bar follows.
        auto *network = qobject_cast<NetworkWidget *>(view.page(1));
        // qobject_cast gives null for a page of another class, so this also rules out a
        // placeholder in that position.
        ASSERT_NE(network, nullptr);
        EXPECT_EQ(view.networkWidget(), network);
    }
    SettingsView::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
    Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
}

TEST(SettingsPages, EveryAcceptedSentEditMarksTheContainerModified)
{
    IdleBench bench;
    const DeviceTree desktop("");
    SettingsView::device_tree_model_path = desktop.path();
    Settings_General::device_tree_model_path = desktop.path();
    SettingsView view(nullptr, bench.ctl());
    // The tabs are found by type among the container's children, so the edits go through the
    // instances the container listens to.
    auto *general = view.findChild<Settings_General *>();
    auto *spindle = view.findChild<Settings_Spindle *>();
    {
        // A store-only edit and a refused one send nothing and mark nothing.
        Answers answers({type("25"), type("300"), ok()});
        // The answers are used up in order: 25 goes to the jog speed, 300 to the delay, and ok
        // closes the box that refuses 300 for being above 255.
        general->jog_speed_buttons[0]->click();
        spindle->delay_button->click();
    }
    EXPECT_FALSE(view.modified);
    {
        Answers answers({type("3")});
        // A delay of 3 is valid and sent to the board, and that is what sets the flag.
        spindle->delay_button->click();
    }
    EXPECT_TRUE(view.modified);
    SettingsView::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
    Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
}

TEST(SettingsPages, ProfileFailures)
{
    struct Case {
        const char *what;
        QByteArray text;
        QString box;
    };
    // An axis with all its required members and nothing optional. The rows below build on it:
    // chopping the last character removes the closing brace so that more members can be added, and
    // replacing the letter turns it into Y or Z.
    const QByteArray xOk = R"({"axis": "X", "axis_reversed": 1, "axis_microsteps": 0, "axis_resolution": 10.0,
        "axis_velocity": 100.0, "axis_acceleration": 1000.0, "axis_min_travel": 0.0, "axis_max_travel": 10.0,
        "axis_home_coarse": 5.0, "axis_home_fine": 1.0, "axis_home_position": 0.0})";
    // Loading stops at the first problem, so a row need not be complete beyond the member it is
    // about. Several rows put a good axis before the bad part, or the fault at the very end, to
    // show that the valid part is not applied. In the last row X, Y and Z all get a velocity of
    // 100, so an ultra jog of 200 is refused although the stored velocities of 5000 would allow
    // it.
    const QList<Case> cases{
        {"not JSON", "{motor", "Failed to open defaults file."},
        {"no motor_settings", R"({"jog_settings": {}})", "Invalid motor settings entry in defaults."},
        {"lower-case axis", R"({"motor_settings": [{"axis": "x"}]})", "Bad axis name in defaults file."},
        {"no axis", R"({"motor_settings": [{"axis_reversed": true}]})", "Unknown error.\nSettings may be invalid."},
        {"A without rotary_enable", R"({"motor_settings": [{"axis": "A", "axis_reversed": true}]})",
         "Missing rotary enable parameter in defaults"},
        {"microsteps out of range fail before the axis is sent",
         "{\"motor_settings\": [" + xOk + R"(, {"axis": "Y", "axis_reversed": true, "axis_microsteps": 7}]})",
         "Invalid microstepping parameter in defaults"},
        {"text for a number", R"({"motor_settings": [{"axis": "Z", "axis_reversed": false, "axis_microsteps": 2,
             "axis_resolution": "fast"}]})",
         "Could not convert axis_resolution value \"fast\" to a number."},
        {"A axis switch, then a missing member", R"({"motor_settings": [{"axis": "A", "rotary_enable": true}]})",
         "Missing inverted parameter in defaults"},
        // Numbers are checked as typed ones are: no wrapped or negative threshold, no
        // velocity of 0.
        {"stall threshold beyond the driver's count", "{\"motor_settings\": [" + xOk.chopped(1) + R"(,
             "stall_threshold_coarse": 1e20}]})",
         "Invalid stall_threshold_coarse value 1e+20 in defaults:\nThreshold must be between 0 and 4095"},
        {"negative stall threshold", "{\"motor_settings\": [" + xOk.chopped(1) + R"(,
             "stall_threshold_fine": -5}]})",
         "Invalid stall_threshold_fine value -5 in defaults:\nThreshold must be between 0 and 4095"},
        {"velocity of 0", R"({"motor_settings": [{"axis": "Y", "axis_reversed": false, "axis_microsteps": 0,
             "axis_resolution": 10.0, "axis_velocity": 0}]})",
         "Invalid axis_velocity value 0 in defaults:\nVelocity must be positive"},
        {"jog speed of 0", R"({"motor_settings": [], "jog_settings": {"slow_jog": 0}})",
         "Invalid slow_jog value 0 in defaults:\nSpeed must be positive"},
        // The jog speeds are checked against the velocities the profile itself sets.
        {"ultra jog above the profile's velocities",
         "{\"motor_settings\": [" + xOk + ", " + QByteArray(xOk).replace("\"X\"", "\"Y\"") + ", "
             + QByteArray(xOk).replace("\"X\"", "\"Z\"") + R"(], "jog_settings": {"ultra_jog": 200}})",
         "Invalid ultra_jog value 200 in defaults:\nSpeed is above the axes' maximum velocity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IdleBench bench;
        ProfileFiles files;
        Settings_Defaults picker(nullptr, bench.ctl());
        QSignalSpy loaded(&picker, &Settings_Defaults::defaults_loaded);
        // Noted before the load, so that the comparison afterwards does not depend on what the
        // defaults are.
        const QList<double> resolution = bench.ctl()->settings->getDoubleList(MachSettings::axis_resolution);
        const QList<bool> reversed = bench.ctl()->settings->getBoolList(MachSettings::axis_reversed);
        Answers answers({ok()});
        EXPECT_FALSE(picker.load_defaults(files.write(QStringLiteral("p.json"), c.text)));
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Defaults|") + c.box});
        // Checked whole before anything is applied: nothing sent, nothing stored.
        EXPECT_EQ(bench.takeCommands(), QStringList());
        EXPECT_EQ(bench.ctl()->settings->getDoubleList(MachSettings::axis_resolution), resolution);
        EXPECT_EQ(bench.ctl()->settings->getBoolList(MachSettings::axis_reversed), reversed);
        EXPECT_EQ(loaded.count(), 0);
        // The parentheses matter: they make four entries of 150, one for each axis, where braces
        // would make a list of the two numbers 4 and 150.
        EXPECT_EQ(bench.ctl()->settings->getIntList(MachSettings::stall_threshold_coarse), QList<int>(4, 150));
        EXPECT_EQ(bench.ctl()->settings->getIntList(MachSettings::stall_threshold_fine), QList<int>(4, 100));
        EXPECT_EQ(bench.ctl()->settings->getDoubleList(MachSettings::jog_speeds),
                  (QList<double>{500, 2000, 5000, 10000}));
    }
}

TEST(SettingsPages, ProfileEdgesAndTheButtons)
{
    IdleBench bench;
    ProfileFiles files;
    {
        // An empty profile is a success that changes nothing.
        Settings_Defaults picker(nullptr, bench.ctl());
        QSignalSpy loaded(&picker, &Settings_Defaults::defaults_loaded);
        Answers answers({ok()});
        // An empty list of axes is valid, unlike a missing one. The load reports success and still
        // emits its signal, so listeners must cope with a profile that changed nothing.
        EXPECT_TRUE(picker.load_defaults(files.write(QStringLiteral("empty.json"), QByteArray(R"({"motor_settings": []})"))));
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Defaults|Defaults loaded succesfully.")});
        EXPECT_EQ(loaded.count(), 1);
        EXPECT_TRUE(bench.takeCommands().isEmpty());
    }
    {
        // Under a running job nothing is applied.
        bench.machState(MachState::CYCLE);
        Settings_Defaults picker(nullptr, bench.ctl());
        Answers answers({ok()});
        // The same content has just loaded without trouble, so the refusal comes from the
        // machine's state and not from the file.
        EXPECT_FALSE(picker.load_defaults(files.write(QStringLiteral("empty2.json"), QByteArray(R"({"motor_settings": []})"))));
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Defaults|Defaults can only be loaded while the machine is idle.")});
        // The bench is shared with the checks further down, so the running state must not stay
        // behind.
        bench.machState(MachState::NONE);
    }
    // Amperes outside the driver's range are clamped, not refused: 6.0 gives 255, the top of the
    // register, and -1.0 gives 0.
    for (auto [amperes, reg] : {std::pair{6.0, 255}, {-1.0, 0}, {1.5, 76}, {2.5, 128}, {0.0, 0}})
        EXPECT_EQ(Settings_Defaults::current_register(amperes), reg) << amperes;

    // The buttons, in order; the rotary profile only when asked for. Without the supplied
    // profiles a press says so and changes nothing.
    Settings_Defaults withRotary(nullptr, bench.ctl());
    // The third argument leaves out the rotary profile, which is the last button of the full set:
    // nine become eight.
    Settings_Defaults without(nullptr, bench.ctl(), false);
    QStringList labels;
    for (auto *b : withRotary.buttons())
        labels << b->text();
    EXPECT_EQ(labels.size(), 9);
    EXPECT_EQ(labels.first(), QStringLiteral("Kestrin"));
    EXPECT_EQ(labels.last(), QStringLiteral("Gyrex Vorta"));
    EXPECT_EQ(without.buttons().size(), 8);
    // Runs just where the first button's profile is not installed. With the file present the press
    // would load it, and neither the message nor the silence below would hold.
    if (!QFile::exists(resource_path(QStringLiteral("defaults/brevard/kestrin.json")))) {
        Answers answers({ok()});
        withRotary.buttons().first()->click();
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Defaults|Failed to open defaults file.")});
        EXPECT_TRUE(bench.takeCommands().isEmpty());
    }
}

} // namespace
