// The status bar: tool read-out in both unit systems, pictures, the connection button's
// states and pulse, and the Raspberry Pi's network picture and power menu.
#include "ShellTestSupport.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/shell/BoardSearch.h"
#include "ui/shell/StatusBar.h"

#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>
#include <QtTest/QSignalSpy>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

// What the settings page's network tab offers the status bar.
class FakeNetwork : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool last_test_had_data MEMBER last_test_had_data)
public:
    // Decides the picture once the cable is gone: with false the bar falls back to wifi_off, with
    // true to wifi_on.
    bool last_test_had_data = false;
    // Counts the connection tests the bar asks for; building it must cause exactly one.
    int tests = 0;
public slots:
    void test_connection() { ++tests; }
signals:
    void wifi_connected();
    void wifi_disconnected();
    void ethernet_connected();
    void ethernet_disconnected();
};

// Stands in for the controller's game controller. It has to be in place before the bar is built
// and taken out again before it is destroyed.
class FakeGamepad : public QObject {
    Q_OBJECT
signals:
    void gamepad_connect_state(bool connected);
};

// Each test builds its own bar, but the controller is shared between tests, so whatever a test
// changes there has to be put back.
class StatusFixture : public ::testing::Test {
protected:
    // The orientation is static and the bar's contents depend on it, so it is set before build().
    // This also undoes the landscape test's change for the test that follows.
    void SetUp() override { ControllerModel::screen_orientation = ScreenOrientation::PORTRAIT; }
    void TearDown() override
    {
        // The bar goes first, so the settings are put back with no bar left to react.
        bar.reset();
        // Without these two resets the laser and tool change tests would alter the initial
        // pictures the other tests expect.
        controller.settings->set_parameter(QStringLiteral("spindle_mode"), SpindleModes::ignore);
        controller.settings->set_parameter(QStringLiteral("toolchange_mode"), ToolChangeModes::disabled);
    }
    void build(bool pi = false, QObject *net = nullptr)
    {
        bar = std::make_unique<StatusBar>(nullptr, &controller, net, pi);
    }
    // Emits from the bus's own thread, as the decoder does, and delivers the calls.
    template <class F>
    void fromBus(F emitter)
    {
        // Runs the emitter in the bus's thread and waits for it, so lambdas may capture locals by
        // reference. It would deadlock if called from the bus's own thread. The bar's slots are
        // then queued to this thread, and without processEvents() the expectations would still see
        // the old read-outs.
        QMetaObject::invokeMethod(controller.hwEvents, emitter, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }
    // The button's object name carries the connection state, so the tests read the state from it.
    QString connectName() const { return bar->connectButton()->objectName(); }

    ControllerModel &controller = sharedController();
    std::unique_ptr<StatusBar> bar;
};

TEST_F(StatusFixture, StartsWithItsInitialReadouts)
{
    build();
    EXPECT_EQ(bar->objectName(), QStringLiteral("StatusBar"));
    EXPECT_FALSE(bar->isSizeGripEnabled());
    EXPECT_EQ(bar->distText(), QStringLiteral("ABS"));
    EXPECT_EQ(bar->unitsText(), QStringLiteral("MM"));
    // Placeholder figures, shown until the first tool report.
    EXPECT_EQ(bar->toolText(), QStringLiteral("Ø12.345 | ↕12.345"));
    EXPECT_EQ(bar->spindlePicture(), QStringLiteral("res/SpindleOff.svg"));
    EXPECT_EQ(bar->probePicture(), QStringLiteral("res/ProbeOff.svg"));
    EXPECT_EQ(bar->toolsetPicture(), QStringLiteral("res/ToolsetOff.svg"));
    EXPECT_EQ(bar->toolchangePicture(), QStringLiteral("res/ToolchangeDisabled.svg"));
    EXPECT_EQ(bar->gamepadPicture(), QStringLiteral("res/gamepad_disconnected.svg"));
    // A disconnected pendant has no picture at all, unlike the gamepad, which has one for that
    // state.
    EXPECT_EQ(bar->pendantPicture(), QString());
    EXPECT_EQ(bar->connectPicture(), QStringLiteral("res/usb_disconnected.png"));
    EXPECT_EQ(connectName(), QStringLiteral("StatusBarWarning"));
    EXPECT_TRUE(bar->connectButton()->isEnabled());
    // No power menu because build() defaults to a machine that is not a Raspberry Pi; no logo or
    // version because the orientation is portrait.
    EXPECT_EQ(bar->powerButton(), nullptr);
    EXPECT_EQ(bar->brandingView(), nullptr);
    EXPECT_EQ(bar->versionWidget(), nullptr);
}

// Diameter and offset are in millimetres whatever `units` says; `text` holds the converted result.
struct ToolCase {
    const char *units;
    int tool;
    double diameter;
    double offset;
    const char *text;
    const char *button;
};

class ToolReadout : public StatusFixture, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolReadout, TextInMachineUnits)
{
    const ToolCase &c = GetParam();
    build();
    // The units come last, so the final text has to be worked out from tool values that arrived
    // earlier.
    fromBus([this, c] {
        emit controller.hwEvents->tool_num(c.tool);
        emit controller.hwEvents->tool_diameter(c.diameter);
        emit controller.hwEvents->tool_offset(c.offset);
        emit controller.hwEvents->current_units(QString::fromLatin1(c.units));
    });
    EXPECT_EQ(bar->toolText(), QString::fromUtf8(c.text));
    EXPECT_EQ(bar->unitsText(), QString::fromLatin1(c.button));
}

