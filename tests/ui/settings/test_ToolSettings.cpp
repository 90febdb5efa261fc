// The tool settings as the operator uses them: the tool change mode and its tool-setter
// requirement (what the board is sent, what is stored, what is raised), number entries in
// either unit, the tool-changer records, and the wizard buttons' refusals.
#include "ui/home/HomeTestSupport.h"
#include "core/state/MachineGate.h"
#include "support/KeypadAnswer.h"

#include "core/settings/MachSettings.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableRadioButton.h"
#include "ui/settings/AtcParameterEditor.h"
#include "ui/settings/Settings_Tool.h"

#include <QSignalSpy>
#include <functional>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Clicks through mouse events at the widget's centre, where the other tests call click() on the
// button directly.
void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton);
}

// Fixture for one visit to the tool settings: the controller, a log of the frames it sends, and
// the page itself. The order of the members matters: frames is built from ctl, and the page is
// destroyed first, while both are still there.
struct Tab {
    ControllerModel &ctl = homeController();
    FrameLog frames{*ctl.comm};
    std::unique_ptr<Settings_Tool> page;

    // Seeds the tool setter flag and the units before the page is built, so the page starts from
    // them. Other settings are left as homeController() hands them out; tests that expect values
    // such as the coarse speed of 500 rely on that.
    explicit Tab(bool toolSetter = false, const char *units = "metric")
    {
        ctl.settings->set_parameter(MachSettings::toolset_enable, toolSetter);
        ctl.state->units = QString::fromLatin1(units);
        // A connected board at rest: the tab's settings go out at once.
        ctl.gate->noteMachState(MachState::IDLE);
        // With no parent widget, the unique_ptr is the page's only owner.
        page = std::make_unique<Settings_Tool>(nullptr, &ctl);
    }
    ToolChangeModes mode() const { return ctl.settings->getToolChangeMode(); }
    // Returns the first word of each ticked mode's label. A list, not a single name, makes a state
    // with two modes ticked, or none, fail the comparison.
    QStringList ticked() const
    {
        QStringList out;
        for (auto *r : {page->mode_disabled, page->mode_manual, page->mode_rapid_change})
            if (r->isChecked())
                out << r->text().section(' ', 0, 0);
        return out;
    }
};

TEST(ToolSettings, AModeNeedsTheToolSetter)
{
    Tab t(false);
    QSignalSpy raised(t.ctl.hwEvents, &HardwareEvents::settings_toolchange_mode);
    QSignalSpy sent(t.page.get(), &Settings_Tool::setting_sent); // the settings page offers the save
    // Must exist before the tap: its timer closes the box while the tap is still being handled,
    // and the result is read right after.
    ModalAnswerer ok(QMessageBox::Ok);
    tap(t.page->mode_manual);
    EXPECT_EQ(ok.seen, QStringList{"Error|Error: Tool setter must be configured and enabled to use this feature."});
    EXPECT_EQ(t.ticked(), QStringList{"Disabled"});
    // The refusal is itself sent and announced as a change to disabled: one command, one event and
    // one setting_sent.
    EXPECT_EQ(t.frames.commands(), QStringList{"modifySetting 16 0 0"});
    EXPECT_EQ(t.mode(), ToolChangeModes::disabled);
    EXPECT_EQ(raised.count(), 1);
    EXPECT_EQ(sent.count(), 1);

    // The one already ticked: nothing at all.
    t.frames.take();
    // The log was emptied first, so any command found now comes from this tap. The spy is not
    // reset, so its count has to stay at 1.
    tap(t.page->mode_disabled);
    EXPECT_TRUE(t.frames.commands().isEmpty());
    EXPECT_EQ(raised.count(), 1);
    EXPECT_EQ(t.ticked(), QStringList{"Disabled"});
}

