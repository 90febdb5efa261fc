// The main window against stand-in pages: navigation side effects, opening a file, the
// message host covering the pages, and the one abort sender.
#include "ShellTestSupport.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwarePolling.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/MessageView.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/Toolbar.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QThread>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

using AP = ApplicationPages;

namespace {

// Drives the main window and its two navigation bars by clicking buttons, calling handlers or
// emitting bus signals, then compares object names, stack indexes, captured link frames and a
// shared journal of calls. The fixture builds a new GuiManager for each window test and adds every
// page change of the stack to the journal, so the order of page calls and page changes can be
// checked as one list. The later tests build a bar alone. All of them take the controller from
// sharedController(), so a test that changes its settings or leaves a second bar alive can disturb
// another.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The offscreen screen is 800 x 600: landscape, side bar.
        window = std::make_unique<GuiManager>(nullptr, &controller, nullptr, QStringList{QStringLiteral("qmx-x")});
        QObject::connect(window->mainWidget, &QStackedWidget::currentChanged,
                         [](int index) { standins::journal() << QStringLiteral("stack:%1").arg(index); });
        // Drops what building the window wrote, so a test's expected list starts at its own first
        // action.
        standins::journal().clear();
    }
    void TearDown() override
    {
        window.reset();
    }
    // QAbstractButton::click() emits within the call, so the journal can be compared straight
    // after it.
    void click(const QString &label) { window->sidebar->button(label)->click(); }
    standins::StandinApplicationPage *filePage() const
    {
        return qobject_cast<standins::StandinApplicationPage *>(window->filePage);
    }
    // Reads the flag on the controller's poller rather than on the window: that is where a page
    // change has its effect.
    bool diagPolling() const { return controller.hwPolling->diagLiteEnabled; }

    StandinScope scope;
    ControllerModel &controller = sharedController();
    std::unique_ptr<GuiManager> window;
};

TEST_F(WindowFixture, BuildsPagesInOrderWithSideBarOnLandscape)
{
    EXPECT_EQ(ControllerModel::screen_orientation, ScreenOrientation::LANDSCAPE);
    ASSERT_NE(window->sidebar, nullptr);
    EXPECT_EQ(window->toolbar, nullptr);
    // This order is also the stack index: MainPage is 0, RunPage 1, FilePage 2, DiagnosticPage 3
    // and SettingsPage 4. The journal texts such as "stack:3" below depend on it.
    EXPECT_EQ(window->pages, (QList<AP>{AP::MainPage, AP::RunPage, AP::FilePage, AP::DiagnosticPage, AP::SettingsPage}));
    EXPECT_EQ(window->mainWidget->count(), 5);
    EXPECT_EQ(window->current_page, AP::MainPage);
    EXPECT_EQ(window->mainWidget->currentIndex(), 0);
    EXPECT_EQ(window->topStack->currentIndex(), 0);
    EXPECT_EQ(window->statusBar(), window->statusBarWidget);
}

// The window starts on MAIN, so this press names the page already shown and must cause neither a
// request nor a page change.
TEST_F(WindowFixture, PressingShownPageSendsNothing)
{
    QSignalSpy requests(window->sidebar, &Sidebar::page_selected);
    click(QStringLiteral("MAIN"));
    EXPECT_EQ(requests.count(), 0);
    EXPECT_TRUE(standins::journal().isEmpty());
}

TEST_F(WindowFixture, LeavingSettingsAsksOnce)
{
    click(QStringLiteral("CONFIG"));
    click(QStringLiteral("CONFIG"));
    click(QStringLiteral("FILES"));
    // The first CONFIG press gives stack:4 and the second gives nothing. FILES then asks the
    // settings page to leave before the stack moves to 2, so the page is still showing when it is
    // asked.
    EXPECT_EQ(standins::journal(), (QStringList{"stack:4", "SettingsPage.leaveSetings()", "stack:2"}));
    EXPECT_EQ(window->current_page, AP::FilePage);
}

// Goes into and out of diagnostics twice, leaving once for settings and once for RUN, so the flag
// must come back on at the second entry and go off whichever page follows.
TEST_F(WindowFixture, DiagnosticsPollingFollowsThePage)
{
    click(QStringLiteral("DIAG"));
    EXPECT_TRUE(diagPolling());
    click(QStringLiteral("CONFIG"));
    EXPECT_FALSE(diagPolling());
    click(QStringLiteral("DIAG"));
    EXPECT_TRUE(diagPolling());
    click(QStringLiteral("RUN"));
    EXPECT_FALSE(diagPolling());
    // Straight from diagnostics to settings: no leaveSetings; every entry re-reads the log.
    EXPECT_EQ(standins::journal(), (QStringList{"stack:3", "DiagnosticPage.read_diag_log()", "stack:4",
                                                "SettingsPage.leaveSetings()", "stack:3",
                                                "DiagnosticPage.read_diag_log()", "stack:1"}));
}

