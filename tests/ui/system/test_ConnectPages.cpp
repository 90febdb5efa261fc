// The connection page against real searches (qmx-board-sim on the listed ports), and the
// disconnection page.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/events/MachState.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "support/BoardSimFixture.h"
#include "support/FirmwareImage.h"
#include "ui/system/MessageConnect.h"
#include "ui/system/MessageDisconnect.h"
#include "support/ProgramController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

namespace {

// Presses `answer` on every kit message box that opens, and remembers their texts.
class BoxAnswerer : public QObject {
public:
    // Polls from a timer because the click that opens a box does not return until the box is
    // closed. A box that opens while this object lives must offer `answer`, as there is no other
    // way of closing it here.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(m_answer)->click();
        });
        m_timer.start(10);
    }
    QStringList seen;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};

// Runs the page against the program's shared controller. Each test lists its ports, builds the
// page and reads `results`, which gathers the outcome of every search in order.
class ConnectPage : public ::testing::Test {
protected:
    static ControllerModel &controller()
    {
        return programController([] { CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x")); });
    }

    // The port is closed before the connection is made, so `results` starts without outcomes of an
    // earlier test. After a skip the test body does not run, but TearDown() does, with no page
    // built.
    void SetUp() override
    {
#ifndef QMX_TEST_HOOKS
        GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
        controller().comm->closeSerialPort();
        QObject::connect(controller().comm, &CommPort::connect_state, &ctx, [this](CommResult r) { results << r; });
    }
    // The page goes first, so it no longer reacts when the port closes. The port list and firmware
    // image are dropped so that the next test does not inherit them.
    void TearDown() override
    {
        page.reset();
        qunsetenv("QMX_TEST_PORTS");
        firmwareimage::forget();
        controller().comm->closeSerialPort();
    }

    // Call this before building the page, which searches by itself. The paths "/tmp/a" and
    // "/tmp/b" become "/tmp/a:0483:5740,/tmp/b:0483:5740"; an empty list sets the variable to an
    // empty text rather than removing it.
    static void listPorts(const QStringList &paths)
    {
        QStringList entries;
        for (const QString &p : paths)
            entries << p + QStringLiteral(":0483:5740");
        qputenv("QMX_TEST_PORTS", entries.join(',').toLocal8Bit());
    }

    // Builds the page as the host does, and waits for the search it starts by itself.
    void showPage()
    {
        page = std::make_unique<MessageConnect>(nullptr, &controller(), true);
        // Any outcome ends the wait, failure included, so the tests check `results` themselves.
        ASSERT_TRUE(waitUntil([&] { return !results.isEmpty(); })) << "the page searched by itself";
    }
    QString log() const { return page->log->toPlainText(); }

    std::unique_ptr<MessageConnect> page;
    QList<CommResult> results;
    // Declared last and so destroyed first: this cuts the connections to the longer-lived
    // controller before `results`, which they write to, is gone.
    QObject ctx;
};

// Builds the page by hand instead of with showPage(), to see the Bypass button before the event
// loop has let the search finish.
TEST_F(ConnectPage, NoPortOffersBothButtons)
{
    listPorts({});
    page = std::make_unique<MessageConnect>(nullptr, &controller(), true);
    EXPECT_FALSE(page->dismiss_button->isEnabled()) << "Bypass waits for a search that lists nothing";
    EXPECT_EQ(page->dismiss_button->objectName(), "MessageConnectDisabled");
    ASSERT_TRUE(waitUntil([&] { return !results.isEmpty(); }));
    EXPECT_EQ(results, QList<CommResult>{CommResult::FAIL});
    EXPECT_EQ(log(), "Detecting COM ports:\nNo COM ports detected.\n");
    EXPECT_TRUE(page->detect_button->isEnabled());
    EXPECT_EQ(page->detect_button->text(), "Detect Controller");
    EXPECT_EQ(page->detect_button->objectName(), "MessageConnectGreen");
    EXPECT_TRUE(page->dismiss_button->isEnabled());
    EXPECT_EQ(page->dismiss_button->objectName(), "MessageConnectRed");
    EXPECT_EQ(page->findChild<QLabel *>("Homing")->text(), "Controller Not Connected");
}

// Here a port exists and opens but nothing answers. Unlike with an empty list, Bypass stays
// disabled.
TEST_F(ConnectPage, SilentBoardLeavesOnlyDetect)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({"--mode", "silent"}));
    listPorts({sim.link()});
    showPage();
    EXPECT_EQ(log(), "Detecting COM ports:\n" + sim.link() + "\nQuery COM ports:\n\n" + sim.link()
                         + " opened, query...no response.\n");
    EXPECT_TRUE(page->detect_button->isEnabled());
    EXPECT_FALSE(page->dismiss_button->isEnabled());
    EXPECT_EQ(page->dismiss_button->objectName(), "MessageConnectDisabled");

    // A search started elsewhere (the status bar) is appended, not cleared.
    controller().comm->detectController();
    // Checked without waiting: the search has to be over when detectController() returns.
    EXPECT_EQ(log().count("no response."), 2);
    EXPECT_TRUE(log().startsWith("Detecting COM ports:\n"));
    // Two answers under one heading show that the second search added its lines to the first one's
    // log.
    EXPECT_EQ(log().count("Detecting COM ports:"), 1);

