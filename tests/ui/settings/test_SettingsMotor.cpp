// The motor drivers page: what it shows of the board's reports and the store, and what
// each entry sends to the board and stores.
#include "ui/home/HomeBench.h"
#include "core/state/MachineGate.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/settings/Settings_Motor.h"

#include <QDialog>
#include <QLineEdit>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

using namespace hometest;

namespace {

// A bench whose board has reported IDLE to the gate: a connected machine at rest, where the
// settings pages' edits go out at once.
struct IdleBench : Bench {
    explicit IdleBench(ScreenOrientation orientation = ScreenOrientation::LANDSCAPE)
        : Bench(orientation)
    {
        ctl()->gate->noteMachState(MachState::IDLE);
    }
};

// Command 130's payload: number, axis, then the value as i32 or f32.
QByteArray settingInt(int number, int axis, qint32 value)
{
    QByteArray p;
    p.append(char(number)).append(char(axis));
    char bytes[4];
    // Fixes the byte order whatever the host's is. Setting 25 on axis 0 with value 76 becomes 19
    // 00 4c 00 00 00.
    qToLittleEndian(value, bytes);
    return p.append(bytes, 4);
}

// Takes a float because the comparison is made on the bytes: the expected value must be rounded to
// f32 just as the sent one is. Setting 11 on axis 3 with 40.0 becomes 0b 03 00 00 20 42.
QByteArray settingFloat(int number, int axis, float value)
{
    QByteArray p;
    p.append(char(number)).append(char(axis));
    char bytes[4];
    qToLittleEndian(value, bytes);
    return p.append(bytes, 4);
}

// "type:payload-hex" of each frame sent.
QStringList sent(Bench &b)
{
    // Byte 3 of a frame is its type. The payload starts at byte 4 and ends before the last byte,
    // so five bytes come off the length, and a five-byte frame gives an empty payload such as
    // "190:". Taking the frames also empties the bench's list, so each call returns just what was
    // sent since the previous one.
    QStringList out;
    for (const QByteArray &f : b.takeFrames())
        out << QString::number(quint8(f[3])) + QLatin1Char(':') + QString::fromLatin1(f.mid(4, f.size() - 5).toHex());
    return out;
}

// Builds the text that sent() gives for a command 130 frame, so the two compare directly: setting
// 25, axis 0, value 76 reads "130:19004c000000".
QString frame130(const QByteArray &payload)
{
    return QStringLiteral("130:") + QString::fromLatin1(payload.toHex());
}

// Builds the page on the bench's controller, so the bench must be declared first and outlive it.
// Axis indices run from 0 to 3, where 0 is X and 3 is A.
struct Page {
    explicit Page(Bench &b) : page(std::make_unique<Settings_Motor>(nullptr, b.ctl())) {}
    Settings_Motor::AxisRows &axis(int i) { return page->axes[size_t(i)]; }
    std::unique_ptr<Settings_Motor> page;
};

// The state is written before the signal goes out, so a slot that looks at the state finds the new
// units.
void setUnits(Bench &b, const QString &units)
{
    b.state()->units = units;
    emit b.bus()->current_units(units);
}

// The reports a board sends after connecting (integers where it sends integers).
void report(Bench &b)
{
    // Whether a number is an integer or a real matters, since it decides the text: a travel of 100
    // shows as "100 mm", but -100.0 as "-100.0 mm". The A axis gets values of its own, so a mix-up
    // of columns shows.
    emit b.bus()->settings_max_v(QVariantList{5000, 5000, 5000, 21600});
    emit b.bus()->settings_steps(QVariantList{125, 125, 125, 38.889});
    emit b.bus()->settings_microsteps(QVariantList{8, 8, 8, 16});
    emit b.bus()->settings_accel(QVariantList{750000, 750000, 750000, 750000});
    emit b.bus()->settings_min_travel(QVariantList{0, 0, -100.0, -720});
    emit b.bus()->settings_max_travel(QVariantList{100, 100, 0, 720});
    emit b.bus()->settings_home_pos(QVariantList{0, 0, 0, 0});
    emit b.bus()->settings_hold_current(QVariantList{51, 51, 51, 255});
    emit b.bus()->settings_run_current(QVariantList{40, 40, 40, 40});
}

// Records the keypad's starting text, then types `text`.
Answers::Action typeAfter(QString *proposed, const QString &text)
{
    // The keypad's text is read before typing, which would replace it. `proposed` is written while
    // the dialog is open, so it must outlive the call that opens it.
    return [proposed, text](QWidget *modal) {
        auto *entry = modal->findChild<QLineEdit *>();
        ASSERT_NE(entry, nullptr);
        *proposed = entry->text();
        type(text)(modal);
    };
}

} // namespace