TEST_F(WindowFixture, RequestWithTabAndUnknownPage)
{
    // Calls the handler directly in order to pass a tab. The tab is selected last, after the page
    // is shown and its log is read.
    window->change_page_handler({AP::DiagnosticPage, 2});
    EXPECT_EQ(standins::journal(), (QStringList{"stack:3", "DiagnosticPage.read_diag_log()", "DiagnosticPage.goto_tab(2)"}));
    // A page that is not in the stack shows the home page.
    window->change_page_handler({AP::DiagnosticsLog, std::nullopt});
    EXPECT_EQ(window->mainWidget->currentIndex(), 0);
    // The stack falls back to index 0 while current_page keeps the requested value. After such a
    // request the two disagree, so current_page does not prove which page is visible.
    EXPECT_EQ(window->current_page, AP::DiagnosticsLog);
    EXPECT_FALSE(diagPolling());
}

TEST_F(WindowFixture, OpeningAFileFromSettingsShowsRunPageOnce)
{
    click(QStringLiteral("CONFIG"));
    // Removes the stack:4 entry from opening settings, leaving only what opening the file causes.
    standins::journal().clear();
    emit filePage()->file_opened(QStringLiteral("/gcode/part.nc"));
    // The run page's panel gets the file first, then settings is asked to leave, then the stack
    // moves. A single stack:1 shows that updating the bar's selection does not lead to a second
    // page change.
    EXPECT_EQ(standins::journal(), (QStringList{"RunPage.stream_panel.stream_openFile(1, \"/gcode/part.nc\")",
                                                "SettingsPage.leaveSetings()", "stack:1"}));
    EXPECT_EQ(window->current_page, AP::RunPage);
    // Nobody pressed RUN, so the window itself has to move the bar's selection and highlight along
    // with the page.
    EXPECT_EQ(window->sidebar->selected_page, AP::RunPage);
    EXPECT_EQ(window->sidebar->button(QStringLiteral("RUN"))->objectName(), QStringLiteral("ToolbarButtonGreen"));
    EXPECT_EQ(window->sidebar->button(QStringLiteral("CONFIG"))->objectName(), QStringLiteral("ToolbarButton"));
}

TEST_F(WindowFixture, RemoteUploadReachesFilePage)
{
    emit controller.hwEvents->file_uploaded();
    // The journal holds this one entry and no stack entry: an upload informs the file page without
    // switching to it.
    EXPECT_EQ(standins::journal(), QStringList{"FilePage.file_uploaded()"});
}

TEST_F(WindowFixture, MessagePageCoversPagesNotStatusBar)
{
    controller.display_message(MessageTypes::CONNECT);
    // Index 0 of topStack holds the pages together with the side bar, and index 1 the message
    // host. The status bar lies outside topStack, so it stays in view while a message covers the
    // rest.
    EXPECT_EQ(window->topStack->currentIndex(), 1);
    EXPECT_FALSE(window->topStack->isAncestorOf(window->statusBarWidget));
    EXPECT_TRUE(window->topStack->widget(0)->isAncestorOf(window->sidebar));
    controller.dismiss_message();
    EXPECT_EQ(window->topStack->currentIndex(), 0);
}

// Every `abort` on the bus, whoever raises it and from whichever thread, is one abort
// command on the link.
TEST_F(WindowFixture, EachBusAbortIsOneAbortFrame)
{
    FrameCapture frames(*controller.comm);
    constexpr int kFromGui = 3;
    for (int i = 0; i < kFromGui; ++i)
        emit controller.hwEvents->abort();
    constexpr int kFromBus = 4;
    // Runs the loop in the thread hwEvents lives in and waits for it to end. A blocking queued
    // call deadlocks if the receiver lives in the calling thread, so this needs hwEvents to live
    // in another one.
    QMetaObject::invokeMethod(controller.hwEvents, [this] {
        for (int i = 0; i < kFromBus; ++i)
            emit controller.hwEvents->abort();
    }, Qt::BlockingQueuedConnection);
    // Emissions from the other thread reach receivers in this thread as queued events. Without
    // this call the count below could miss them.
    QCoreApplication::processEvents();
    // Type 3 is counted as the abort command: 3 from this thread and 4 from the other make 7, and
    // the button press below makes 8.
    EXPECT_EQ(frames.count(3), kFromGui + kFromBus);

    QSignalSpy aborts(controller.hwEvents, &HardwareEvents::abort);
    window->sidebar->button(QStringLiteral("ABORT"))->click();
    EXPECT_EQ(aborts.count(), 1);
    EXPECT_EQ(frames.count(3), kFromGui + kFromBus + 1);
    // Each abort stops the spindle too; besides, only the job sender's cycle stop, its
    // answer to each abort.
    EXPECT_EQ(frames.count(115), kFromGui + kFromBus + 1);
    // With types 5 and 115 taken out, exactly the 8 aborts must remain, so a frame of any other
    // type would fail here.
    EXPECT_EQ(frames.types().count() - frames.count(5) - frames.count(115), kFromGui + kFromBus + 1);
}

