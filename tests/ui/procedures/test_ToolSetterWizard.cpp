// The tool setter wizard as the operator walks it: which position is taken at which NEXT,
// what is stored and announced, how it reads in either unit, and leaving it.
#include "ui/home/HomeTestSupport.h"
#include "ui/procedures/ClipShape.h"

#include "core/settings/MachSettings.h"
#include "ui/home/JoggingWidget.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/procedures/MessageToolSetterWizard.h"

#include <QStackedWidget>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Card = ToolSetterWizardCards;

// Walks the wizard with NEXT through INTRO, JOG_XY, JOG_Z, CENTER and DONE, moving the machine
// position between clicks to see which one is taken. Z is the height held on leaving JOG_Z; X and
// Y are read on leaving CENTER, when all three are stored in millimetres and announced together.
// Signal spies tell a finished run from a cancelled one. The last two tests cover the clips: which
// one belongs to each card and how it is laid out.
QList<double> storedLocation(ControllerModel &c)
{
    QList<double> out;
    for (const QVariant &v : c.settings->get_parameter(MachSettings::toolset_location).toList())
        out << v.toDouble();
    return out;
}

// Texts of the DONE card's value labels, in X, Y, Z order.
QStringList doneValues(const MessageToolSetterWizard &page)
{
    QStringList out;
    for (const QLabel *label : page.position_values)
        out << label->text();
    return out;
}