// Manual mode cannot be picked without a tool setter, yet it survives the tool setter being
// switched off later. Only the rapid change mode falls back to disabled, with a box to say so.
TEST(ToolSettings, ClearingTheToolSetterTakesTheChangerModeOnly)
{
    const struct {
        // A pointer to member, because the table is built before any page exists; each case
        // applies it to its own page.
        ResizableRadioButton *Settings_Tool::*mode;
        ToolChangeModes after;
        QStringList boxes;
        // Compared as a whole list, so order counts: the tool setter's command goes out before the
        // mode's.
        QStringList sent;
    } cases[] = {
        {&Settings_Tool::mode_manual, ToolChangeModes::manual, {}, {"modifySetting 19 0 0"}},
        {&Settings_Tool::mode_rapid_change, ToolChangeModes::disabled,
         {"Info|RapidChange ATC not available without a tool setter.  Tool change mode will be disabled."},
         {"modifySetting 19 0 0", "modifySetting 16 0 0"}},
    };
    for (const auto &c : cases) {
        // A new Tab for each case switches the tool setter back on after the previous case cleared
        // it.
        Tab t(true);
        ModalAnswerer ok(QMessageBox::Ok);
        tap(t.page.get()->*c.mode);
        EXPECT_TRUE(ok.seen.isEmpty());
        t.frames.take();
        QSignalSpy enabled(t.ctl.hwEvents, &HardwareEvents::settings_toolset_enabled);
        tap(t.page->toolset_enable);
        EXPECT_EQ(t.frames.commands(), c.sent);
        EXPECT_EQ(ok.seen, c.boxes);
        EXPECT_EQ(t.mode(), c.after);
        EXPECT_FALSE(t.ctl.settings->getBool(MachSettings::toolset_enable));
        // ASSERT stops here when nothing was raised, since at(0) below needs an entry.
        ASSERT_EQ(enabled.count(), 1);
        EXPECT_FALSE(enabled.at(0).at(0).toBool());
    }
}

TEST(ToolSettings, NumbersInEitherUnitAreStoredInMillimetres)
{
    Tab t(true, "imperial");
    // Before the board has told its units: plain numbers and no speeds.
    EXPECT_EQ(t.page->toolset_xyz[0]->text(), "0.0");
    EXPECT_EQ(t.page->coarse_button->text(), "?");
    // The units in the controller's state did not reach the fields on their own; this call hands
    // them to the page.
    t.page->handle_current_units(QStringLiteral("imperial"));
    QString initial;
    // Set up before the click that opens the keypad. The last argument receives the number the
    // keypad opened with.
    answerKeypad(t.page.get(), QStringLiteral("1"), &initial);
    t.page->toolset_xyz[0]->click();
    EXPECT_EQ(initial, "0.0");
    EXPECT_DOUBLE_EQ(t.ctl.settings->getDoubleList(MachSettings::toolset_location).value(0), 25.4);
    EXPECT_EQ(t.page->toolset_xyz[0]->text(), t.ctl.unit_format(25.4));
    answerKeypad(t.page.get(), QStringLiteral("2"), &initial);
    t.page->toolset_xyz[0]->click();
    EXPECT_EQ(initial, "1.0"); // the stored 25.4 mm

    // Speeds must be positive; the old one stays.
    ModalAnswerer ok(QMessageBox::Ok);
    // Zero is the boundary case: it is refused just like a negative speed.
    for (const char *bad : {"0", "-5"}) {
        answerKeypad(t.page.get(), QString::fromLatin1(bad));
        t.page->coarse_button->click();
    }
    EXPECT_EQ(ok.seen, QStringList({"Error|Speed must be positive", "Error|Speed must be positive"}));
    EXPECT_DOUBLE_EQ(t.ctl.settings->getDouble(MachSettings::toolset_coarse), 500);
}