// Separates the two sources of the rows. Homing speeds and stall thresholds come from the store
// and show at once, while board values show "0" or "?" until they are reported.
TEST(SettingsMotor, RowsBeforeAnyReport)
{
    IdleBench b;
    Page p(b);
    ASSERT_EQ(p.page->tabs->count(), 4);
    EXPECT_EQ(p.page->tabs->tabText(3), "A Axis");
    EXPECT_EQ(p.axis(0).steps->text(), "0");
    EXPECT_EQ(p.axis(0).maxVelocity->text(), "?");
    EXPECT_EQ(p.axis(0).stepRate->text(), "?");
    EXPECT_EQ(p.axis(0).microsteps->currentText(), "Full");
    EXPECT_EQ(p.axis(0).coarseSpeed->text(), "-2000.0 mm/min") << "from the store at once";
    EXPECT_EQ(p.axis(2).fineSpeed->text(), "200.0 mm/min");
    EXPECT_EQ(p.axis(0).coarseThreshold->text(), "150");
    EXPECT_EQ(p.axis(3).fineSpeed->text(), "-200.0deg/min");
    EXPECT_EQ(p.axis(0).rotary, nullptr);
    ASSERT_NE(p.axis(3).rotary, nullptr);

    // Rows of board values open no keypad before their report.
    Answers none;
    // One setter for each kind of board value, spread over the axes. Without a report there is no
    // value to propose, so each returns without a dialog and without a frame.
    p.page->set_steps_per_mm(0);
    p.page->set_max_v(1);
    p.page->set_acceleration(2);
    p.page->set_min_travel(3);
    p.page->set_max_travel(0);
    p.page->set_home_pos(0);
    EXPECT_TRUE(sent(b).isEmpty());
}

