// The kit's dialogs stay on the screen, whatever a caller asks for, and the keyboard's
// set key sizes and the state labels' padding survive the application style.
#include "KitTestUtil.h"

#include "ui/kit/Blur.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/kit/ModalFlags.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ScreenFit.h"
#include "ui/kit/Style.h"

#include <QDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using kittest::when_modal;

namespace {

// The widget's own rectangle in global coordinates, without a window frame. It works for a child
// such as a button as well as for a whole dialog.
QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Gives the tests a main window that fills the area dialogs have to stay in, and keeps that area
// for the comparisons.
class ScreenFitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Blur::reset();
        area = dialog_area(&window);
        ASSERT_FALSE(area.isEmpty());
        window.setGeometry(area);
        window.show();
    }
    void TearDown() override
    {
        Blur::reset();
        // The style sheet is shared by the whole application. Clearing it here also covers tests
        // that stop early at a failed ASSERT.
        qApp->setStyleSheet(QString());
    }

    QMainWindow window;
    QRect area;
};

TEST_F(ScreenFitTest, ADialogLargerThanTheScreenIsCutToIt)
{
    QDialog dialog(&window);
    make_kit_modal(&dialog);
    auto *layout = new QVBoxLayout(&dialog);
    auto *body = new QWidget(&dialog);
    // The minimum exceeds the area by 300 px each way, so the layout alone would push the dialog
    // past the screen and the button out of sight.
    body->setMinimumSize(area.width() + 300, area.height() + 300);
    auto *button = new QPushButton(QStringLiteral("CANCEL"), &dialog);
    button->setFixedHeight(80);
    layout->addWidget(body, 1);
    layout->addWidget(button);
    // The body is what gives way.
    keep_on_screen(&dialog, body);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog) || dialog.isVisible());
    // The correction may come only with later events. The result of the wait is ignored because
    // the next check reports a failure along with the size.
    QTest::qWaitFor([&] { return area.contains(onScreen(&dialog)); }, 5000);
    EXPECT_TRUE(area.contains(onScreen(&dialog))) << dialog.width() << "x" << dialog.height();
    EXPECT_TRUE(area.contains(onScreen(button)));
    // The fixed height is intact, so the whole cut came out of the body.
    EXPECT_EQ(button->height(), 80);
}

TEST_F(ScreenFitTest, ADialogPlacedAcrossTheEdgeComesBack)
{
    QDialog dialog(&window);
    make_kit_modal(&dialog);
    dialog.resize(300, 200);
    dialog.show();
    // The dialog now reaches 199 px past the right edge and 149 px past the bottom. Nothing but
    // make_kit_modal was called for it, and that has to bring it back by moving it, not by
    // shrinking it.
    dialog.move(area.right() - 100, area.bottom() - 50);
    QTest::qWaitFor([&] { return area.contains(onScreen(&dialog)); }, 5000);
    EXPECT_TRUE(area.contains(onScreen(&dialog)));
    EXPECT_EQ(dialog.size(), QSize(300, 200));
}

TEST_F(ScreenFitTest, FilePickerAskedForMoreThanTheScreenKeepsItsButtons)
{
    QTemporaryDir root;
    init_blur(&window);
    FilePickerDialog picker(&window, true);
    // The picker asks for the entire area for itself, so the dialog's buttons would no longer fit
    // on the screen if the request were granted in full.
    picker.setSize(area.width(), area.height());
    bool seen = false;
    when_modal([&](QWidget *modal) {
        // Positions mean something only once the dialog is visible and its pending layout events
        // have been handled.
        QTest::qWaitFor([&] { return modal->isVisible(); }, 5000);
        QCoreApplication::processEvents();
        seen = true;
        EXPECT_TRUE(area.contains(onScreen(modal))) << modal->width() << "x" << modal->height();
        EXPECT_TRUE(area.contains(onScreen(picker.cancelButton())));
        EXPECT_TRUE(area.contains(onScreen(picker.acceptButton())));
        picker.cancelButton()->click();
    });
    EXPECT_FALSE(picker.getFile(QStringLiteral("Import"), QStringLiteral("Choose"), root.path()).second);
    EXPECT_TRUE(seen);
}

TEST_F(ScreenFitTest, KeysOfSetSizeKeepThemUnderTheStyle)
{
    // The two orientations have style sheets with different minimum key sizes, 70 px high in
    // portrait and 48 in landscape, and the set sizes have to win over both.
    for (ScreenOrientation orientation : {ScreenOrientation::PORTRAIT, ScreenOrientation::LANDSCAPE}) {
        qApp->setStyleSheet(getStyle(orientation));
        KeyboardWidget keyboard;
        keyboard.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(keyboard.shiftKey()->size(), QSize(100, 50));
        EXPECT_EQ(keyboard.backspaceKey()->size(), QSize(100, 50));
        EXPECT_EQ(keyboard.key(QStringLiteral("\\"), 0)->width(), 120);
        // A character key keeps the style's finger-sized minimum.
        const QPushButton *q = keyboard.key(QStringLiteral("q"), 0);
        EXPECT_GE(q->height(), orientation == ScreenOrientation::PORTRAIT ? 70 : 48);
        // Restyled while shown: still the set sizes.
        qApp->setStyleSheet(getStyle(orientation));
        // The new style reaches the keys through events, so they are handled before the sizes are
        // read again.
        QCoreApplication::processEvents();
        EXPECT_EQ(keyboard.shiftKey()->size(), QSize(100, 50));
        EXPECT_EQ(keyboard.key(QStringLiteral("\\"), 0)->width(), 120);
        // The whole keyboard fits an 800 px wide panel beside the dialog's frame.
        EXPECT_LE(keyboard.minimumSizeHint().width(), 760);
    }
}

TEST_F(ScreenFitTest, StateLabelsKeepTheirTextOffTheBorder)
{
    qApp->setStyleSheet(getStyle(ScreenOrientation::PORTRAIT));
    for (const char *name : {"StatusReady", "StatusBusy", "StatusError", "StatusFlashPrimary", "StatusFlashSecondary"}) {
        ResizableLabel label(QStringLiteral("HOMING"));
        // The name is set before the label is shown, so that the style rules for it already apply
        // when the label is first styled.
        label.setObjectName(QString::fromLatin1(name));
        label.resize(200, 60);
        label.show();
        QCoreApplication::processEvents();
        const QRect inner = label.contentsRect();
        EXPECT_GE(inner.left(), 8) << name;
        // QRect::right() is left + width - 1, hence the 1: in a label 200 px wide, an inner right
        // edge of 191 leaves 199 - 191 = 8 px.
        EXPECT_GE(label.width() - 1 - inner.right(), 8) << name;
        EXPECT_GE(inner.top(), 2) << name;
    }
}

} // namespace