// The largest double is about 1.8e308, so 1e308 inches become 2.54e309 mm, which overflows to
// infinity. A check on the typed number alone would let it through, so the range has to be judged
// after conversion.
TEST(ToolSettings, ATypedNumberMustFitItsFieldOnceInMillimetres)
{
    Tab t(true, "imperial");
    t.page->handle_current_units(QStringLiteral("imperial"));
    AtcParameterEditor *e = t.page->atc_editor;
    // Taken before any entry, so the comparison at the end shows that neither changer row altered
    // any part of the record.
    const QVariantMap record = t.ctl.settings->getMap(atcRecordKey(1));
    // 1e308 reads as a number, but times 25.4 it is none.
    const struct {
        const char *what;
        std::function<void()> tapRow;
        // The widget whose keypad is answered: the page for its own fields, the editor for the
        // changer's.
        QWidget *owner;
    } rows[] = {
        {"tool setter X", [&] { t.page->toolset_xyz[0]->click(); }, t.page.get()},
        {"manual change Z", [&] { t.page->manual_xyz[2]->click(); }, t.page.get()},
        {"coarse speed", [&] { t.page->coarse_button->click(); }, t.page.get()},
        {"changer engage height", [&] { e->engage_button->click(); }, e},
        {"changer pocket", [&] { e->handle_cell_click(2, 0); }, e},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh answerer per row keeps the boxes of earlier rows out of the comparison.
        ModalAnswerer ok(QMessageBox::Ok);
        answerKeypad(row.owner, QStringLiteral("1e308"));
        row.tapRow();
        EXPECT_EQ(ok.seen, QStringList{"Error|Value out of range"});
    }
    EXPECT_EQ(t.ctl.settings->getDoubleList(MachSettings::toolset_location), (QList<double>{0, 0, 0}));
    EXPECT_EQ(t.ctl.settings->getDoubleList(MachSettings::manual_toolchange_location), (QList<double>{0, 0, 0}));
    EXPECT_DOUBLE_EQ(t.ctl.settings->getDouble(MachSettings::toolset_coarse), 500);
    EXPECT_EQ(t.ctl.settings->getMap(atcRecordKey(1)), record);
    EXPECT_FALSE(t.page->toolset_xyz[0]->text().contains("inf"));
}

TEST(ToolSettings, AStoredSensorInputThatIsNoInputShowsNoChoiceUntilOneIsPicked)
{
    Tab t(true);
    AtcParameterEditor *e = t.page->atc_editor;
    // Above the inputs, below them, and between two of them. Cutting 2.5 down to 2 would show a
    // real input that nobody stored.
    for (const double stored : {9.0, -1.0, 2.5}) {
        SCOPED_TRACE(stored);
        QVariantMap record = AtcParameterEditor::default_parameters();
        record["sensor_input"] = stored;
        t.ctl.settings->set_parameter(atcRecordKey(1), record);
        // The editor was built before this record was written; selecting the changer again loads
        // it.
        e->select_atc(1);
        // Showing input 0 instead would hide the problem and block the cure: setting a combo box
        // to the index it already has emits no change signal.
        EXPECT_EQ(e->sensor_input->currentIndex(), -1);
        // Loading must not write back: the odd value stays stored until the operator picks.
        EXPECT_EQ(t.ctl.settings->getMap(atcRecordKey(1)).value("sensor_input").toDouble(), stored);
        // Input 0 is a pick like any other.
        e->sensor_input->setCurrentIndex(0);
        EXPECT_EQ(t.ctl.settings->getMap(atcRecordKey(1)).value("sensor_input").toInt(), 0);
    }
}

TEST(ToolSettings, AWizardNeedsAHomedIdleMachine)
{
    Tab t(true);
    QSignalSpy pages(&t.ctl, &ControllerModel::message_request);
    ModalAnswerer ok(QMessageBox::Ok);
    // State and gate both say idle, which leaves the missing homing as the reason to refuse.
    t.ctl.state->mach_state = MachState::IDLE;
    t.ctl.gate->noteMachState(MachState::IDLE);
    t.page->setter_wizard_button->click();
    t.page->atc_editor->wizard_button->click();
    EXPECT_EQ(ok.seen, QStringList({"Error|Home machine before using tool setter wizard.",
                                    "Error|Home machine before using ATC setup wizard."}));
    EXPECT_EQ(pages.count(), 0);
}