// Walks one set of reports through metric and imperial, per minute and per second. Velocity is
// divided by 60 for seconds but acceleration by 3600: 5000 mm/min is 83.333 mm/s, and 750000
// mm/min² is 208.333 mm/s². Currents are counts out of 255 for 5 A, so 51 shows as 1.0A and 40 as
// 0.78A.
TEST(SettingsMotor, TextsByUnits)
{
    IdleBench b;
    Page p(b);
    report(b);
    // Returns a copy of the row struct. Its members are pointers to the widgets, so each call
    // still reads the live text.
    const auto x = [&] { return p.axis(0); };
    EXPECT_EQ(x().steps->text(), "125 steps/mm");
    EXPECT_EQ(x().maxVelocity->text(), "5000 mm/min");
    EXPECT_EQ(x().acceleration->text(), "750000 mm/min²");
    EXPECT_EQ(x().maxTravel->text(), "100 mm");
    EXPECT_EQ(p.axis(2).minTravel->text(), "-100.0 mm");
    EXPECT_EQ(x().holdCurrent->text(), "1.0A");
    EXPECT_EQ(p.axis(3).holdCurrent->text(), "5.0A");
    EXPECT_EQ(x().runCurrent->text(), "0.78A");
    EXPECT_EQ(p.axis(3).maxVelocity->text(), "21600 deg/min");
    EXPECT_EQ(p.axis(3).steps->text(), "38.889 steps/deg");
    EXPECT_EQ(p.axis(3).maxTravel->text(), "720 deg");
    // Kept to compare after two toggles. The texts must come back exactly, which they would not if
    // a toggle converted the rounded text on display.
    const QString before = x().maxVelocity->text() + x().acceleration->text() + x().coarseSpeed->text();

    p.page->toggle_units(); // metric per second
    EXPECT_EQ(x().maxVelocity->text(), "83.333 mm/s");
    EXPECT_EQ(x().acceleration->text(), "208.333 mm/s²");
    EXPECT_EQ(x().coarseSpeed->text(), "-33.3 mm/s");
    EXPECT_EQ(p.axis(3).maxVelocity->text(), "360.0 deg/s");
    p.page->toggle_units();
    EXPECT_EQ(x().maxVelocity->text() + x().acceleration->text() + x().coarseSpeed->text(), before);

    // Lengths are divided by 25.4, but steps per length are multiplied: 100 mm becomes 3.937 in,
    // and 125 steps/mm becomes 3175.0 steps/in. The A axis is in degrees and keeps its numbers.
    setUnits(b, QStringLiteral("imperial")); // per minute
    EXPECT_EQ(x().steps->text(), "3175.0 steps/in");
    EXPECT_EQ(x().maxVelocity->text(), "196.85 in/min");
    EXPECT_EQ(x().coarseSpeed->text(), "-78.74 in/min");
    EXPECT_EQ(x().maxTravel->text(), "3.937 in");
    EXPECT_EQ(p.axis(3).maxVelocity->text(), "21600 deg/min") << "A never in inches";
    EXPECT_EQ(p.axis(3).fineSpeed->text(), "-200.0deg/min");
    // The time base applies to the A axis as well, even though the length unit does not: 21600
    // deg/min becomes 360.0 deg/s.
    p.page->toggle_units(); // imperial per second
    EXPECT_EQ(x().coarseSpeed->text(), "-1.312 in/s");
    EXPECT_EQ(p.axis(3).maxVelocity->text(), "360.0 deg/s");
    EXPECT_EQ(p.axis(3).coarseSpeed->text(), "-33.333 deg/s");
}

// The step rate is velocity / 60 × steps × microsteps, shown in Hz up to 10000 and in kHz above.
// It needs velocity and resolution; until microsteps are reported it counts full steps.
TEST(SettingsMotor, StepRateAndMicrostepReports)
{
    IdleBench b;
    Page p(b);
    // Velocity first, then resolution, then microstepping: computed from all three.
    emit b.bus()->settings_max_v(QVariantList{5000, 5000, 5000, 21600});
    EXPECT_EQ(p.axis(0).stepRate->text(), "?");
    emit b.bus()->settings_steps(QVariantList{125, 125, 125, 38.889});
    // 5000 / 60 × 125 is 10416.7 Hz, with no microstep factor yet.
    EXPECT_EQ(p.axis(0).stepRate->text(), "10.4 kHz");
    emit b.bus()->settings_microsteps(QVariantList{8, 8, 8, 16});
    QStringList choices;
    for (int i = 0; i < 4; ++i)
        choices << p.axis(i).microsteps->currentText();
    EXPECT_EQ(choices, QStringList({"1/8", "1/8", "1/8", "1/16"}));
    EXPECT_TRUE(sent(b).isEmpty()) << "a report selects, it sends nothing";
    // The store keeps its own choice, untouched by what the board reports.
    EXPECT_TRUE(b.settings()->getIntList(MachSettings::axis_microsteps) == QList<int>({0, 0, 0, 0}));

    // The reported 8 microsteps multiply 10416.7 Hz to 83.3 kHz, still below the 100 kHz limit.
    // With 16 below, 166.7 kHz passes it, and the object name changes to select the warning style.
    EXPECT_EQ(p.axis(0).stepRate->text(), "83.3 kHz");
    EXPECT_EQ(p.axis(0).stepRate->objectName(), "Settings");
    emit b.bus()->settings_microsteps(QVariantList{16, 8, 8, 16});
    EXPECT_EQ(p.axis(0).stepRate->text(), "166.7 kHz");
    EXPECT_EQ(p.axis(0).stepRate->objectName(), "SettingsDanger");

    // The limits are strict: exactly 10000 Hz and exactly 100.0 kHz in the normal style.
    emit b.bus()->settings_microsteps(QVariantList{1, 8, 8, 16});
    // Picked to land exactly on the first limit: 5000 / 60 × 120 × 1 is 10000 Hz. Axis 1 still has
    // 8 microsteps, so its 1200 steps give 800.0 kHz.
    emit b.bus()->settings_steps(QVariantList{120, 1200, 125, 38.889});
    EXPECT_EQ(p.axis(0).stepRate->text(), "10000 Hz");
    EXPECT_EQ(p.axis(1).stepRate->text(), "800.0 kHz");
    // With one microstep, 1200 steps/mm gives exactly 100 kHz, which must not count as over the
    // limit. The style set at 166.7 kHz has to be taken back too.
    emit b.bus()->settings_steps(QVariantList{1200, 150, 125, 38.889});
    EXPECT_EQ(p.axis(0).stepRate->text(), "100.0 kHz");
    EXPECT_EQ(p.axis(0).stepRate->objectName(), "Settings");

    // A count between choices takes the lower; one out of every choice is left alone.
    emit b.bus()->settings_microsteps(QVariantList{3, 0, 128, 16});
    EXPECT_EQ(p.axis(0).microsteps->currentText(), "1/2");
    // Axes 1 and 2 were reported 0 and 128, so "1/8" here is what the previous report left in the
    // boxes.
    EXPECT_EQ(p.axis(1).microsteps->currentText(), "1/8");
    EXPECT_EQ(p.axis(2).microsteps->currentText(), "1/8");
}