    // Detect clears the log first, and both buttons wait while it searches.
    bool disabledWhileSearching = false;
    // The buttons are looked at in the middle of the search, from a signal sent during it, because
    // the search is over when click() returns. The flag starts false, so a signal that never comes
    // fails the test too.
    QObject::connect(controller().comm, &CommPort::new_comm_list, &ctx, [&] {
        disabledWhileSearching = !page->detect_button->isEnabled() && !page->dismiss_button->isEnabled()
                                 && page->detect_button->text() == "Detecting Controller";
    });
    page->detect_button->click();
    EXPECT_TRUE(disabledWhileSearching);
    // The log held two answers before the click; one now means it was cleared and then filled by
    // the new search.
    EXPECT_EQ(log().count("no response."), 1);
}

// The board reports 1.5.0, and an image has to be written and selected before the page is built,
// since the page's own search is what starts the update.
TEST_F(ConnectPage, OldFirmwareStartsTheUpdate)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({"--version", "1.5.0"}));
    QTemporaryDir dir;
    ASSERT_TRUE(firmwareimage::write(dir.filePath(QStringLiteral("QMX-1.bin"))));
    firmwareimage::use(dir.filePath(QStringLiteral("QMX-1.bin")));
    listPorts({sim.link()});
    showPage();
    EXPECT_EQ(results, QList<CommResult>{CommResult::BOOTLOADER_STARTED});
    // No line break follows the last sentence, unlike in the logs of the other outcomes.
    EXPECT_TRUE(log().endsWith(sim.link() + " opened, query...Firmware update required.")) << log().toStdString();
    EXPECT_EQ(page->detect_button->text(), "Firmware Update Starting...");
    EXPECT_FALSE(page->detect_button->isEnabled());
    EXPECT_FALSE(page->dismiss_button->isEnabled());
    EXPECT_EQ(page->detect_button->objectName(), "MessageConnectDisabled");
}

TEST_F(ConnectPage, CurrentBoardConnectsAndShowsItsVersion)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({}));
    listPorts({sim.link()});
    showPage();
    EXPECT_EQ(results, QList<CommResult>{CommResult::SUCCESS});
    EXPECT_TRUE(log().endsWith(" opened, query...connected.\nFirmware Version 1.6.3\n")) << log().toStdString();
    EXPECT_EQ(page->detect_button->text(), "Connected");
    EXPECT_FALSE(page->detect_button->isEnabled());
    EXPECT_FALSE(page->dismiss_button->isEnabled());

    // The link fails while the page is shown: the log says so, the buttons stay.
    emit controller().comm->connect_state(CommResult::ERROR);
    // The signal is sent by hand, with the simulator still running. The exact match shows that the
    // loss replaces the earlier log instead of being added to it.
    EXPECT_EQ(log(), "Communication with controller lost.\n");
    EXPECT_EQ(page->detect_button->text(), "Detect Controller");
    // The caption returns to its starting text, yet the button cannot be pressed.
    EXPECT_FALSE(page->detect_button->isEnabled());
}

TEST_F(ConnectPage, BypassAsksBeforeWorkingOffline)
{
    listPorts({});
    showPage();
    QSignalSpy dismissed(page.get(), &MessageConnect::dismiss);
    QList<MachState> states;
    // The direct connection records the state inside click(), so it can be checked right after
    // without turning the event loop.
    QObject::connect(controller().hwEvents, &HardwareEvents::mach_state, &ctx, [&](MachState s) { states << s; },
                     Qt::DirectConnection);
    {
        // The braces end this answerer before the next one starts; two alive together would
        // compete for the same box.
        BoxAnswerer no(QMessageBox::No);
        page->dismiss_button->click();
        ASSERT_EQ(no.seen, QStringList{"Work Offline|Controller hardware is not connected.\n"
                                       "Are you sure you want to continue?"});
    }
    // Answering No changes nothing: the page is not dismissed and no machine state is sent.
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_TRUE(states.isEmpty());
    {
        BoxAnswerer yes(QMessageBox::Yes);
        page->dismiss_button->click();
        ASSERT_EQ(yes.seen.size(), 1);
    }
    // Comparing the whole list also proves that OFFLINE is sent just once.
    EXPECT_EQ(states, QList<MachState>{MachState::OFFLINE});
    EXPECT_EQ(dismissed.count(), 1);
}

// A plain test without the fixture: the page needs neither a controller nor listed ports.
TEST(DisconnectPage, ShowsTheLossAndOnlyDismisses)
{
    MessageDisconnect page(nullptr);
    QSignalSpy dismissed(&page, &MessageDisconnect::dismiss);
    EXPECT_EQ(page.findChild<QLabel *>("MessageTitle")->text(), "CONTROLLER ERROR");
    EXPECT_EQ(page.findChild<QLabel *>("MessageText")->text(), "Communication has been lost with the controller.\n");
    const QList<QPushButton *> buttons = page.findChildren<QPushButton *>();
    // Fatal on purpose, because buttons[0] is read next.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Dismiss");
    EXPECT_EQ(buttons[0]->objectName(), "KeyboardButtonRed");
    // The icon was found and drawn.
    bool icon = false;
    // The icon's label is recognised by its 160-pixel width. Labels that show only text have a
    // null pixmap and are passed over, as would be an image that failed to load.
    for (QLabel *label : page.findChildren<QLabel *>())
        icon = icon || (!label->pixmap().isNull() && label->pixmap().width() == 160);
    EXPECT_TRUE(icon);
    buttons[0]->click();
    EXPECT_EQ(dismissed.count(), 1);
}

} // namespace