// Imperial divides by 25.4: 6.35 becomes 0.25 and 25.4 becomes 1.0. Values are rounded to three
// decimals and trailing zeros dropped down to one, so 3.1754 reads 3.175 and -12.0004 reads -12.0.
// Tool 0 reads "No tool" whatever its diameter and offset.
INSTANTIATE_TEST_SUITE_P(Shell, ToolReadout,
                         ::testing::Values(ToolCase{"metric", 3, 6.35, 25.4, "T3Ø6.35 | ↕ 25.4", "MM"},
                                           ToolCase{"imperial", 3, 6.35, 25.4, "T3Ø0.25 | ↕ 1.0", "IN"},
                                           ToolCase{"metric", 12, 6.0, 0.0, "T12Ø6.0 | ↕ 0.0", "MM"},
                                           ToolCase{"metric", 1, 3.1754, -12.0004, "T1Ø3.175 | ↕ -12.0", "MM"},
                                           ToolCase{"imperial", 7, 3.175, 0.127, "T7Ø0.125 | ↕ 0.005", "IN"},
                                           ToolCase{"metric", 0, 6.35, 25.4, "No tool", "MM"},
                                           ToolCase{"imperial", 0, 1.0, 1.0, "No tool", "IN"}));

// A change that may have left a tool on the spindle books its tool unknown: the read-out
// says so at once, and shows the tool again once one is booked.
TEST_F(StatusFixture, ToolReadoutShowsAnUnknownSpindle)
{
    build();
    // The controller is shared: the next test finds a known, empty spindle whatever happens here.
    const auto known = qScopeGuard([this] { controller.state->set_value(QStringLiteral("current_tool"), 0); });
    // The tool is booked in the state first and then announced on the bus, the same order as for
    // tool 5 below.
    controller.state->set_value(QStringLiteral("current_tool"), 3);
    fromBus([this] { emit controller.hwEvents->tool_num(3); });
    ASSERT_TRUE(bar->toolText().startsWith(QLatin1String("T3")));
    // No bus signal and no turn of the event loop follows, so the state change alone must reach
    // the read-out.
    controller.state->set_spindle_tool_unknown();
    EXPECT_EQ(bar->toolText(), QStringLiteral("Tool unknown"));
    controller.state->set_value(QStringLiteral("current_tool"), 5);
    fromBus([this] { emit controller.hwEvents->tool_num(5); });
    EXPECT_TRUE(bar->toolText().startsWith(QLatin1String("T5")));
}

TEST_F(StatusFixture, UnitsButtonAsksTheBoardAndWaitsForItsReport)
{
    build();
    // Records the frames handed to the link, so the test can tell a refused click from one that
    // was sent.
    FrameCapture frames(*controller.comm);
    bar->unitsButton()->click();
    EXPECT_TRUE(frames.types().isEmpty()); // no board state yet: the gate refuses
    // The same click passes once the gate knows the machine is IDLE.
    controller.gate->noteMachState(MachState::IDLE);
    bar->unitsButton()->click();
    // The MDI units line, then the board is asked for its modal state and offsets back.
    ASSERT_FALSE(frames.types().isEmpty());
    EXPECT_EQ(frames.types().first(), 0x40);
    EXPECT_EQ(frames.types().size(), 6);
    // The click does not change the label by itself; it stays at MM until a current_units report
    // arrives, and none does here.
    EXPECT_EQ(bar->unitsText(), QStringLiteral("MM"));
}