// Hardware type 2 takes ten widgets off each axis tab, and a later report of type 1 does not bring
// them back.
TEST(SettingsMotor, Qmx2HidesTheDriverRows)
{
    IdleBench b;
    Page p(b);
    // Widgets of a tab that would not show with it.
    const auto hidden = [&](int axis) {
        QWidget *tab = p.page->tabs->widget(axis);
        int n = 0;
        // Direct children only, so a row's inner widgets are not counted as well. Visibility is
        // asked relative to the tab because the page is never shown.
        for (QWidget *w : tab->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            n += w->isVisibleTo(tab) ? 0 : 1;
        return n;
    };
    emit b.ctl()->comm->hardware_type(1);
    EXPECT_EQ(hidden(0), 0);
    emit b.ctl()->comm->hardware_type(2);
    for (int axis = 0; axis < 4; ++axis)
        EXPECT_EQ(hidden(axis), 10);
    emit b.ctl()->comm->hardware_type(1);
    EXPECT_EQ(hidden(3), 10) << "hidden until the program restarts";
    // The velocity row is not one of those taken away: the machine's motion settings stay
    // editable.
    EXPECT_FALSE(p.axis(0).maxVelocity->isHidden());
}

// One typed entry: what the board receives and what the store holds afterwards.
struct EntryCase {
    const char *name;
    QString units;
    // Toggled after the units are set, so units and time base combine freely.
    bool perSecond;
    // Calls the page's setter, which opens the keypad and returns once the dialogs are answered.
    std::function<void(Settings_Motor &)> press;
    QString typed;
    QString proposed; // the keypad's starting text (empty: not checked)
    // Empty for refused entries, and for homing speeds and stall thresholds, which are kept in the
    // store alone.
    QStringList frames;
    MachSettings key;
    QVariant stored; // element of the key's list after the entry (invalid: unchanged)
    // Must match the axis used in `press`, since it picks the element that may change.
    int axis;
    QString refusal; // the "Error" box's text, when refused
};

// Each case types one value into the keypad and checks four things: the text first proposed, the
// frames sent, the stored list and the error box. A refused entry must leave both board and store
// alone.
TEST(SettingsMotor, EntriesSendAndStore)
{
    const auto f = [](int n, int axis, float v) { return frame130(settingFloat(n, axis, v)); };
    // Currents go out as i32 counts of 5 A / 255. An exact half goes to the even count: 1.5 A is
    // 76.5 and becomes 76, 2.5 A is 127.5 and becomes 128. A current of 0.01 A is 0.51 and becomes
    // 1.
    const auto i = [](int n, int axis, qint32 v) { return frame130(settingInt(n, axis, v)); };
    const QString metric = QStringLiteral("metric");
    const QString imperial = QStringLiteral("imperial");
    // Entries are read in the displayed unit, but sent and stored in mm and minutes. 2 in is 50.8
    // mm, 2540 steps/in is 100 steps/mm, 100 mm/s is 6000 mm/min, and 10 in/s² is 10 × 25.4 × 3600
    // = 914400 mm/min². Accepting the proposed 83.333 mm/s gives 4999.98, not 5000, because the
    // text was already rounded. Values for A are never converted for inches.
    const QList<EntryCase> cases{
        {"imperial X min travel", imperial, false, [](Settings_Motor &m) { m.set_min_travel(0); }, "2", "0.0",
         {f(9, 0, 50.8f)}, MachSettings::axis_min_travel, 50.8, 0, {}},
        {"imperial A max travel", imperial, false, [](Settings_Motor &m) { m.set_max_travel(3); }, "360", "720",
         {f(10, 3, 360.0f)}, MachSettings::axis_max_travel, 360.0, 3, {}},
        {"imperial A resolution unchanged", imperial, false, [](Settings_Motor &m) { m.set_steps_per_mm(3); },
         "40", "38.889", {f(11, 3, 40.0f)}, MachSettings::axis_resolution, 40.0, 3, {}},
        {"imperial X resolution", imperial, false, [](Settings_Motor &m) { m.set_steps_per_mm(0); }, "2540",
         "3175.0", {f(11, 0, 100.0f)}, MachSettings::axis_resolution, 100.0, 0, {}},
        {"metric per second velocity", metric, true, [](Settings_Motor &m) { m.set_max_v(0); }, "100", "83.333",
         {f(4, 0, 6000.0f)}, MachSettings::axis_velocity, 6000.0, 0, {}},
        {"proposed velocity accepted", metric, true, [](Settings_Motor &m) { m.set_max_v(1); }, "83.333", "83.333",
         {f(4, 1, 4999.98f)}, MachSettings::axis_velocity, 4999.98, 1, {}},
        {"imperial per second acceleration", imperial, true, [](Settings_Motor &m) { m.set_acceleration(2); }, "10",
         "", {f(5, 2, 914400.0f)}, MachSettings::axis_acceleration, 914400.0, 2, {}},
        {"per second coarse homing speed", metric, true, [](Settings_Motor &m) { m.set_home_speed(0, false); },
         "-40", "-33.333", {}, MachSettings::axis_home_coarse, -2400.0, 0, {}},
        {"fine homing speed in inches", imperial, false, [](Settings_Motor &m) { m.set_home_speed(1, true); }, "-10",
         "-7.874", {}, MachSettings::axis_home_fine, -254.0, 1, {}},
        {"hold current 1.5 A", metric, false, [](Settings_Motor &m) { m.set_hold_current(0); }, "1.5", "0.0",
         {i(25, 0, 76)}, MachSettings::hold_current, 76, 0, {}},
        {"run current 2.5 A", metric, false, [](Settings_Motor &m) { m.set_run_current(1); }, "2.5", "", {i(26, 1, 128)},
         MachSettings::run_current, 128, 1, {}},
        {"current 0.01 A", metric, false, [](Settings_Motor &m) { m.set_run_current(2); }, "0.01", "", {i(26, 2, 1)},
         MachSettings::run_current, 1, 2, {}},
        {"current 0 A", metric, false, [](Settings_Motor &m) { m.set_run_current(3); }, "0", "", {i(26, 3, 0)},
         MachSettings::run_current, 0, 3, {}},
        {"current 5.01 A", metric, false, [](Settings_Motor &m) { m.set_hold_current(0); }, "5.01", "", {},
         MachSettings::hold_current, {}, 0, "Current must be between 0.02 and 5.0A"},
        {"current -0.1 A", metric, false, [](Settings_Motor &m) { m.set_hold_current(0); }, "-0.1", "", {},
         MachSettings::hold_current, {}, 0, "Current must be between 0.02 and 5.0A"},
        {"threshold 4095", metric, false, [](Settings_Motor &m) { m.set_stall_threshold(0, true); }, "4095", "150", {},
         MachSettings::stall_threshold_coarse, 4095, 0, {}},
        {"threshold 4095.5", metric, false, [](Settings_Motor &m) { m.set_stall_threshold(0, true); }, "4095.5", "",
         {}, MachSettings::stall_threshold_coarse, {}, 0, "Threshold must be between 0 and 4095"},
        {"threshold 100.9", metric, false, [](Settings_Motor &m) { m.set_stall_threshold(1, false); }, "100.9", "100",
         {}, MachSettings::stall_threshold_fine, 100, 1, {}},
        {"velocity 0", metric, false, [](Settings_Motor &m) { m.set_max_v(0); }, "0", "5000", {},
         MachSettings::axis_velocity, {}, 0, "Velocity must be positive"},
        {"resolution negative", metric, false, [](Settings_Motor &m) { m.set_steps_per_mm(0); }, "-5", "125", {},
         MachSettings::axis_resolution, {}, 0, "Resolution must be positive"},
        {"acceleration 0", metric, false, [](Settings_Motor &m) { m.set_acceleration(0); }, "0", "", {},
         MachSettings::axis_acceleration, {}, 0, "Accleration must be positive"},
        {"travel 0", metric, false, [](Settings_Motor &m) { m.set_max_travel(0); }, "0", "100", {f(10, 0, 0.0f)},
         MachSettings::axis_max_travel, 0.0, 0, {}},
        {"home position negative", metric, false, [](Settings_Motor &m) { m.set_home_pos(2); }, "-3.5", "0",
         {f(13, 2, -3.5f)}, MachSettings::axis_home_position, -3.5, 2, {}},
        // Checked before any conversion: nothing absurd reaches the board or a cast.
        {"huge travel", metric, false, [](Settings_Motor &m) { m.set_max_travel(0); }, "1e300", "", {},
         MachSettings::axis_max_travel, {}, 0, "Value out of range"},
        {"huge current", metric, false, [](Settings_Motor &m) { m.set_hold_current(0); }, "1e300", "", {},
         MachSettings::hold_current, {}, 0, "Value out of range"},
        {"infinite velocity", metric, false, [](Settings_Motor &m) { m.set_max_v(0); }, "inf", "", {},
         MachSettings::axis_velocity, {}, 0, "Value out of range"},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, so no stored value or unit carries over from the one before.
        IdleBench b;
        Page p(b);
        report(b);
        setUnits(b, c.units);
        if (c.perSecond)
            p.page->toggle_units();
        // Taken after the reports and the unit change, so any difference found later comes from
        // the entry alone.
        const QVariantList before = b.settings()->getList(c.key);
        // Drops whatever the set-up sent, leaving the entry's own frames to compare.
        b.takeFrames();
        QString proposed;
        // Actions are used in the order the dialogs open: the keypad first, then the error box if
        // the case expects a refusal.
        QList<Answers::Action> actions{typeAfter(&proposed, c.typed)};
        if (!c.refusal.isEmpty())
            actions << ok();
        // Has to be in place before the setter runs, since the setter does not return while its
        // dialog is open.
        Answers answers(actions);
        c.press(*p.page);
        if (!c.proposed.isEmpty()) {
            EXPECT_EQ(proposed, c.proposed);
        }
        EXPECT_EQ(sent(b), c.frames);
        QVariantList after = b.settings()->getList(c.key);
        if (c.stored.isValid()) {
            // Guards the indexing below. A failure here ends the whole test, not just this case.
            ASSERT_GT(after.size(), c.axis);
            // Compared as doubles, so a list of integers and a list of reals are checked alike.
            EXPECT_EQ(after[c.axis].toDouble(), c.stored.toDouble());
            // Puts the old value back in the one element that may change, so that comparing the
            // whole lists checks the other axes.
            after[c.axis] = before[c.axis];
        }
        EXPECT_EQ(after, before) << "only the entry's axis changes";
        // An accepted entry must show no message at all. The keypad itself does not appear in this
        // list.
        EXPECT_EQ(answers.seen, c.refusal.isEmpty() ? QStringList() : QStringList{"Error|" + c.refusal});
    }
}

// Homing speeds and thresholds get no report back from the board, so the page must redraw them
// from the store itself, both after an entry and when a signal announces new values.
TEST(SettingsMotor, ProgramRowsRedisplayFromTheStore)
{
    IdleBench b;
    Page p(b);
    p.page->toggle_units();
    {
        // The block ends this answerer before the next one is created.
        Answers answers({type(QStringLiteral("-40"))});
        p.page->set_home_speed(0, false);
    }
    // The store now holds -2400 mm/min, and the row shows it in the current time base.
    EXPECT_EQ(p.axis(0).coarseSpeed->text(), "-40.0 mm/s");
    {
        Answers answers({type(QStringLiteral("321"))});
        p.page->set_stall_threshold(2, false);
    }
    EXPECT_EQ(p.axis(2).fineThreshold->text(), "321");
    // A profile load announces new stored values.
    b.settings()->set_parameter(MachSettings::stall_threshold_coarse, QVariantList{1, 2, 3, 4});
    // The signal carries no values, so the new text proves that the page reads the store again.
    emit b.bus()->settings_stall_thresholds();
    EXPECT_EQ(p.axis(3).coarseThreshold->text(), "4");
    EXPECT_TRUE(sent(b).isEmpty());

    // A cancelled keypad changes nothing.
    Answers answers({cancel()});
    p.page->set_home_speed(1, true);
    // Still the value from before the keypad opened.
    EXPECT_EQ(b.settings()->getDoubleList(MachSettings::axis_home_fine)[1], -200.0);
}

// Contrasts reports with the operator's actions on the same widgets: a report just moves the
// widget, while an action sends a frame and changes the store.
TEST(SettingsMotor, SwitchesAndMicrostepPick)
{
    IdleBench b;
    Page p(b);
    report(b);
    emit b.bus()->settings_rotary_enabled(true);
    emit b.bus()->settings_inverted(QVariantList{0, 1, 0, 0});
    EXPECT_TRUE(p.axis(3).rotary->isChecked());
    EXPECT_TRUE(p.axis(1).inverted->isChecked());
    EXPECT_TRUE(sent(b).isEmpty());

    // The operator's clicks, as the check buttons emit them.
    emit p.axis(3).rotary->clicked(false);
    // Setting 22 is sent with axis 0 although its switch is on the A tab, and a frame of type 190
    // without payload follows it.
    EXPECT_EQ(sent(b), QStringList({frame130(settingInt(22, 0, 0)), QStringLiteral("190:")}));
    EXPECT_FALSE(b.settings()->getBool(MachSettings::rotary_enable));
    emit p.axis(2).inverted->clicked(true);
    EXPECT_EQ(sent(b), QStringList{frame130(settingInt(3, 2, 1))});
    // Axis 1 stays false although the board reported it inverted: the click changes its own axis
    // in the stored list and copies nothing from the report.
    EXPECT_EQ(b.settings()->getBoolList(MachSettings::axis_reversed), QList<bool>({false, false, true, false}));

    // The operator's pick of "1/16": the box shows it, then says it was activated.
    EXPECT_EQ(p.axis(0).stepRate->text(), "83.3 kHz");
    // Both steps are needed to act like a real pick, since setting the index does not emit
    // activated(). Index 4 stands for 2^4 = 16 microsteps.
    p.axis(0).microsteps->setCurrentIndex(4);
    emit p.axis(0).microsteps->activated(4);
    EXPECT_EQ(sent(b), QStringList{frame130(settingInt(2, 0, 16))});
    // The store keeps the index 4, while the board was sent the count 16.
    EXPECT_EQ(b.settings()->getIntList(MachSettings::axis_microsteps), QList<int>({4, 0, 0, 0}));
    // Follows from the pick at once, without waiting for the board to report it: 83.3 kHz doubles
    // as microsteps go from 8 to 16, which also passes the limit.
    EXPECT_EQ(p.axis(0).stepRate->text(), "166.7 kHz");
    EXPECT_EQ(p.axis(0).stepRate->objectName(), "SettingsDanger");
}
