// The home page frame: the tab sets of each orientation, the spindle tab's title and the
// developer tab, on a controller model whose link is a frame capture.
#include "HomeBench.h"
#include "support/BoardSimFixture.h"
#include "ui/home/AccessoryPanel.h"
#include "ui/home/Banner.h"
#include "ui/home/BrandingView.h"
#include "ui/home/DevWidget.h"
#include "ui/home/HomePage.h"
#include "ui/home/ShortcutPanel.h"
#include "ui/home/SpindleWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/home/ToolWidget.h"
#include "ui/kit/ClickableLabel.h"
#include "ui/shell/PageFactory.h"

#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace hometest;

namespace {

// Keeps the commands that start with cmd129, in the order given, so a test can compare an exact
// list whatever else the page sent.
QStringList devRequests(const QStringList &commands)
{
    QStringList out;
    for (const QString &c : commands)
        if (c.startsWith(QLatin1String("cmd129")))
            out << c;
    return out;
}

// Each orientation gets its own scope, so the first page and its bench are destroyed before the
// second pair is built. Portrait has no shortcut panel and carries MACRO and MDI among the
// accessories; landscape moves both to the shortcuts.
TEST(HomePage, TabSetsPerOrientation)
{
    {
        Bench b(ScreenOrientation::PORTRAIT);
        HomePage page(nullptr, b.ctl());
        EXPECT_EQ(page.accessories->tabTitles().join(QStringLiteral(", ")),
                  "JOG, MACRO, PROBE, SPINDLE, TOOL, OFFSETS, MDI");
        EXPECT_EQ(page.shortcuts, nullptr);
        // Fatal, because the next line dereferences the banner.
        ASSERT_NE(page.banner, nullptr);
        EXPECT_EQ(page.banner->branding()->height(), 60);
        EXPECT_EQ(page.accessories->tabs->currentIndex(), 0);
        EXPECT_EQ(page.status->title(), "Status");
    }
    {
        Bench b(ScreenOrientation::LANDSCAPE);
        HomePage page(nullptr, b.ctl());
        EXPECT_EQ(page.accessories->tabTitles().join(QStringLiteral(", ")), "JOG, PROBE, SPINDLE, TOOL, OFFSETS");
        ASSERT_NE(page.shortcuts, nullptr);
        EXPECT_EQ(page.shortcuts->tabTitles().join(QStringLiteral(", ")), "MACRO, I/O, MDI");
        EXPECT_EQ(page.banner, nullptr);
        // In landscape these two pointers stay null, so code shared by both orientations has to
        // check them before use.
        EXPECT_EQ(page.accessories->macros, nullptr);
        EXPECT_EQ(page.accessories->mdi, nullptr);
    }
}

TEST(HomePage, LaserModeRetitlesTheSpindleTab)
{
    Bench b(ScreenOrientation::PORTRAIT);
    HomePage page(nullptr, b.ctl());
    QTabWidget *tabs = page.accessories->tabs;
    // Looked up by widget, since the title is what changes; the same index then serves for every
    // check below.
    const int index = tabs->indexOf(page.accessories->spindle);
    EXPECT_EQ(tabs->tabText(index), "SPINDLE");
    emit b.bus()->settings_spindle_mode(3);
    EXPECT_EQ(tabs->tabText(index), "PWM");
    // Repeating mode 3 must leave PWM in place, so the title follows the mode's value and does not
    // toggle on each signal.
    emit b.bus()->settings_spindle_mode(3);
    EXPECT_EQ(tabs->tabText(index), "PWM");
    emit b.bus()->settings_spindle_mode(0);
    EXPECT_EQ(tabs->tabText(index), "SPINDLE");
}

TEST(HomePage, DeveloperModeAddsOneTabAndOneSerialRequest)
{
    Bench b(ScreenOrientation::LANDSCAPE);
    HomePage page(nullptr, b.ctl());
    // Leaves the first tab, so the index check below would notice if adding DEV moved the
    // selection.
    page.accessories->tabs->setCurrentIndex(2);
    // Drops what building the page sent, leaving only requests caused by the activation to be
    // counted.
    b.takeCommands();
    emit b.bus()->activate_dev_mode();
    emit b.bus()->activate_dev_mode();
    EXPECT_EQ(page.accessories->tabTitles().join(QStringLiteral(", ")), "JOG, PROBE, SPINDLE, TOOL, OFFSETS, DEV");
    EXPECT_EQ(page.accessories->tabs->currentIndex(), 2);
    // An exact match: a request for each of the two signals would give two entries and fail.
    EXPECT_EQ(devRequests(b.takeCommands()), QStringList{"cmd129 58"});

    // The board's answer shows the serial number.
    Answers answers({ok()});
    // The answer is queued before this signal because the message is expected to have been shown
    // and closed by the time the emit returns.
    emit b.bus()->settings_serial_num(QStringLiteral("QX123"));
    EXPECT_EQ(answers.seen, QStringList{"Serial Number|Serial num QX123"});
}

TEST(HomePage, FivePressesOnTheVersionLabelRaiseDeveloperMode)
{
    Bench b(ScreenOrientation::PORTRAIT);
    HomePage page(nullptr, b.ctl(), &PageFactory::createVersionWidget);
    page.resize(800, 1280);
    page.show();
    auto *label = page.banner->versionBadge()->findChild<ClickableLabel *>();
    ASSERT_NE(label, nullptr);
    b.takeCommands();
    // Ten clicks in two rounds of five; the second round must add neither a tab nor a request.
    for (int round = 0; round < 2; ++round) {
        for (int press = 0; press < 5; ++press)
            QTest::mouseClick(label, Qt::LeftButton);
        // The notice travels through the event bus's thread.
        ASSERT_TRUE(boardsim::waitUntil([&] { return page.accessories->dev != nullptr; }, 60000));
        // The condition is never true, so this is a fixed pause. In the second round the wait
        // above passes at once, as the tab already exists, and only this pause gives a late second
        // notice time to arrive.
        boardsim::waitUntil([] { return false; }, 200);
    }
    EXPECT_EQ(page.accessories->tabTitles().count(QStringLiteral("DEV")), 1);
    EXPECT_EQ(devRequests(b.takeCommands()), QStringList{"cmd129 58"});
}

TEST(HomePage, BrandingStripKeepsItsHeight)
{
    // A height other than the 60 seen in the portrait banner shows that the argument sets it.
    BrandingView strip(nullptr, 20);
    EXPECT_EQ(strip.height(), 20);
    EXPECT_EQ(strip.label()->height(), 20);
    // A null pixmap has height 0, so stopping here tells a missing image from a wrongly scaled
    // one.
    ASSERT_FALSE(strip.label()->pixmap().isNull());
    EXPECT_EQ(strip.label()->pixmap().height(), 20);
}

} // namespace