TEST(Toolbar, EachBusAbortIsOneAbortFrame)
{
    ControllerModel &controller = sharedController();
    FrameCapture frames(*controller.comm);
    {
        Toolbar bar(nullptr, &controller);
        for (int i = 0; i < 5; ++i)
            emit controller.hwEvents->abort();
        EXPECT_EQ(frames.count(3), 5);
        // The click raises the total from 5 to 6. It would reach 7 if the button sent a command
        // itself as well as raising the bus's abort.
        bar.abortButton()->click();
        EXPECT_EQ(frames.count(3), 6);
    }
}

TEST(Toolbar, AbortButtonLooksPressedWhileHeld)
{
    ControllerModel &controller = sharedController();
    Toolbar bar(nullptr, &controller);
    // Emits the signals alone. clicked() is not emitted, so only the restyling is exercised.
    emit bar.abortButton()->pressed();
    EXPECT_EQ(bar.abortButton()->objectName(), QStringLiteral("ToolbarButtonWarning"));
    emit bar.abortButton()->released();
    EXPECT_EQ(bar.abortButton()->objectName(), QStringLiteral("ToolbarButtonDanger"));
}

// The ABORT members called by name: `abort` raises the bus's abort, which the bar answers
// with one abort command; `handle_abort` sends the command alone; the pressed/released
// pair restyles the button.
void checkAbortMembers(QObject *bar, QPushButton *button, ControllerModel &controller)
{
    FrameCapture frames(*controller.comm);
    QSignalSpy aborts(controller.hwEvents, &HardwareEvents::abort);
    // invokeMethod finds slots and invokable methods only, and returns false for an unknown name,
    // so a renamed or plain member stops the helper here.
    ASSERT_TRUE(QMetaObject::invokeMethod(bar, "abort"));
    QCoreApplication::processEvents();
    EXPECT_EQ(aborts.count(), 1);
    EXPECT_EQ(frames.count(3), 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(bar, "handle_abort"));
    // The bus count stays at 1 while the frame count goes to 2: handle_abort goes to the link
    // without raising the signal again.
    EXPECT_EQ(aborts.count(), 1);
    EXPECT_EQ(frames.count(3), 2);
    ASSERT_TRUE(QMetaObject::invokeMethod(bar, "handle_abort_pressed"));
    EXPECT_EQ(button->objectName(), QStringLiteral("ToolbarButtonWarning"));
    ASSERT_TRUE(QMetaObject::invokeMethod(bar, "handle_abort_released"));
    EXPECT_EQ(button->objectName(), QStringLiteral("ToolbarButtonDanger"));
}

TEST(NavigationBars, AbortMembersByName)
{
    ControllerModel &controller = sharedController();
    {
        // Each bar lives in its own block because both answer the bus's abort. Two alive together
        // would send two commands where the helper expects one.
        SCOPED_TRACE("Toolbar");
        Toolbar bar(nullptr, &controller);
        checkAbortMembers(&bar, bar.abortButton(), controller);
    }
    {
        SCOPED_TRACE("Sidebar");
        Sidebar bar(nullptr, &controller);
        checkAbortMembers(&bar, bar.button(QStringLiteral("ABORT")), controller);
    }
}

