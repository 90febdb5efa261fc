// The tool-changer set-up wizard driven as the operator does, with the real set-up actions
// on qmx-board-sim's magazine: saving and skipping pockets, GO, the move back to pocket 1,
// the sensor search and the engage test, and the buttons that wait while the machine moves.
#define QMX_HOME_NO_PRINTTO
#include "procedures/AtcRig.h"
#include "ui/home/HomeTestSupport.h"

#include "ui/kit/ResizablePushButton.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Card = RapidChangeSetupWizardCards;

QVariantList storedPockets(AtcRig &r)
{
    return r.b.ctl()->settings->getMap(atcRecordKey(1)).value("coordinates").toList();
}

// While an action drives the machine only CANCEL may be pressed.
void expectOnlyCancel(const MessageRapidChangeAtcWizard &page)
{
    EXPECT_FALSE(page.continue_button->isEnabled());
    EXPECT_FALSE(page.skip_button->isEnabled());
    EXPECT_FALSE(page.go_button->isEnabled());
    EXPECT_TRUE(page.cancel_button->isEnabled());
}

TEST(AtcWizardOnBoardSim, SetsUpAChangerFromPocketsToEngageHeight)
{
    AtcRig r;
    // The locator over pocket 2's true centre; the nut's sensor sighting from Z -43.2 down.
    ASSERT_TRUE(r.boot({{1, 1}}, {"--atc-spindle-nut", "--atc-sensor-z", "-43.2,-60", "--start-pos",
                                  "100.12345,50.98765,-30,0"}));
    ControllerModel *ctl = r.b.ctl();
    // The search starts 3.5 mm above the sensor's top: seven steps, not twenty-seven, on a loaded machine.
    QVariantMap rec = ctl->settings->getMap(atcRecordKey(1));
    rec["reference_height"] = -40.0;
    ctl->settings->set_parameter(atcRecordKey(1), rec);
    ASSERT_TRUE(r.b.waitUntil([&] { return ctl->state->mach_pos[0] > 100.1; }));
    const QVariantList before = storedPockets(r);

    MessageRapidChangeAtcWizard page(nullptr, ctl, 1);
    page.set_clock(&r.b.clock);
    ModalAnswerer yes(QMessageBox::Yes);
    QStringList bus;
    QObject ctx;
    QObject::connect(ctl->hwEvents, &HardwareEvents::settings_new_atc_parameters, &ctx,
                     [&] { bus << "settings_new_atc_parameters"; });
    QObject::connect(ctl->hwEvents, &HardwareEvents::abort, &ctx, [&] { bus << "abort"; });
    QObject::connect(&page, &MessageRapidChangeAtcWizard::dismiss, &ctx, [&] { bus << "dismiss"; });

    page.continue_button->click(); // PREP
    page.continue_button->click(); // pocket 1
    ASSERT_EQ(page.current_card, Card::LOCATE_POCKET);
    page.skip_button->click(); // pocket 1 stays as stored
    ASSERT_EQ(page.current_pocket, 2);
    EXPECT_EQ(page.saved_group->title(), "Pocket 2");
    page.continue_button->click(); // SAVE POSITION AND CONTINUE
    QVariantList expected = before;
    expected[1] = QVariantList{100.123, 50.988};
    EXPECT_EQ(storedPockets(r), expected);
    EXPECT_TRUE(yes.seen.contains("Location Saved|Pocket 2 location saved."));
    ASSERT_EQ(page.current_pocket, 3);

    // GO on pocket 3: the machine moves there; only CANCEL is live meanwhile.
    r.b.mark();
    page.go_button->click();
    ASSERT_TRUE(page.action_running());
    expectOnlyCancel(page);
    ASSERT_TRUE(r.b.waitUntil([&] { return !page.action_running(); }, 60000));
    ASSERT_TRUE(r.b.received());
    EXPECT_TRUE(r.b.commands().filter("jogMpos 140 10").size() > 0) << r.b.commands().join(", ").toStdString();
    EXPECT_TRUE(page.continue_button->isEnabled());

    page.skip_button->click(); // pocket 4
    page.skip_button->click(); // after pocket 4: back to pocket 1 while the locator comes off
    EXPECT_EQ(page.current_card, Card::REMOVE_LOCATOR);
    ASSERT_TRUE(r.b.waitUntil([&] { return !page.action_running(); }, 60000));

    page.continue_button->click(); // SET_REFERENCE
    page.skip_button->click();     // reference height as stored
    ASSERT_EQ(page.current_card, Card::FIND_SENSOR);
    bus.clear();
    page.continue_button->click(); // the sensor search
    ASSERT_TRUE(page.action_running());
    expectOnlyCancel(page);
    ASSERT_TRUE(r.b.waitUntil([&] { return page.current_card == Card::FIND_ENGAGE; }, 120000));
    const QVariantMap afterSensor = r.b.ctl()->settings->getMap(atcRecordKey(1));
    EXPECT_DOUBLE_EQ(afterSensor["load_height"].toDouble(), -41.5);
    EXPECT_DOUBLE_EQ(afterSensor["unload_height"].toDouble(), -45.5);
    ASSERT_TRUE(r.b.waitUntil([&] { return bus.contains("settings_new_atc_parameters"); }));
    EXPECT_FALSE(page.continue_button->isEnabled()); // an offset first

    page.offset_22->click();
    page.continue_button->click(); // the engage test
    ASSERT_TRUE(r.b.waitUntil([&] { return page.current_card == Card::DONE; }, 120000));
    EXPECT_TRUE(yes.seen.contains("Success|Collet unloaded successfully."));
    EXPECT_TRUE(r.b.ctl()->settings->getMap(atcRecordKey(1)).contains("engage_height"));

    bus.clear();
    page.continue_button->click(); // CLOSE
    EXPECT_EQ(bus, (QStringList{"abort", "settings_new_atc_parameters", "dismiss"}));
}

} // namespace