TEST_F(StatusFixture, ConnectionStatesAndPulse)
{
    build();
    QSignalSpy spy(controller.comm, &CommPort::connect_state);
    int searches = 0;
    // Replaces the board search, so the click at the end only raises the counter.
    setBoardSearchHook([&searches] { ++searches; });

    // A first failed search changes nothing; reports while disconnected do not pulse.
    bar->set_connect_state(CommResult::FAIL);
    fromBus([this] { emit controller.hwEvents->status_frame(); });
    EXPECT_EQ(connectName(), QStringLiteral("StatusBarWarning"));
    // Still the starting value: a failure before any connection is not treated as a lost one,
    // which gives -1 further down.
    EXPECT_EQ(bar->okState, 0);

    fromBus([this] { emit controller.comm->connect_state(CommResult::SUCCESS); });
    EXPECT_EQ(connectName(), QStringLiteral("StatusBarOK"));
    EXPECT_EQ(bar->connectPicture(), QStringLiteral("res/usb_connected.png"));
    // While connected the button is disabled, so a click cannot start another search.
    EXPECT_FALSE(bar->connectButton()->isEnabled());

    // One step per status frame, starting from StatusBarOK: OK1, OK2, OK1, OK, then again from the
    // start. The cycle is four frames long, so six frames show it wrapping round and leave it at
    // OK2.
    QStringList pulse;
    for (int i = 0; i < 6; ++i) {
        fromBus([this] { emit controller.hwEvents->status_frame(); });
        pulse << connectName();
    }
    EXPECT_EQ(pulse, (QStringList{"StatusBarOK1", "StatusBarOK2", "StatusBarOK1", "StatusBarOK", "StatusBarOK1",
                                  "StatusBarOK2"}));

    // A repeated SUCCESS leaves the pulse where it was.
    bar->set_connect_state(CommResult::SUCCESS);
    EXPECT_EQ(connectName(), QStringLiteral("StatusBarOK2"));
    EXPECT_EQ(bar->okState, 2);

    // Losing an established connection resets picture and name and enables the button again, which
    // makes the click below possible.
    bar->set_connect_state(CommResult::ERROR);
    EXPECT_EQ(connectName(), QStringLiteral("StatusBarWarning"));
    EXPECT_EQ(bar->okState, -1);
    EXPECT_EQ(bar->connectPicture(), QStringLiteral("res/usb_disconnected.png"));
    EXPECT_TRUE(bar->connectButton()->isEnabled());
    bar->connectButton()->click();
    EXPECT_EQ(searches, 1);
    // The hook refers to a local counter and outlives the bar, so it has to be cleared before the
    // test returns.
    setBoardSearchHook({});
}

TEST_F(StatusFixture, StatePictures)
{
    build();
    fromBus([this] {
        emit controller.hwEvents->probe_state(1);
        emit controller.hwEvents->toolset_state(1);
        emit controller.hwEvents->spindle_onoff(true);
        emit controller.hwEvents->jdq4_connected(true);
    });
    EXPECT_EQ(bar->probePicture(), QStringLiteral("res/ProbeOn.svg"));
    EXPECT_EQ(bar->toolsetPicture(), QStringLiteral("res/ToolsetOn.svg"));
    EXPECT_EQ(bar->spindlePicture(), QStringLiteral("res/SpindleOn.svg"));
    EXPECT_EQ(bar->pendantPicture(), QStringLiteral("res/pendant_connected.svg"));
    // Only the probe, the distance mode and the pendant change in this second batch; each picture
    // follows its own signal.
    fromBus([this] {
        emit controller.hwEvents->probe_state(0);
        emit controller.hwEvents->dist_mode(QStringLiteral("INC"));
        emit controller.hwEvents->jdq4_connected(false);
    });
    EXPECT_EQ(bar->probePicture(), QStringLiteral("res/ProbeOff.svg"));
    EXPECT_EQ(bar->distText(), QStringLiteral("INC"));
    EXPECT_EQ(bar->pendantPicture(), QString());
}