TEST(ToolSettings, TheChangerTabKeepsOneRecordPerChanger)
{
    Tab t(true);
    AtcParameterEditor *e = t.page->atc_editor;
    // A fresh store: changer 1's defaults are stored at once.
    EXPECT_EQ(t.ctl.settings->getMap(atcRecordKey(1)), AtcParameterEditor::default_parameters());
    // Labels are compared to the exact space: this one has two when loaded from a record and one
    // after a keypad entry, as the end of the test shows.
    EXPECT_EQ(e->load_rpm_button->text(), "1800  RPM");
    EXPECT_EQ(e->unload_rpm_button->text(), "2100 RPM");
    EXPECT_EQ(e->pocket_table->item(2, 0)->text(), "0");

    e->sensor_input->setCurrentIndex(5);
    EXPECT_EQ(t.ctl.settings->getMap(atcRecordKey(1)).value("sensor_input").toInt(), 5);
    // A changer's record stays empty until that changer is first selected.
    EXPECT_TRUE(t.ctl.settings->getMap(atcRecordKey(3)).isEmpty());
    // Buttons count from 0 and changers from 1, so index 2 selects changer 3.
    e->atc_buttons[2]->click();
    EXPECT_EQ(e->target_atc, 3);
    EXPECT_EQ(e->sensor_input->currentIndex(), 0);
    EXPECT_EQ(t.ctl.settings->getMap(atcRecordKey(3)), AtcParameterEditor::default_parameters());
    // Loading changer 3 moves the shared combo box from 5 to 0. That move must not be saved into
    // changer 1's record.
    EXPECT_EQ(t.ctl.settings->getMap(atcRecordKey(1)).value("sensor_input").toInt(), 5);
    EXPECT_EQ(e->atc_buttons[2]->objectName(), "JogButtonSelected");
    EXPECT_EQ(e->atc_buttons[0]->objectName(), "JogButton");

    answerKeypad(e, QStringLiteral("2400"));
    e->load_rpm_button->click();
    EXPECT_EQ(e->load_rpm_button->text(), "2400 RPM");
    e->select_atc(3);
    EXPECT_EQ(e->load_rpm_button->text(), "2400  RPM");
}

TEST(ToolSettings, PocketsInInches)
{
    Tab t(true, "imperial");
    QVariantMap record = AtcParameterEditor::default_parameters();
    record["coordinates"] = QVariantList{QVariantList{100, 20}, QVariantList{0, 0}, QVariantList{0, 0}, QVariantList{0, 0}};
    t.ctl.settings->set_parameter(atcRecordKey(1), record);
    AtcParameterEditor *e = t.page->atc_editor;
    e->select_atc(1);
    // 100 mm / 25.4 = 3.93700..., shown with three decimals.
    EXPECT_EQ(e->pocket_table->item(2, 0)->text(), "3.937");
    // Editing slot 2's Y stores every pocket from its inch text.
    QString initial;
    answerKeypad(e, QStringLiteral("1"), &initial);
    // Each slot takes two columns, X then Y, so column 3 is 1 * 2 + 1: the Y of the second slot,
    // read back below as pockets[1][1].
    e->handle_cell_click(2, 3);
    EXPECT_EQ(initial, "0.0");
    const QVariantList pockets = t.ctl.settings->getMap(atcRecordKey(1)).value("coordinates").toList();
    // The untouched first pocket is saved again from its rounded text, so 100 mm becomes 99.9998
    // mm.
    EXPECT_DOUBLE_EQ(pockets[0].toList()[0].toDouble(), 3.937 * 25.4);
    EXPECT_DOUBLE_EQ(pockets[1].toList()[1].toDouble(), 25.4);
    // Rows 0 and 1 are titles.
    e->handle_cell_click(0, 0);
    // No keypad answer is set up for the title clicks; the check is that both simply return.
    e->handle_cell_click(1, 1);
}

} // namespace