TEST(Toolbar, PageSelectionMarksItsButtons)
{
    ControllerModel &controller = sharedController();
    Toolbar bar(nullptr, &controller);
    QSignalSpy requests(&bar, &Toolbar::page_selected);
    bar.page_clicked(AP::MainPage);
    EXPECT_EQ(requests.count(), 0);

    // The object names expected after a page is selected. `menu` is the settings button, which
    // turns green along with either of its entries, `diag` or `config`.
    struct Marked {
        AP page;
        QString main, run, files, menu, diag, config;
    };
    // MainPage comes last because it is selected at the start: as the first row it would send no
    // request and the check in the loop would fail.
    const Marked table[] = {
        {AP::DiagnosticPage, "ToolbarButton", "ToolbarButton", "ToolbarButton", "ToolbarButtonGreen",
         "ToolbarSubMenuButtonGreen", "ToolbarSubMenuButton"},
        {AP::SettingsPage, "ToolbarButton", "ToolbarButton", "ToolbarButton", "ToolbarButtonGreen",
         "ToolbarSubMenuButton", "ToolbarSubMenuButtonGreen"},
        {AP::RunPage, "ToolbarButton", "ToolbarButtonGreen", "ToolbarButton", "ToolbarButton", "ToolbarSubMenuButton",
         "ToolbarSubMenuButton"},
        {AP::FilePage, "ToolbarButton", "ToolbarButton", "ToolbarButtonGreen", "ToolbarButton", "ToolbarSubMenuButton",
         "ToolbarSubMenuButton"},
        {AP::MainPage, "ToolbarButtonGreen", "ToolbarButton", "ToolbarButton", "ToolbarButton", "ToolbarSubMenuButton",
         "ToolbarSubMenuButton"},
    };
    for (const Marked &m : table) {
        bar.page_clicked(m.page);
        ASSERT_FALSE(requests.isEmpty());
        // Takes the request out of the spy, so the next row cannot pass on this one.
        const auto request = requests.takeLast().at(0).value<NavigationRequest>();
        EXPECT_EQ(request.page, m.page);
        EXPECT_FALSE(request.tab.has_value());
        EXPECT_EQ(bar.mainButton()->objectName(), m.main);
        EXPECT_EQ(bar.runButton()->objectName(), m.run);
        EXPECT_EQ(bar.filesButton()->objectName(), m.files);
        EXPECT_EQ(bar.settingsButton()->objectName(), m.menu);
        EXPECT_EQ(bar.diagEntry()->objectName(), m.diag);
        EXPECT_EQ(bar.configEntry()->objectName(), m.config);
    }
}

TEST(Toolbar, OutputsFollowTheBoardsReport)
{
    ControllerModel &controller = sharedController();
    QList<QByteArray> sent;
    controller.comm->setFrameSink([&sent](const QByteArray &frame) { sent << frame; });
    controller.gate->noteMachState(MachState::IDLE); // switching on needs an idle machine
    Toolbar bar(nullptr, &controller);
    ASSERT_EQ(bar.outputButtons().size(), 4);
    EXPECT_EQ(bar.outputButtons().at(0)->text(), QStringLiteral("OUT0"));

    // Before any report every output counts as off: a press switches it on.
    bar.outputButtons().at(2)->click();
    ASSERT_EQ(sent.size(), 1);
    // Differs from the switch-off frame further down only in the sixth byte, 01 here and 00 there.
    EXPECT_EQ(sent.at(0).toHex(), QByteArray("010700300201ff"));
    // The press alone leaves the stored state off. Only the board's report changes it, and the
    // next press is chosen from that state.
    EXPECT_EQ(bar.output_state[2], false);

    emit controller.hwEvents->gpio_output(OutputFlags{false, false, true, false});
    EXPECT_EQ(bar.outputButtons().at(2)->objectName(), QStringLiteral("ToolbarSubMenuButtonGreen"));
    EXPECT_EQ(bar.outputButtons().at(2)->property("picturePath").toString(), QStringLiteral("res/toggle_on.svg"));
    EXPECT_EQ(bar.outputButtons().at(0)->property("picturePath").toString(), QStringLiteral("res/toggle_off.svg"));
    bar.outputButtons().at(2)->click();
    EXPECT_EQ(sent.at(1).toHex(), QByteArray("010700300200ff"));
    // Valid indexes are 0 to 3. One past each end must be ignored, so the number of sent frames
    // stays at 2.
    bar.toggle_output(4);
    bar.toggle_output(-1);
    EXPECT_EQ(sent.size(), 2);

    controller.settings->set_parameter(QStringLiteral("output_labels"),
                                       QStringList{"Vacuum", "Dust", "Light", "Air"});
    emit controller.hwEvents->settings_new_output_labels();
    EXPECT_EQ(bar.outputButtons().at(3)->text(), QStringLiteral("Air"));
    // Puts the labels back, since the settings belong to the shared controller and this test
    // itself expects OUT0 at its start.
    controller.settings->set_parameter(QStringLiteral("output_labels"), QStringList{"OUT0", "OUT1", "OUT2", "OUT3"});
}

