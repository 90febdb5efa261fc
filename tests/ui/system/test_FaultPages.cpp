// The error-log and motor-error pages as the page host builds and feeds them.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/shell/MessageView.h"
#include "ui/system/MessageErrorLog.h"
#include "ui/system/MessageMotorError.h"
#include "support/ProgramController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Shows fault pages the way the program does: a request on the controller becomes a signal, the
// fixture has wired that signal to a MessageView, and the host builds the page and passes later
// texts to it. Frames meant for the board go to a sink that stores them, and dialogs are replaced
// by recorders of their titles. The controller comes from programController() and is not owned by
// the fixture, so each test has to leave it without the sink, the gate state and the log it set
// up.
ControllerModel &controller()
{
    return programController();
}

class FaultPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<MessageView>(nullptr, &controller());
        host->setDialogs({[this](QWidget *, const QString &title, const QString &) { boxes << title; },
                          [this](QWidget *, const QString &title, const QString &) {
                              boxes << title;
                              return false;
                          }});
        // The host is the receiver of these connections, so Qt drops them when it is destroyed and
        // the next test's host is not joined by an old one.
        QObject::connect(&controller(), &ControllerModel::message_request, host.get(), &MessageView::show_message);
        QObject::connect(&controller(), &ControllerModel::message_dismiss, host.get(), &MessageView::dismiss_message_of);
        QObject::connect(&controller(), &ControllerModel::message_error, host.get(), &MessageView::add_error);
        QObject::connect(&controller(), &ControllerModel::message_clear_error_log, host.get(),
                         &MessageView::clear_error_log);
        // The sink stores frames under the mutex because it need not be called on the test's
        // thread; readers of the list take the same lock.
        controller().comm->setFrameSink([this](const QByteArray &frame) {
            QMutexLocker lock(&mutex);
            frames << frame;
        });
    }
    void TearDown() override
    {
        // The sink from SetUp captures this fixture. It is replaced first, so a frame sent later
        // cannot write into a destroyed object.
        controller().comm->setFrameSink([](const QByteArray &) {});
        // The motor-error test leaves the gate at MOTOR_ERROR, which would otherwise carry over to
        // the next user of the controller.
        controller().gate->noteMachState(MachState::NONE);
        host.reset();
        controller().clear_error_log();
    }
    template <typename Page>
    Page *shown() const
    {
        // Null when no page is up or the page is of another type, so callers assert on the result
        // before using it.
        return qobject_cast<Page *>(host->current_widget.data());
    }

    std::unique_ptr<MessageView> host;
    QStringList boxes;
    QMutex mutex;
    QList<QByteArray> frames;
};

// Texts in the order X, Y1, Y2, Z. The flags have a fifth entry, the rotary, which has no button.
QStringList buttonTexts(MessageMotorError *page)
{
    return {page->x_button->text(), page->y1_button->text(), page->y2_button->text(), page->z_button->text()};
}