TEST_F(StatusFixture, LaserModeShowsTheLaser)
{
    build();
    // Changing the setting is not enough: the spindle picture still appears below, until
    // settings_spindle_mode tells the bar to switch.
    controller.settings->set_parameter(QStringLiteral("spindle_mode"), SpindleModes::laser_pwm);
    fromBus([this] { emit controller.hwEvents->spindle_onoff(true); });
    EXPECT_EQ(bar->spindlePicture(), QStringLiteral("res/SpindleOn.svg"));
    fromBus([this] { emit controller.hwEvents->settings_spindle_mode(3); });
    // The spindle is still on, yet the laser shows as off, because in laser mode the picture waits
    // for pwm_output.
    EXPECT_EQ(bar->spindlePicture(), QStringLiteral("res/LaserOff.svg"));
    // Emitted from the test's own thread, so the bar has reacted by the time emit returns and no
    // event processing is needed.
    emit controller.hwEvents->pwm_output(true);
    EXPECT_EQ(bar->spindlePicture(), QStringLiteral("res/LaserOn.svg"));
    // Turning the spindle off also turns the laser picture off, although pwm_output last reported
    // true.
    fromBus([this] { emit controller.hwEvents->spindle_onoff(false); });
    EXPECT_EQ(bar->spindlePicture(), QStringLiteral("res/LaserOff.svg"));
}

TEST_F(StatusFixture, ToolChangeModePicture)
{
    // Set before build() to show that a new bar reads the mode itself, with no signal needed.
    controller.settings->set_parameter(QStringLiteral("toolchange_mode"), ToolChangeModes::rapid_change);
    build();
    EXPECT_EQ(bar->toolchangePicture(), QStringLiteral("res/ToolchangeATC.svg"));
    controller.settings->set_parameter(QStringLiteral("toolchange_mode"), ToolChangeModes::manual);
    // A bar that already exists learns of the new mode through this signal.
    emit controller.hwEvents->settings_toolchange_mode();
    EXPECT_EQ(bar->toolchangePicture(), QStringLiteral("res/ToolchangeManual.svg"));
}

TEST_F(StatusFixture, GameControllerPicture)
{
    FakeGamepad pad;
    // Has to precede build(), since the bar picks up the pad's signal when it is made.
    controller.game_controller = &pad;
    build();
    emit pad.gamepad_connect_state(true);
    EXPECT_EQ(bar->gamepadPicture(), QStringLiteral("res/gamepad_connected.svg"));
    emit pad.gamepad_connect_state(false);
    EXPECT_EQ(bar->gamepadPicture(), QStringLiteral("res/gamepad_disconnected.svg"));
    // The pad is a local and is gone before TearDown() runs, so the bar is dropped here and the
    // shared controller's pointer cleared, or it would dangle into the next test.
    bar.reset();
    controller.game_controller = nullptr;
}

TEST_F(StatusFixture, LandscapeAddsLogoAndVersionBeforeConnection)
{
    // Must come before build(), because the logo and version are added when the bar is
    // constructed.
    ControllerModel::screen_orientation = ScreenOrientation::LANDSCAPE;
    build();
    ASSERT_NE(bar->brandingView(), nullptr);
    ASSERT_NE(bar->versionWidget(), nullptr);
    // Positions mean something only after the layout has run, hence the size, show() and event
    // processing before measuring.
    bar->resize(1280, 60);
    bar->show();
    QCoreApplication::processEvents();
    // mapTo() brings all three positions into the bar's coordinates, so they compare correctly
    // even if the widgets have different parents.
    const int logoX = bar->brandingView()->mapTo(bar.get(), QPoint()).x();
    const int versionX = bar->versionWidget()->mapTo(bar.get(), QPoint()).x();
    const int connectX = bar->connectButton()->mapTo(bar.get(), QPoint()).x();
    EXPECT_LT(logoX, versionX);
    EXPECT_LT(versionX, connectX);
}

