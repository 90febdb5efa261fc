// The tool-changer set-up wizard's offset choice, without a board: the preselection from
// the stored record, the custom keypad, and the engage test's button waiting for a choice.
#include "ui/home/HomeTestSupport.h"
#include "support/KeypadAnswer.h"
#include "ui/procedures/ClipShape.h"

#include "procedures/atc/RapidChangeAtcParameters.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Card = RapidChangeSetupWizardCards;

// Replaces the whole record of changer 1 with the defaults plus these two heights, so nothing from
// an earlier case survives. Call it before building the page, whose preselection is checked
// straight after construction.
void storeHeights(ControllerModel &c, double reference, double engage)
{
    QVariantMap r = defaultAtcRecord();
    r["reference_height"] = reference;
    r["engage_height"] = engage;
    c.settings->set_parameter(atcRecordKey(1), r);
}

// Reads the choice from the object name, which is what the style sheet's highlight hangs on. All
// highlighted buttons are joined, so two at once would give "27mm,22mm" and fail a comparison with
// one name; none gives an empty string. The custom button is reported by a fixed word because its
// text changes with the value.
QString selected(const MessageRapidChangeAtcWizard &page)
{
    QStringList out;
    for (const auto *b : {page.offset_27, page.offset_22, page.offset_custom})
        if (b->objectName() == QLatin1String("JogButtonSelected"))
            out << (b == page.offset_custom ? QStringLiteral("custom") : b->text());
    return out.join(',');
}

TEST(AtcWizard, PreselectsTheStoredOffset)
{
    // The expected offset is reference minus engage: -80 - (-107) = 27 and -40 - (-62) = 22 each
    // match a magazine button. -30 - (-53.5) = 23.5 matches neither, so nothing is highlighted and
    // the custom button keeps its 25mm text, yet the page still holds 23.5.
    const struct {
        double reference, engage;
        const char *selected;
        const char *customText;
        double offset;
    } cases[] = {
        {-80, -107, "27mm", "", 27},
        {-40, -62, "22mm", "", 22},
        {0, 0, "", "25mm", 0}, // the default record
        {-30, -53.5, "", "25mm", 23.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reference);
        ControllerModel &ctl = homeController();
        storeHeights(ctl, c.reference, c.engage);
        MessageRapidChangeAtcWizard page(nullptr, &ctl, 1);
        EXPECT_EQ(selected(page), QString::fromLatin1(c.selected));
        EXPECT_EQ(page.offset_custom->text(), QString::fromLatin1(c.customText));
        EXPECT_DOUBLE_EQ(page.offset_height, c.offset);
        // The offset card asks for a choice whatever was preselected.
        page.show_card(Card::FIND_ENGAGE);
        EXPECT_FALSE(page.continue_button->isEnabled());
        EXPECT_EQ(page.continue_button->text(), "TEST ENGAGE HEIGHT");
    }
}