TEST_F(FaultPages, MotorErrorShowsTheDriversAndResetsOnePerPress)
{
    // The list travels as one QVariant inside the argument list. Its flags run X, Y1, Y2, Z,
    // rotary, so the leading true becomes "X Axis - Error" and the rest read Ready.
    controller().display_message(MessageTypes::MOTOR_ERROR,
                                 QVariantList{QVariant::fromValue(QList<bool>{true, false, false, false, false})});
    // The board reports the fault before the page shows it; the gate hears it.
    controller().gate->noteMachState(MachState::MOTOR_ERROR);
    auto *page = shown<MessageMotorError>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->header->text(), "Closed-Loop Motor Error Detected");
    EXPECT_EQ(page->header->objectName(), "MotorErrorHeader");
    EXPECT_EQ(page->instructions->text(), "Click to Reset Motor:");
    EXPECT_EQ(buttonTexts(page), (QStringList{"X Axis - Error", "Y1 Axis - Ready", "Y2 Axis - Ready", "Z Axis - Ready"}));
    EXPECT_EQ(page->x_button->objectName(), "StatusNumericReadoutWarning");
    EXPECT_EQ(page->y2_button->objectName(), "StatusNumericReadoutOK");

    // Y2 is pressed although it reads Ready: each press sends one reset for its own motor,
    // whatever the text says, and the frames follow the order of the presses.
    page->y2_button->click();
    page->x_button->click();
    {
        QMutexLocker lock(&mutex);
        // Type 7 with the driver number: Y2 is 2, X is 0.
        EXPECT_EQ(frames, (QList<QByteArray>{QByteArray::fromHex("01060007" "02" "ff"),
                                              QByteArray::fromHex("01060007" "00" "ff")}));
    }
    EXPECT_EQ(buttonTexts(page)[0], "X Axis - Error") << "only a report changes the page";

    // A later request changes nothing; a report of the board does, without a press.
    controller().display_message(MessageTypes::MOTOR_ERROR,
                                 QVariantList{QVariant::fromValue(QList<bool>{false, true, true, true, false})});
    // The second request had the Y1 flag set, yet the text stays Ready: an open page is not
    // refilled by another request.
    EXPECT_EQ(buttonTexts(page)[1], "Y1 Axis - Ready");
    emit controller().hwEvents->motor_error(MotorFlags{false, false, false, false, false});
    QCoreApplication::processEvents();
    EXPECT_EQ(page->header->text(), "Closed-Loop Motor Errors Cleared");
    EXPECT_EQ(page->header->objectName(), "MotorErrorHeaderOK");
    EXPECT_EQ(buttonTexts(page), (QStringList{"X Axis - Ready", "Y1 Axis - Ready", "Y2 Axis - Ready", "Z Axis - Ready"}));
    EXPECT_EQ(page->x_button->objectName(), "StatusNumericReadoutOK");

    // Dismiss hands over to the host, which offers homing when nothing is left.
    controller().state->motor_errors = {false, false, false, false, false};
    auto *dismissButton = page->findChild<ResizablePushButton *>();
    // The page has several buttons of this class, so the right one is told by its text.
    for (ResizablePushButton *b : page->findChildren<ResizablePushButton *>())
        if (b->text() == "Dismiss")
            dismissButton = b;
    dismissButton->click();
    EXPECT_FALSE(host->current_message.has_value());
    EXPECT_EQ(boxes, QStringList{"Home"});
}

TEST_F(FaultPages, OnlyTheRotaryFlagCountsAsCleared)
{
    // Only the fifth flag is set. None of the four buttons stands for it, so the header already
    // says cleared when the page opens.
    controller().display_message(MessageTypes::MOTOR_ERROR,
                                 QVariantList{QVariant::fromValue(QList<bool>{false, false, false, false, true})});
    auto *page = shown<MessageMotorError>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->header->text(), "Closed-Loop Motor Errors Cleared");
    EXPECT_EQ(buttonTexts(page), (QStringList{"X Axis - Ready", "Y1 Axis - Ready", "Y2 Axis - Ready", "Z Axis - Ready"}));
}

TEST_F(FaultPages, ErrorLogShowsTheHostsLogInOrderAndClears)
{
    // Logged before any page exists: the host has to keep the text and hand it over when the page
    // is built.
    controller().error_log("Early error\n");
    controller().display_message(MessageTypes::ERROR);
    auto *page = shown<MessageErrorLog>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->log->toPlainText(), "Early error\n");
    EXPECT_TRUE(page->log->isReadOnly());

    // A tap left the cursor at the start: texts still arrive at the end.
    page->log->moveCursor(QTextCursor::Start);
    controller().error_log("error:20 Unsupported command\n");
    controller().error_log("error:33 Motion target invalid\n");
    EXPECT_EQ(page->log->toPlainText(), "Early error\nerror:20 Unsupported command\nerror:33 Motion target invalid\n");

    ResizablePushButton *clear = nullptr;
    for (ResizablePushButton *b : page->findChildren<ResizablePushButton *>())
        if (b->text() == "Clear")
            clear = b;
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->objectName(), "JogButton");
    // Clear must empty the host's copy as well as the page, or the next error page would open with
    // the old text.
    clear->click();
    EXPECT_EQ(page->log->toPlainText(), "");
    EXPECT_EQ(host->error_log, "");
    // A second press on an empty log must change nothing.
    clear->click();
    EXPECT_EQ(page->log->toPlainText(), "");
}

} // namespace