TEST_F(StatusFixture, NetworkPictureOnRaspberryPi)
{
    FakeNetwork net;
    build(true, &net);
    // Building the bar starts one connection test; its outcome would arrive through the signals,
    // so the picture begins as wifi_off.
    EXPECT_EQ(net.tests, 1);
    EXPECT_EQ(bar->networkPicture(), QStringLiteral("res/wifi_off.svg"));
    emit net.wifi_connected();
    EXPECT_EQ(bar->networkPicture(), QStringLiteral("res/wifi_on.svg"));
    // Ethernet takes precedence over a WiFi connection that is already up.
    emit net.ethernet_connected();
    EXPECT_EQ(bar->networkPicture(), QStringLiteral("res/ethernet.svg"));
    // WiFi was reported connected earlier, but that is not remembered: the picture depends on
    // last_test_had_data, which is still false.
    emit net.ethernet_disconnected();
    EXPECT_EQ(bar->networkPicture(), QStringLiteral("res/wifi_off.svg"));
    net.last_test_had_data = true;
    emit net.ethernet_disconnected();
    EXPECT_EQ(bar->networkPicture(), QStringLiteral("res/wifi_on.svg"));
    emit net.wifi_disconnected();
    EXPECT_EQ(bar->networkPicture(), QStringLiteral("res/wifi_off.svg"));
    // The network object is a local of this test, so the bar that uses it goes first.
    bar.reset();
}

TEST_F(StatusFixture, PowerMenuOnlyOnRaspberryPi)
{
    build(true);
    ASSERT_NE(bar->powerButton(), nullptr);
    EXPECT_EQ(bar->powerButton()->objectName(), QStringLiteral("StatusBarMenuButton"));
    EXPECT_EQ(bar->powerMenu()->objectName(), QStringLiteral("StatusbarMenu"));
    QStringList labels;
    int separators = 0;
    for (QAction *action : bar->powerMenu()->actions()) {
        // Separators must be skipped before the cast below, which takes for granted that the
        // action is a QWidgetAction.
        if (action->isSeparator()) {
            ++separators;
            continue;
        }
        auto *button = qobject_cast<QPushButton *>(static_cast<QWidgetAction *>(action)->defaultWidget());
        ASSERT_NE(button, nullptr);
        labels << button->text();
        EXPECT_EQ(button->objectName(), QStringLiteral("ToolbarButtonDanger"));
    }
    EXPECT_EQ(labels, (QStringList{"RESTART", "REBOOT", "SHUTDOWN"}));
    // One between each pair of the three entries.
    EXPECT_EQ(separators, 2);
}

struct PowerCase {
    const char *name;
    bool reboot;
    QMessageBox::StandardButton answer;
    // What the fake runner returns for the command; anything but 0 stands for a failed command.
    int exitCode;
    // The complete command lines expected, empty when the operator declines.
    QStringList commands;
    // How often the bar must ask the program to quit through shutdown_req.
    int quitRequests;
};

void PrintTo(const PowerCase &c, std::ostream *os) { *os << c.name; }

class PowerMenu : public StatusFixture, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerMenu, AsksThenRunsTheCommand)
{
    const PowerCase &c = GetParam();
    build(true);
    QStringList commands;
    // Takes the place of the real process runner, so the command is recorded and the computer
    // running the tests stays up. It must be set before reboot() or shutdown() is called.
    bar->setProcessRunner([&commands, &c](const QString &program, const QStringList &args) {
        commands << (QStringList{program} + args).join(QLatin1Char(' '));
        ProcessResult result;
        result.started = true;
        result.exitCode = c.exitCode;
        return result;
    });
    QSignalSpy quit(controller.hwEvents, &HardwareEvents::shutdown_req);
    // Has to exist before the call, as the question is asked and answered while reboot() or
    // shutdown() is still running.
    ModalAnswerer operatorAnswers(c.answer);
    if (c.reboot)
        bar->reboot();
    else
        bar->shutdown();
    // Title and text of each question, joined by a bar; exactly one question is expected, also
    // when the answer is No.
    EXPECT_EQ(operatorAnswers.seen,
              QStringList{c.reboot ? QStringLiteral("Restart|Confirm Reboot?") : QStringLiteral("Shutdown|Confirm Shutdown?")});
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(quit.count(), c.quitRequests);
}

// The program quits only after a Yes and a command that exits with 0. RebootNo asks but runs
// nothing; ShutdownFails runs its command, gets exit code 1 and keeps the program open.
INSTANTIATE_TEST_SUITE_P(
    Shell, PowerMenu,
    ::testing::Values(PowerCase{"RebootYes", true, QMessageBox::Yes, 0, {"sudo nohup shutdown -r now"}, 1},
                      PowerCase{"ShutdownYes", false, QMessageBox::Yes, 0, {"sudo nohup shutdown -h now"}, 1},
                      PowerCase{"RebootNo", true, QMessageBox::No, 0, {}, 0},
                      PowerCase{"ShutdownFails", false, QMessageBox::Yes, 1, {"sudo nohup shutdown -h now"}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

#include "test_StatusBar.moc"