TEST(AtcWizard, CustomOffsetTakesTheAbsoluteValue)
{
    // The sign is dropped and the text gets one decimal, so -30 shows as 30.0mm and is held as 30.
    // Zero counts as a choice too and enables the test button.
    const struct {
        const char *typed;
        const char *shown;
        double offset;
    } cases[] = {{"23.5", "23.5mm", 23.5}, {"-30", "30.0mm", 30}, {"0", "0.0mm", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        ControllerModel &ctl = homeController();
        storeHeights(ctl, 0, 0);
        MessageRapidChangeAtcWizard page(nullptr, &ctl, 1);
        page.show_card(Card::FIND_ENGAGE);
        // The answer has to be arranged before the click, because the checks after click() expect
        // the entry to be already handled.
        answerKeypad(&page, QString::fromLatin1(c.typed));
        page.offset_custom->click();
        EXPECT_EQ(page.offset_custom->text(), QString::fromLatin1(c.shown));
        EXPECT_DOUBLE_EQ(page.offset_height, c.offset);
        EXPECT_DOUBLE_EQ(page.custom_offset, c.offset);
        EXPECT_EQ(selected(page), "custom");
        EXPECT_TRUE(page.continue_button->isEnabled());
        EXPECT_EQ(page.continue_button->objectName(), "KeyboardButtonGreen");
    }
}

TEST(AtcWizard, ACustomOffsetStaysWithinTheZTravel)
{
    // The sensor was found at Z -40 (unload height -42); Z travels down to -120, so the
    // engage test may plunge 80 mm below the sensor and no further.
    const struct {
        // 80 is still accepted, with either sign, and 80.5 is the first step beyond it. 1e308 is a
        // huge but finite number, which must be refused like any other that is too large.
        const char *typed;
        bool taken;
    } rows[] = {{"80", true}, {"-80", true}, {"80.5", false}, {"-200", false}, {"1e308", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        ControllerModel &ctl = homeController();
        QVariantMap r = defaultAtcRecord();
        // The three heights differ so that the limit's origin shows: measured from the reference,
        // -30 - (-120) would allow 90, and from the unload height, -42 - (-120) would allow 78.
        // Only the sensor's -40 gives 80. The engage height makes the preselection -30 - (-57) =
        // 27.
        r["reference_height"] = -30.0;
        r["unload_height"] = -42.0;
        r["engage_height"] = -57.0; // the 27 mm magazine
        ctl.settings->set_parameter(atcRecordKey(1), r);
        ctl.settings->set_parameter(MachSettings::axis_min_travel, QList<double>{0, 0, -120, -720});
        ctl.settings->set_parameter(MachSettings::axis_max_travel, QList<double>{100, 100, 0, 720});
        MessageRapidChangeAtcWizard page(nullptr, &ctl, 1);
        page.show_card(Card::FIND_ENGAGE);
        ModalAnswerer ok(QMessageBox::Ok);
        answerKeypad(&page, QString::fromLatin1(row.typed));
        page.offset_custom->click();
        // Each dialog is recorded as title|text, so an empty list proves that an accepted value
        // raised none.
        EXPECT_EQ(ok.seen, row.taken ? QStringList{} : QStringList{"Error|Offset must be at most 80.0 mm."});
        // A refused entry leaves the preselected 27 in force, but does not count as a choice, so
        // the button stays disabled.
        EXPECT_DOUBLE_EQ(page.offset_height, row.taken ? 80 : 27);
        EXPECT_EQ(selected(page), row.taken ? "custom" : "27mm");
        EXPECT_EQ(page.continue_button->isEnabled(), row.taken);
    }
}

TEST(AtcWizard, CancelledKeypadChangesNothing)
{
    ControllerModel &ctl = homeController();
    storeHeights(ctl, -80, -107);
    MessageRapidChangeAtcWizard page(nullptr, &ctl, 1);
    page.show_card(Card::FIND_ENGAGE);
    // A null string stands for a keypad closed without a value, unlike the typed "0" above, which
    // is taken.
    answerKeypad(&page, QString());
    page.offset_custom->click();
    EXPECT_EQ(selected(page), "27mm");
    EXPECT_EQ(page.offset_custom->text(), "");
    EXPECT_DOUBLE_EQ(page.offset_height, 27);
    EXPECT_FALSE(page.continue_button->isEnabled());
    EXPECT_EQ(page.continue_button->objectName(), "KeyboardButtonDisabled");
    // A magazine choice enables the test.
    page.offset_22->click();
    EXPECT_EQ(selected(page), "22mm");
    EXPECT_DOUBLE_EQ(page.offset_height, 22);
    EXPECT_TRUE(page.continue_button->isEnabled());
}

TEST(AtcWizard, AChangerOutsideTheRangeIndexesNothing)
{
    for (int changer : {0, 5, -1}) {
        SCOPED_TRACE(changer);
        ControllerModel &ctl = homeController();
        // A position away from zero makes a mistaken save visible: it would put 12 and 34 into the
        // record, whereas zeros could pass for defaults.
        ctl.state->mach_pos = {12, 34, -5, 0};
        MessageRapidChangeAtcWizard page(nullptr, &ctl, changer);
        ModalAnswerer yes(QMessageBox::Yes);
        page.continue_button->click(); // PREP
        page.continue_button->click(); // pocket 1
        // Fatal, because on another card the next click would do something else and the checks
        // below would mean nothing.
        ASSERT_EQ(page.current_card, Card::LOCATE_POCKET);
        EXPECT_EQ(page.saved_x->text(), "0.0 mm");
        page.continue_button->click(); // nothing to store into
        EXPECT_TRUE(ctl.settings->getMap(atcRecordKey(changer)).isEmpty());
        // Nothing was saved, so the wizard must not move on to pocket 2.
        EXPECT_EQ(page.current_pocket, 1);
    }
}

TEST(AtcWizard, CloseRaisesAbortNewParametersAndDismissInOrder)
{
    ControllerModel &ctl = homeController();
    storeHeights(ctl, 0, 0);
    MessageRapidChangeAtcWizard page(nullptr, &ctl, 1);
    QStringList order;
    // Context for the connections. Declared after order, it is destroyed first and cuts them, so
    // no lambda can write to a list that is gone while the page and controller still live.
    QObject ctx;
    QObject::connect(ctl.hwEvents, &HardwareEvents::abort, &ctx, [&] { order << "abort"; });
    QObject::connect(ctl.hwEvents, &HardwareEvents::settings_new_atc_parameters, &ctx,
                     [&] { order << "settings_new_atc_parameters"; });
    QObject::connect(&page, &MessageRapidChangeAtcWizard::dismiss, &ctx, [&] { order << "dismiss"; });
    page.show_card(Card::DONE);
    // The page is never shown here, so isVisible() would be false for any button; isHidden() tells
    // that this one was hidden explicitly.
    EXPECT_TRUE(page.cancel_button->isHidden());
    EXPECT_EQ(page.continue_button->text(), "CLOSE");
    page.continue_button->click();
    // The direct connections run inside click(), so the list is complete and in emission order by
    // now.
    EXPECT_EQ(order, (QStringList{"abort", "settings_new_atc_parameters", "dismiss"}));
}

} // namespace

// The intro clip keeps its square, centred, on a tall page and on a wide one: stretched over
// the whole card it drew black bars above and below the picture on the portrait panel.
TEST(AtcWizard, IntroClipKeepsItsSquareCentred)
{
    ControllerModel &ctl = homeController();
    for (const QSize size : {QSize(800, 1207), QSize(1280, 747)}) {
        SCOPED_TRACE(size.height());
        MessageRapidChangeAtcWizard page(nullptr, &ctl, 1);
        page.resize(size);
        page.show();
        page.show_card(Card::INTRO);
        // Lets the pending layout work run, since the helper reads the final geometry of the clip
        // and its parent.
        QCoreApplication::processEvents();
        // With no maximum side given, the clip must also fill the narrow side of its parent to
        // within 2 pixels, so a small centred square would fail.
        expectSquareAndCentred(page.intro_video);
    }
}
