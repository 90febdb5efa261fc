/*
 * Checks what the kit's modal dialogs return, which window flags they carry and when they blur the
 * window behind them. Opening a dialog blocks in its own event loop, so a test first queues a
 * lambda with when_modal and then makes the blocking call; the lambda inspects the open dialog and
 * clicks it shut, which lets the call return. The slider's confirming rule is checked on its own
 * from a table of drags.
 */
#include "KitTestUtil.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/ConfirmationSlider.h"
#include "ui/kit/ConfirmationSliderDialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizablePushButton.h"

#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

using kittest::is_kit_modal;
using kittest::when_modal;

namespace {

// The blur is static state shared by the whole process, so each test starts with it reset and not
// set up; a test that wants it calls init_blur itself.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Blur::reset();
        window.resize(800, 600);
        window.show();
    }
    // Runs before the window member is destroyed, so the blur is reset while its window still
    // exists.
    void TearDown() override { Blur::reset(); }

    QMainWindow window;
};

void press_ok(QWidget *modal)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Ok)->click();
}

// Drags the handle through `positions`, then lets go.
void drag(QSlider *slider, const std::vector<int> &positions)
{
    // While the slider is down, setSliderPosition counts as a move by hand; letting go emits
    // sliderReleased, so callers read the value left after the release.
    slider->setSliderDown(true);
    for (int p : positions)
        slider->setSliderPosition(p);
    slider->setSliderDown(false);
}

} // namespace

TEST_F(DialogTest, MessageBoxWorksBeforeTheBlurIsSetUp)
{
    _enableBlur(); // ignored, raises nothing
    EXPECT_FALSE(Blur::is_enabled());
    // Expectations in a lambda that never ran would go unnoticed, so the flag proves it did.
    bool checked = false;
    when_modal([&](QWidget *modal) {
        EXPECT_TRUE(is_kit_modal(modal));
        EXPECT_FALSE(Blur::is_enabled());
        EXPECT_EQ(modal->windowTitle(), "Notice");
        checked = true;
        press_ok(modal);
    });
    MessageBox(&window, "Notice", "Saved.");
    EXPECT_TRUE(checked);
}

TEST_F(DialogTest, MessageBoxBlursTheWindowWhileOpen)
{
    init_blur(&window);
    EXPECT_FALSE(Blur::is_enabled());
    bool checked = false;
    when_modal([&](QWidget *modal) {
        EXPECT_TRUE(Blur::is_enabled());
        ASSERT_NE(Blur::overlay(), nullptr);
        EXPECT_TRUE(Blur::overlay()->isVisible());
        EXPECT_EQ(Blur::overlay()->geometry(), window.rect());
        checked = true;
        press_ok(modal);
    });
    MessageBox(&window, "Error", "Something failed.");
    EXPECT_TRUE(checked);
    EXPECT_FALSE(Blur::is_enabled());
    EXPECT_FALSE(Blur::overlay()->isVisible());
}

TEST_F(DialogTest, ConfirmationBoxIs600WideAndReturnsTheButton)
{
    init_blur(&window);
    for (auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        // Twenty copies of a 22-character sentence make 440 characters, far too long for one line,
        // so the width check below also covers wrapped text.
        ConfirmationBox box(&window, "Home", QString("Home the machine now? ").repeated(20));
        EXPECT_TRUE(Blur::is_enabled()); // on from construction
        EXPECT_TRUE(is_kit_modal(&box));
        // Our own question picture, not Qt's stock icon drawn for a light desktop.
        EXPECT_EQ(box.iconPixmap().size(), QSize(64, 64));
        EXPECT_NE(box.iconPixmap().toImage(), QMessageBox::standardIcon(QMessageBox::Question).toImage());
        EXPECT_FALSE(box.button(QMessageBox::Yes)->icon().isNull());
        EXPECT_FALSE(box.button(QMessageBox::No)->icon().isNull());
        int width = 0;
        when_modal([&](QWidget *modal) {
            width = modal->width();
            qobject_cast<QMessageBox *>(modal)->button(answer)->click();
        });
        EXPECT_EQ(box.getAnswer(), answer);
        EXPECT_EQ(width, ConfirmationBox::kWidth);
        // The box is still in scope, so it is getAnswer that switches the blur off, not the
        // destructor.
        EXPECT_FALSE(Blur::is_enabled());
    }
}