TEST(ToolSetterWizard, TakesZOnLeavingTheHeightCardAndXYWithTheSave)
{
    struct Case {
        const char *units;
        QStringList shown;
    };
    // The imperial texts are the rounded stored values divided by 25.4: -712.346 gives -28.045,
    // -23.4 gives -0.921 and -5.0 gives -0.197.
    const Case cases[] = {
        {"metric", {"-712.3 mm", "-23.4 mm", "-5.0 mm"}},
        // Inches on the page, millimetres in the store.
        {"imperial", {"-28.045 in", "-0.921 in", "-0.197 in"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        // Fetched anew in each pass: the walk below expects a stored location of zeros, although
        // the pass before saved one.
        ControllerModel &ctl = homeController();
        ctl.state->units = QString::fromLatin1(c.units);
        // A position that must not turn up in the result, which would show that the page had read
        // it too early.
        ctl.state->mach_pos = {1, 2, 3, 0};
        MessageToolSetterWizard page(nullptr, &ctl);
        // A spy records from its construction on, so all three exist before the first click.
        QSignalSpy announced(ctl.hwEvents, &HardwareEvents::settings_toolset_position);
        QSignalSpy aborted(ctl.hwEvents, &HardwareEvents::abort);
        QSignalSpy dismissed(&page, &MessageToolSetterWizard::dismiss);
        EXPECT_EQ(page.current_card, Card::INTRO);
        EXPECT_EQ(page.message->text(), page.messages.value(Card::INTRO));

        page.next_button->click();
        EXPECT_EQ(page.current_card, Card::JOG_XY);
        // Z is still -5.0004 when NEXT leaves JOG_Z, and that is the height kept. X and Y are
        // replaced before the save.
        ctl.state->mach_pos = {-100, -10, -5.0004, 0};
        page.next_button->click(); // leaves JOG_Z's predecessor
        EXPECT_EQ(page.current_card, Card::JOG_Z);
        page.next_button->click();
        EXPECT_EQ(page.current_card, Card::CENTER);
        EXPECT_EQ(storedLocation(ctl), (QList<double>{0, 0, 0})); // nothing stored yet
        // Lowered over the setter and centred: the clearance height stays.
        ctl.state->mach_pos = {-712.3456, -23.4, -60, 0};
        page.next_button->click();
        EXPECT_EQ(page.current_card, Card::DONE);

        // Rounded to three decimals: -712.3456 becomes -712.346 and -5.0004 becomes -5.0. The Z of
        // -60 from the CENTER card is ignored. The lists are compared exactly, so unrounded values
        // would fail.
        const QList<double> expected{-712.346, -23.4, -5.0};
        EXPECT_EQ(storedLocation(ctl), expected);
        // ASSERT, because at(0) below needs a recorded signal.
        ASSERT_EQ(announced.count(), 1);
        EXPECT_EQ(announced.at(0).at(0).value<QList<double>>(), expected);
        EXPECT_EQ(doneValues(page), c.shown);
        EXPECT_EQ(page.next_button->text(), "DONE");
        // The page is not shown in this test, so isVisible() would be false for any child;
        // isHidden() tells whether the button itself was hidden.
        EXPECT_TRUE(page.cancel_button->isHidden());

        // On DONE the same button just closes the page: one dismiss, no abort and no second
        // announcement.
        page.next_button->click();
        EXPECT_EQ(dismissed.count(), 1);
        EXPECT_EQ(aborted.count(), 0);
        EXPECT_EQ(announced.count(), 1);
    }
}

TEST(ToolSetterWizard, CancelBeforeTheSaveLeavesTheStoreAndAborts)
{
    ControllerModel &ctl = homeController();
    // Differs from the machine position, so an unwanted save would be noticed.
    ctl.settings->set_parameter(MachSettings::toolset_location, QList<double>{10, 20, -30});
    ctl.state->mach_pos = {-1, -2, -3, 0};
    MessageToolSetterWizard page(nullptr, &ctl);
    QSignalSpy announced(ctl.hwEvents, &HardwareEvents::settings_toolset_position);
    QSignalSpy aborted(ctl.hwEvents, &HardwareEvents::abort);
    QSignalSpy dismissed(&page, &MessageToolSetterWizard::dismiss);
    // Three clicks lead to CENTER, the last card before the save, with the height already taken.
    for (int i = 0; i < 3; ++i)
        page.next_button->click();
    ASSERT_EQ(page.current_card, Card::CENTER);
    page.cancel_button->click();
    // Cancelling sends both abort and dismiss, while finishing sends dismiss alone.
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(storedLocation(ctl), (QList<double>{10, 20, -30}));
}

TEST(ToolSetterWizard, EachCardShowsItsClip)
{
    ControllerModel &ctl = homeController();
    MessageToolSetterWizard page(nullptr, &ctl);
    // The body is the index in the card stack: INTRO has page 0, and the three jog cards share
    // page 1 with one video widget, whose clip changes from card to card.
    const struct {
        Card card;
        int body;
        const char *clip;
    } cards[] = {{Card::JOG_XY, 1, "res/ToolSetWizardXY.mp4"},
                 {Card::JOG_Z, 1, "res/ToolSetWizardZ.mp4"},
                 {Card::CENTER, 1, "res/ToolSetWizardCenter.mp4"}};
    EXPECT_EQ(page.cards->currentIndex(), 0);
    EXPECT_TRUE(page.intro_video->target_video().endsWith("res/ToolSetWizardIntro.mp4"));
    for (const auto &c : cards) {
        page.next_button->click();
        EXPECT_EQ(page.current_card, c.card);
        EXPECT_EQ(page.cards->currentIndex(), c.body);
        EXPECT_TRUE(page.jog_video->target_video().endsWith(QLatin1String(c.clip))) << c.clip;
        EXPECT_EQ(page.message->text(), page.messages.value(c.card));
    }
    // The jog pad leaves out the rotary axis.
    EXPECT_FALSE(page.jog_pad->showRotary);
}

// Every clip keeps its square, centred, on both panels: stretched over the card it drew
// black bars above and below the picture (portrait intro, landscape jog cards).
TEST(ToolSetterWizard, ClipsKeepTheirSquareCentred)
{
    ControllerModel &ctl = homeController();
    // The orientation is static and shared by the whole program, so it is saved here and put back
    // at the end.
    const ScreenOrientation was = ControllerModel::screen_orientation;
    const struct {
        ScreenOrientation orientation;
        QSize size;
    } panels[] = {{ScreenOrientation::PORTRAIT, QSize(800, 1207)}, {ScreenOrientation::LANDSCAPE, QSize(1280, 747)}};
    for (const auto &panel : panels) {
        SCOPED_TRACE(panel.size.height());
        ControllerModel::screen_orientation = panel.orientation;
        MessageToolSetterWizard page(nullptr, &ctl);
        page.show();
        // One card for each stack page: INTRO uses intro_video, and CENTER stands for the jog
        // cards, which share jog_video.
        for (Card card : {Card::INTRO, Card::CENTER}) {
            SCOPED_TRACE(int(card));
            page.show_card(card);
            // Smaller first: a clip kept the width cap its smaller square gave it.
            page.resize(panel.size / 2);
            // Layout requests are posted events. Running them here makes the half-size layout
            // really happen before the page grows, and the second call lets the full size settle
            // before measuring.
            QCoreApplication::processEvents();
            page.resize(panel.size);
            QCoreApplication::processEvents();
            if (card == Card::INTRO)
                expectSquareAndCentred(page.intro_video);
            else
                expectSquareAndCentred(page.jog_video, 700);
        }
    }
    ControllerModel::screen_orientation = was;
}

} // namespace