TEST(Toolbar, UpdateEntryRequestsUpdatePage)
{
    ControllerModel &controller = sharedController();
    Toolbar bar(nullptr, &controller);
    QSignalSpy requests(&controller, &ControllerModel::message_request);
    bar.updateEntry()->click();
    ASSERT_EQ(requests.count(), 1);
    // The signal carries one list: the message type first, then the page's arguments, here an
    // invalid QVariant.
    const QVariantList request = requests.at(0).at(0).toList();
    EXPECT_EQ(request.at(0).value<MessageTypes>(), MessageTypes::UPDATE);
    EXPECT_FALSE(request.at(1).isValid());
}

TEST(Sidebar, StartsCollapsedAndAnimatesBothWays)
{
    ControllerModel &controller = sharedController();
    Sidebar bar(nullptr, &controller);
    EXPECT_EQ(bar.width(), 70);
    EXPECT_EQ(bar.objectName(), QStringLiteral("Sidebar"));
    // isHidden() tells whether the label itself was hidden. The bar is never shown here, so
    // isVisible() would be false in both states.
    for (SvgButton *b : bar.menu_buttons)
        EXPECT_TRUE(b->label()->isHidden()) << b->text().toStdString();

    bar.button(QStringLiteral("HIDE"))->click();
    // A QPointer turns null when the animation is deleted, so it can still be tested after the bar
    // has dropped it.
    QPointer<QPropertyAnimation> expanding = bar.animation();
    ASSERT_TRUE(expanding);
    // Raising the minimum forces the bar wider. Collapsing animates maximumWidth instead, because
    // lowering a minimum does not make a widget narrower.
    EXPECT_EQ(expanding->propertyName(), QByteArray("minimumWidth"));
    EXPECT_EQ(expanding->startValue().toInt(), 70);
    EXPECT_EQ(expanding->endValue().toInt(), 250);
    EXPECT_EQ(expanding->duration(), 300);
    EXPECT_EQ(expanding->easingCurve().type(), QEasingCurve::InOutQuart);
    for (SvgButton *b : bar.menu_buttons)
        EXPECT_FALSE(b->label()->isHidden());

    // Half-way through, the operator presses again: the expansion stops and the bar
    // collapses from where it got to.
    expanding->setCurrentTime(150);
    // At 150 of 300 ms the symmetric curve is half-way, so about 70 + 180 / 2 = 160. The test asks
    // only for a width strictly between the ends.
    const int midway = bar.width();
    ASSERT_GT(midway, 70);
    ASSERT_LT(midway, 250);
    bar.button(QStringLiteral("HIDE"))->click();
    // Both outcomes are accepted, because deletion may be deferred until after the stop.
    EXPECT_TRUE(expanding.isNull() || expanding->state() == QAbstractAnimation::Stopped);
    QPointer<QPropertyAnimation> collapsing = bar.animation();
    ASSERT_TRUE(collapsing);
    EXPECT_EQ(collapsing->propertyName(), QByteArray("maximumWidth"));
    EXPECT_EQ(collapsing->startValue().toInt(), midway);
    EXPECT_EQ(collapsing->endValue().toInt(), 70);
    // Jumps to the end of the 300 ms, which finishes the animation without waiting in real time.
    collapsing->setCurrentTime(300);
    // Objects given to deleteLater() go only when this event is delivered, so it is sent by hand
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(expanding.isNull());
    EXPECT_EQ(bar.width(), 70);
    for (SvgButton *b : bar.menu_buttons)
        EXPECT_TRUE(b->label()->isHidden());
}

TEST(Sidebar, HighlightAndRequests)
{
    ControllerModel &controller = sharedController();
    Sidebar bar(nullptr, &controller);
    QSignalSpy requests(&bar, &Sidebar::page_selected);
    bar.page_clicked(AP::SettingsPage);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).value<NavigationRequest>(), (NavigationRequest{AP::SettingsPage, std::nullopt}));
    for (const char *label : {"MAIN", "RUN", "FILES", "DIAG"})
        EXPECT_EQ(bar.button(QString::fromLatin1(label))->objectName(), QStringLiteral("ToolbarButton"));
    EXPECT_EQ(bar.button(QStringLiteral("CONFIG"))->objectName(), QStringLiteral("ToolbarButtonGreen"));
    // The second selection of the same page sends nothing, so the count stays at 1.
    bar.page_clicked(AP::SettingsPage);
    EXPECT_EQ(requests.count(), 1);
}

} // namespace