TEST(ConfirmationSliderTable, ConfirmsOnlyAfterAMoveThatFindsTheEnd)
{
    struct Row {
        const char *what;
        std::vector<int> moves;
        bool confirmed;
        int valueAfterRelease;
    };
    // A move confirms only if an earlier one already reached the end: 88 is short of it, 89 is in
    // it. In {50, 89, 95} the 95 confirms; in {50, 99} the 99 only arrives, so release springs
    // back to 0. Once confirmed, a drag back to 10 lands on 99.
    const Row rows[] = {
        {"stops at 88", {40, 80, 88}, false, 0},
        {"into the end then one more move", {50, 89, 95}, true, 95},
        {"confirmed, dragged back, stays at the end", {50, 90, 92, 10}, true, 99},
        {"jump straight to the end and release", {50, 99}, false, 0},
        {"single move from the start", {95}, false, 0},
    };
    for (const Row &row : rows) {
        ConfirmationSlider slider;
        QSignalSpy confirmed(&slider, &ConfirmationSlider::sliderConfirmation);
        drag(&slider, row.moves);
        EXPECT_EQ(slider.isConfirmed(), row.confirmed) << row.what;
        EXPECT_EQ(slider.value(), row.valueAfterRelease) << row.what;
        EXPECT_EQ(confirmed.count(), row.confirmed ? 1 : 0) << row.what;
        EXPECT_EQ(slider.objectName(), row.confirmed ? "ConfirmSliderGreen" : "ConfirmSliderRed") << row.what;
    }
}

TEST_F(DialogTest, SliderDialogReturnsOneOnConfirmZeroOnCancel)
{
    init_blur(&window);
    {
        ConfirmationSliderDialog dialog(&window, "Delete", "Delete part.nc?");
        EXPECT_TRUE(is_kit_modal(&dialog));
        bool stayedOpen = false;
        when_modal([&](QWidget *) {
            EXPECT_TRUE(Blur::is_enabled());
            drag(dialog.slider(), {60, 88}); // not enough: springs back, dialog stays
            // Read between the two drags, because the second one confirms at 97 and ends the
            // dialog.
            stayedOpen = dialog.isVisible() && dialog.slider()->value() == 0;
            drag(dialog.slider(), {70, 90, 97});
        });
        EXPECT_EQ(dialog.getAnswer(), 1);
        EXPECT_TRUE(stayedOpen);
        EXPECT_FALSE(Blur::is_enabled());
    }
    {
        ConfirmationSliderDialog dialog(&window, "Delete", "Delete part.nc?");
        when_modal([&](QWidget *) { dialog.cancelButton()->click(); });
        EXPECT_EQ(dialog.getAnswer(), 0);
        EXPECT_FALSE(Blur::is_enabled());
    }
}

TEST_F(DialogTest, BlurIsOneSwitchNotACount)
{
    init_blur(&window);
    ConfirmationSliderDialog outer(&window, "Delete", "Delete folder?");
    bool innerClosedBlurOff = false;
    when_modal([&](QWidget *) {
        when_modal([&](QWidget *inner) {
            if (inner == &outer)
                return; // not yet the inner box
            press_ok(inner);
        });
        MessageBox(&outer, "Info", "Inner");
        // The outer dialog is still open, yet closing the inner box has switched the blur off; a
        // count would have kept it on.
        innerClosedBlurOff = !Blur::is_enabled() && outer.isVisible();
        outer.cancel();
    });
    EXPECT_EQ(outer.getAnswer(), 0);
    EXPECT_TRUE(innerClosedBlurOff);
}
