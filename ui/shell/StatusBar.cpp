/*
 * Shows the machine's state in one row and offers the units toggle, the board search and, on a
 * Raspberry Pi, the power menu. `build` creates the widgets first and then connects the bus,
 * state, settings and link signals to the `update_*` slots, which redraw single cells. Pictures
 * keep their path in the `picturePath` property, which the getters read back. The link button
 * pulses with status frames, throttled by a timer, as long as the last link result was a success.
 * Restart, reboot and shutdown first ask the machine gate for leave.
 */
#include "ui/shell/StatusBar.h"

#include "core/state/MachineGate.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/NumberFormat.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/shell/BoardSearch.h"
#include "ui/shell/PageFactory.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QWidgetAction>

namespace {

// Side in pixels of the square used for the indicator pictures and the power button's icon.
constexpr int kPictureSide = 40;

// Returns an SVG drawn over a `side` by `side` square, or another image scaled to fit inside it
// with its proportions kept. An unreadable SVG gives a transparent square of full size, while
// another unreadable file gives a null pixmap.
QPixmap renderPicture(const QString &relativePath, int side)
{
    const QString path = resource_path(relativePath);
    if (relativePath.endsWith(QLatin1String(".svg"))) {
        QPixmap pixmap(side, side);
        // A new pixmap's content is undefined, so it has to be cleared before an SVG with
        // transparent areas is painted on it.
        pixmap.fill(Qt::transparent);
        QSvgRenderer renderer(path);
        if (renderer.isValid()) {
            QPainter painter(&pixmap);
            renderer.render(&painter);
        }
        return pixmap;
    }
    QPixmap pixmap(path);
    if (pixmap.isNull())
        return pixmap;
    return pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QWidget *expandingSpacer(QWidget *parent)
{
    auto *gap = new QWidget(parent);
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return gap;
}

QWidget *fixedSpacer(QWidget *parent, int width)
{
    auto *gap = new QWidget(parent);
    gap->setFixedWidth(width);
    return gap;
}

} // namespace

// Detects the platform and delegates; the other constructor takes the answer as a parameter, so
// either layout can be built on any machine.
StatusBar::StatusBar(QWidget *parent, ControllerModel *controller, QObject *net)
    : StatusBar(parent, controller, net, is_raspberry_pi())
{
}

StatusBar::StatusBar(QWidget *parent, ControllerModel *controller, QObject *net, bool raspberry_pi)
    : QStatusBar(parent), m_controller(controller), m_run(defaultProcessRunner())
{
    build(net, raspberry_pi);
}

// Puts a title and its readout into one status bar cell. The readout is created without a parent
// and handed over here, so the pair owns it afterwards.
QWidget *StatusBar::readoutPair(const QString &title, QWidget *readout)
{
    auto *pair = new QWidget(this);
    auto *layout = new QHBoxLayout(pair);
    layout->setAlignment(Qt::AlignLeft);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(title, pair);
    label->setObjectName(QStringLiteral("StatusBar"));
    layout->addWidget(label);
    readout->setParent(pair);
    readout->setContentsMargins(5, 0, 5, 0);
    readout->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(readout);
    return pair;
}

QLabel *StatusBar::addPicture(const QString &path)
{
    auto *label = new QLabel(this);
    // Narrow gaps: the whole row has to fit an 800 px portrait panel.
    const int gap = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT ? 0 : 2;
    label->setContentsMargins(gap, 0, gap, 0);
    setPicture(label, path);
    addWidget(label);
    return label;
}

// Stores the path before drawing, so the getters report the requested picture even if its file
// could not be loaded. An empty path clears and hides the cell, and a later path shows it again.
void StatusBar::setPicture(QLabel *label, const QString &path)
{
    label->setProperty("picturePath", path);
    // No picture, no cell: an empty item would show as a gap in the row.
    if (path.isEmpty())
        label->clear();
    else
        label->setPixmap(renderPicture(path, kPictureSide));
    label->setVisible(!path.isEmpty());
}

void StatusBar::setConnectPicture(const QString &path)
{
    m_connect->setIcon(QIcon(resource_path(path)));
    m_connect->setProperty("picturePath", path);
}

// Called once, from the constructor. The order matters: cells exist before a signal that redraws
// them is connected, and the network cell exists before its connection test runs.
void StatusBar::build(QObject *net, bool raspberry_pi)
{
    setSizeGripEnabled(false);
    setObjectName(QStringLiteral("StatusBar"));
    HardwareEvents *bus = m_controller->hwEvents;

    m_dist = new QLabel(QStringLiteral("ABS"));
    m_dist->setObjectName(QStringLiteral("StatusBarReadout"));
    addWidget(readoutPair(QStringLiteral("Dist:"), m_dist));

    m_units = new QPushButton(QStringLiteral("MM"));
    m_units->setObjectName(QStringLiteral("StatusBarReadoutButton"));
    connect(m_units, &QPushButton::clicked, this, &StatusBar::toggle_units);
    addWidget(readoutPair(QStringLiteral("Units:"), m_units));

    m_tool = new QLabel(QStringLiteral("Ø12.345 | ↕12.345"));
    m_tool->setObjectName(QStringLiteral("StatusBarToolReadout"));
    addWidget(readoutPair(QStringLiteral("Tool:"), m_tool));

    m_spindle = addPicture(QStringLiteral("res/SpindleOff.svg"));
    m_probe = addPicture(QStringLiteral("res/ProbeOff.svg"));
    m_toolset = addPicture(QStringLiteral("res/ToolsetOff.svg"));
    m_toolchange = addPicture(QStringLiteral("res/ToolchangeDisabled.svg"));
    // The line above only places a default picture; this reads the configured mode at once instead
    // of waiting for the settings signal to announce a change.
    update_toolchange_mode();
    m_gamepad = addPicture(QStringLiteral("res/gamepad_disconnected.svg"));
    // Starts with no path and so takes no room until a pendant reports itself.
    m_pendant = addPicture(QString());

    if (raspberry_pi) {
        m_network = addPicture(QStringLiteral("res/wifi_off.svg"));
        if (net) {
            m_net = net;
            // `net` is known here only as a QObject, so signals and slots are matched by text at
            // run time. A misspelled name would compile and merely log a warning.
            connect(net, SIGNAL(wifi_connected()), this, SLOT(network_wifi_connected()));
            connect(net, SIGNAL(wifi_disconnected()), this, SLOT(network_wifi_disconnected()));
            connect(net, SIGNAL(ethernet_connected()), this, SLOT(network_ethernet_connected()));
            connect(net, SIGNAL(ethernet_disconnected()), this, SLOT(network_ethernet_disconnected()));
            // Runs after the four connections, so an outcome it signals during the call already
            // reaches the picture. The direct connection makes it run before `build` goes on.
            QMetaObject::invokeMethod(net, "test_connection", Qt::DirectConnection);
        }
    }

    if (ControllerModel::screen_orientation == ScreenOrientation::LANDSCAPE) {
        addWidget(expandingSpacer(this), 1);
        m_branding = PageFactory::createBrandingView(this, 20);
        m_branding->setSizePolicy(QSizePolicy::Expanding, m_branding->sizePolicy().verticalPolicy());
        addWidget(m_branding, 1);
        addWidget(fixedSpacer(this, 20));
        m_version = PageFactory::createVersionWidget(this, m_controller);
        addWidget(m_version);
    }
    addWidget(expandingSpacer(this), 1);

    m_pulseTimer.setSingleShot(true);
    connect(&m_pulseTimer, &QTimer::timeout, this, &StatusBar::pulseTimeout);
    m_connect = new QPushButton(this);
    m_connect->setIconSize(QSize(30, 30));
    setConnectPicture(QStringLiteral("res/usb_disconnected.png"));
    // The same name `stateColorName(-1)` gives, so the button starts with the look of a lost link.
    m_connect->setObjectName(QStringLiteral("StatusBarWarning"));
    connect(m_connect, &QPushButton::clicked, this, &StatusBar::connect_pressed);
    addWidget(m_connect);

    if (raspberry_pi) {
        addWidget(expandingSpacer(this), 1);
        m_power = new QPushButton(this);
        m_power->setObjectName(QStringLiteral("StatusBarMenuButton"));
        m_power->setIcon(QIcon(renderPicture(QStringLiteral("res/power.svg"), kPictureSide)));
        m_power->setIconSize(QSize(kPictureSide, kPictureSide));
        m_powerMenu = new QMenu(m_power);
        m_powerMenu->setObjectName(QStringLiteral("StatusbarMenu"));
        // One row per menu button; the member pointer lets a single loop connect all three to
        // their own slots.
        struct Entry {
            const char *label;
            int maxFont;
            const char *picture;
            void (StatusBar::*action)();
        };
        const Entry entries[] = {{"RESTART", 28, "res/restart.png", &StatusBar::restart},
                                 {"REBOOT", 28, "res/reboot.svg", &StatusBar::reboot},
                                 {"SHUTDOWN", 24, "res/shutdown.svg", &StatusBar::shutdown}};
        bool first = true;
        for (const Entry &entry : entries) {
            // Puts a separator between entries, not above the first.
            if (!first)
                m_powerMenu->addSeparator();
            first = false;
            auto *button = new ResizablePushButton(QIcon(renderPicture(QString::fromLatin1(entry.picture), 100)),
                                                   QString::fromLatin1(entry.label), m_powerMenu);
            button->setIconSize(QSize(100, 100));
            button->setMinimumSize(250, 100);
            button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            button->setMaxFontSize(entry.maxFont);
            button->setObjectName(QStringLiteral("ToolbarButtonDanger"));
            // Slots run in the order they were connected, so the menu closes before the action
            // opens its confirmation box.
            connect(button, &QPushButton::clicked, m_powerMenu, &QMenu::close);
            connect(button, &QPushButton::clicked, this, entry.action);
            auto *action = new QWidgetAction(m_powerMenu);
            // The action takes ownership of the button, and the menu owns the action, so all of it
            // goes with the menu.
            action->setDefaultWidget(button);
            m_powerMenu->addAction(action);
        }
        m_power->setMenu(m_powerMenu);
        addWidget(m_power);
        addWidget(expandingSpacer(this), 1);
    } else {
        // The portrait row is full with a finger-sized link button: a narrow edge.
        addWidget(fixedSpacer(this, ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT ? 4 : 20));
    }

    connect(bus, &HardwareEvents::dist_mode, this, &StatusBar::update_dist_mode);
    connect(bus, &HardwareEvents::current_units, this, &StatusBar::update_current_units);
    connect(bus, &HardwareEvents::tool_num, this, &StatusBar::update_tool_num);
    // The state announces changes by key; only `tool_unknown` affects the tool text here, so other
    // keys are ignored.
    connect(m_controller->state, &HardwareState::value_changed, this, [this](const QString &key) {
        if (key == QLatin1String("tool_unknown"))
            redrawTool();
    });
    connect(bus, &HardwareEvents::tool_diameter, this, &StatusBar::update_tool_diameter);
    connect(bus, &HardwareEvents::tool_offset, this, &StatusBar::update_tool_offset);
    connect(bus, &HardwareEvents::probe_state, this, &StatusBar::update_probe_state);
    connect(bus, &HardwareEvents::toolset_state, this, &StatusBar::update_toolsetter_state);
    connect(bus, &HardwareEvents::status_frame, this, &StatusBar::comm_traffic_handler);
    // This report and `pwm_output` below drive the same picture, so whichever came last decides
    // it.
    connect(bus, &HardwareEvents::spindle_onoff, this, &StatusBar::update_spindle_onoff);
    connect(bus, &HardwareEvents::pwm_output, this, &StatusBar::update_spindle_onoff);
    connect(bus, &HardwareEvents::settings_toolchange_mode, this, &StatusBar::update_toolchange_mode);
    connect(bus, &HardwareEvents::settings_spindle_mode, this, &StatusBar::update_spindle_mode);
    connect(bus, &HardwareEvents::jdq4_connected, this, &StatusBar::update_pendant);
    // Without a game controller reader the picture stays at its disconnected start.
    if (m_controller->game_controller)
        connect(m_controller->game_controller, SIGNAL(gamepad_connect_state(bool)), this, SLOT(update_gamepad(bool)));
    connect(m_controller->comm, &CommPort::connect_state, this, &StatusBar::set_connect_state);
}

QString StatusBar::distText() const { return m_dist->text(); }
QString StatusBar::unitsText() const { return m_units->text(); }
QString StatusBar::toolText() const { return m_tool->text(); }
// The picture getters return the relative path last set, not the resolved file, and an empty
// string for a hidden cell.
QString StatusBar::spindlePicture() const { return m_spindle->property("picturePath").toString(); }
QString StatusBar::probePicture() const { return m_probe->property("picturePath").toString(); }
QString StatusBar::toolsetPicture() const { return m_toolset->property("picturePath").toString(); }
QString StatusBar::toolchangePicture() const { return m_toolchange->property("picturePath").toString(); }
QString StatusBar::gamepadPicture() const { return m_gamepad->property("picturePath").toString(); }
QString StatusBar::pendantPicture() const { return m_pendant->property("picturePath").toString(); }
// The network cell exists only on a Raspberry Pi, hence the null test that the other getters do
// without.
QString StatusBar::networkPicture() const { return m_network ? m_network->property("picturePath").toString() : QString(); }
QString StatusBar::connectPicture() const { return m_connect->property("picturePath").toString(); }

void StatusBar::update_dist_mode(const QString &text)
{
    m_dist->setText(text);
}

// Anything but "metric" counts as inches, both for this label and in `redrawTool`.
void StatusBar::update_current_units(const QString &units)
{
    m_units->setText(units == QLatin1String("metric") ? QStringLiteral("MM") : QStringLiteral("IN"));
    // The state model hears the same report; draw with it whichever of us heard it first.
    redrawTool(units);
}

// Number, diameter and offset arrive as separate reports, so each is remembered and the text is
// rebuilt from the latest of all three.
void StatusBar::update_tool_num(int n)
{
    tool_num = n;
    redrawTool();
}

void StatusBar::update_tool_diameter(double d)
{
    tool_diameter = d;
    redrawTool();
}

void StatusBar::update_tool_offset(double o)
{
    tool_offset = o;
    redrawTool();
}

void StatusBar::redrawTool()
{
    redrawTool(m_controller->state->units);
}

void StatusBar::redrawTool(const QString &units)
{
    if (m_controller->state->spindle_tool_unknown()) {
        m_tool->setText(QStringLiteral("Tool unknown"));
        return;
    }
    if (tool_num == 0) {
        m_tool->setText(QStringLiteral("No tool"));
        return;
    }
    const bool metric = units == QLatin1String("metric");
    const double scale = metric ? 1.0 : 25.4;
    const QString diameter = shortest_repr(round_decimals(tool_diameter / scale, 3));
    const QString offset = shortest_repr(round_decimals(tool_offset / scale, 3));
    m_tool->setText(QStringLiteral("T%1Ø%2 | ↕ %3").arg(tool_num).arg(diameter, offset));
}

void StatusBar::update_probe_state(int s)
{
    // Repeated reports of the same state are dropped, which spares rendering the SVG again.
    if (s == current_probe_state)
        return;
    current_probe_state = s;
    setPicture(m_probe, s ? QStringLiteral("res/ProbeOn.svg") : QStringLiteral("res/ProbeOff.svg"));
}

void StatusBar::update_toolsetter_state(int s)
{
    if (s == current_toolsetter_state)
        return;
    current_toolsetter_state = s;
    setPicture(m_toolset, s ? QStringLiteral("res/ToolsetOn.svg") : QStringLiteral("res/ToolsetOff.svg"));
}

namespace {
// Steps run from -1 to 3 and are shifted by one into the table: -1 is the warning look, 0 to 3 are
// the pulse. Step 3 reuses the look of step 1, so the pulse goes up and back down instead of
// jumping. The caller has to keep to the range, since the index is not checked here.
QString stateColorName(int step)
{
    static const char *const names[] = {"StatusBarWarning", "StatusBarOK", "StatusBarOK1", "StatusBarOK2", "StatusBarOK1"};
    return QString::fromLatin1(names[step + 1]);
}
} // namespace

// Sets a look at once, outside the pulse rhythm. Stopping the timer and clearing the due flag
// keeps a repaint left over from earlier frames from following. A step outside -1..3 is ignored
// and leaves a running pulse alone.
void StatusBar::setStateColor(int step)
{
    if (step < -1 || step > 3)
        return;
    m_pulseTimer.stop();
    m_pulseDue = false;
    set_widget_style(m_connect, stateColorName(step));
    okState = step;
}

void StatusBar::comm_traffic_handler()
{
    // Frames move the pulse only while the link counts as up, so a late frame can't replace the
    // warning look.
    if (lastConnectState != CommResult::SUCCESS)
        return;
    // Cycles 0, 1, 2, 3, 0. The step and the object name advance with every frame; only the costly
    // repolish is held back.
    okState = (okState + 1) % 4;
    m_connect->setObjectName(stateColorName(okState));
    // Restyling the button costs more than the rest of a status frame: under a flood of
    // reports its look follows the step at most every kPulseMs (the polling rhythm).
    if (m_pulseTimer.isActive()) {
        // Remembers that the name has moved on since the last repaint; `pulseTimeout` catches up.
        // From step 0, two frames in quick succession paint step 1 at once and step 2 when the
        // timer ends.
        m_pulseDue = true;
        return;
    }
    repolish(m_connect);
    m_pulseTimer.start(kPulseMs);
}

// Paints the newest step, skipping those in between, and starts another interval. If nothing came
// in, the timer stays stopped and the next frame is painted immediately.
void StatusBar::pulseTimeout()
{
    if (!m_pulseDue)
        return;
    m_pulseDue = false;
    repolish(m_connect);
    m_pulseTimer.start(kPulseMs);
}

bool StatusBar::isLaser() const
{
    return spindle_mode == SpindleModes::laser_pwm;
}

void StatusBar::update_spindle_onoff(bool on)
{
    if (on)
        setPicture(m_spindle, isLaser() ? QStringLiteral("res/LaserOn.svg") : QStringLiteral("res/SpindleOn.svg"));
    else
        setPicture(m_spindle, isLaser() ? QStringLiteral("res/LaserOff.svg") : QStringLiteral("res/SpindleOff.svg"));
}

// Modes other than manual and rapid change show the disabled picture.
void StatusBar::update_toolchange_mode()
{
    const ToolChangeModes mode = m_controller->settings->getToolChangeMode();
    QString picture = QStringLiteral("res/ToolchangeDisabled.svg");
    if (mode == ToolChangeModes::manual)
        picture = QStringLiteral("res/ToolchangeManual.svg");
    else if (mode == ToolChangeModes::rapid_change)
        picture = QStringLiteral("res/ToolchangeATC.svg");
    setPicture(m_toolchange, picture);
}

void StatusBar::update_spindle_mode()
{
    // Stored before the redraw because `isLaser` reads it to choose between the laser and spindle
    // pictures.
    spindle_mode = m_controller->settings->getSpindleMode();
    update_spindle_onoff(false);
}

void StatusBar::update_pendant(bool on)
{
    setPicture(m_pendant, on ? QStringLiteral("res/pendant_connected.svg") : QString());
}

void StatusBar::update_gamepad(bool on)
{
    setPicture(m_gamepad, on ? QStringLiteral("res/gamepad_connected.svg") : QStringLiteral("res/gamepad_disconnected.svg"));
}

// The four network slots use `m_network` without a null test: `build` connects them only after
// creating that cell.
void StatusBar::network_wifi_connected()
{
    setPicture(m_network, QStringLiteral("res/wifi_on.svg"));
}

void StatusBar::network_wifi_disconnected()
{
    setPicture(m_network, QStringLiteral("res/wifi_off.svg"));
}

void StatusBar::network_ethernet_connected()
{
    setPicture(m_network, QStringLiteral("res/ethernet.svg"));
}

void StatusBar::network_ethernet_disconnected()
{
    // Losing the cable need not mean being offline. If the last test still got data, the Wi-Fi
    // picture is shown as on, otherwise as off.
    const bool hadData = m_net && m_net->property("last_test_had_data").toBool();
    setPicture(m_network, hadData ? QStringLiteral("res/wifi_on.svg") : QStringLiteral("res/wifi_off.svg"));
}

void StatusBar::set_connect_state(CommResult result)
{
    // Acts on changes only; otherwise a repeated success would throw the pulse back to step 0.
    if (result == lastConnectState)
        return;
    const bool connected = result == CommResult::SUCCESS;
    setConnectPicture(connected ? QStringLiteral("res/usb_connected.png") : QStringLiteral("res/usb_disconnected.png"));
    // A new link starts the pulse at step 0, and any other result shows the warning look.
    setStateColor(connected ? 0 : -1);
    // The button starts a board search, so it can be pressed only while no board is connected.
    m_connect->setEnabled(!connected);
    lastConnectState = result;
}

void StatusBar::toggle_units()
{
    m_controller->state->toggle_units();
    // Redraws the tool text with the units the state holds after the toggle. The MM/IN label
    // itself changes in `update_current_units`, when the units are reported.
    redrawTool();
}

void StatusBar::connect_pressed()
{
    start_board_search(m_controller);
}

// Asks the gate whether the program may stop now; `what` names the intended action for it. The
// power actions return without effect when this is false.
bool StatusBar::mayLeave(const QString &what)
{
    // Quitting mid-job would leave the board running its planner dry with the spindle on.
    return m_controller->gate->mayLeave(what);
}

void StatusBar::restart()
{
    if (!mayLeave(QStringLiteral("Restarting the program")))
        return;
    // A replacement set in `m_restart` takes over entirely: no process is started and the program
    // does not quit.
    if (m_restart) {
        m_restart();
        return;
    }
    // Drops the first argument, the program's own name, since the path is passed separately; the
    // new process gets the rest unchanged.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    // Queued rather than called directly, so the click handler returns to the event loop before
    // the application quits.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// Runs the shutdown command and waits for its result; "-r" becomes `sudo nohup shutdown -r now`.
// `shutdown_req` is emitted only if the command started and returned 0. On failure the output is
// logged and the program keeps running.
void StatusBar::runPowerCommand(const QString &verb)
{
    // The fixed command line, given as arguments: no shell between us and "sudo".
    const ProcessResult result = m_run(QStringLiteral("sudo"), {QStringLiteral("nohup"), QStringLiteral("shutdown"), verb,
                                                                QStringLiteral("now")});
    if (!result.started || result.exitCode != 0) {
        LOG_WARNING() << "Power command shutdown " << verb << " failed: " << QString::fromUtf8(result.output).trimmed();
        return;
    }
    emit m_controller->hwEvents->shutdown_req();
}

void StatusBar::reboot()
{
    const QString what = QStringLiteral("Rebooting");
    // Asked before the box opens, so the operator isn't asked to confirm something that would be
    // refused anyway.
    if (!mayLeave(what))
        return;
    ConfirmationBox box(this, QStringLiteral("Restart"), QStringLiteral("Confirm Reboot?"));
    // The machine may have been started while the question was open.
    if (box.getAnswer() != QMessageBox::Yes || !mayLeave(what))
        return;
    runPowerCommand(QStringLiteral("-r"));
}

// Follows the same sequence as `reboot`: gate, question, gate again, command. The second gate
// check runs only after a Yes.
void StatusBar::shutdown()
{
    const QString what = QStringLiteral("Shutting down");
    if (!mayLeave(what))
        return;
    ConfirmationBox box(this, QStringLiteral("Shutdown"), QStringLiteral("Confirm Shutdown?"));
    if (box.getAnswer() != QMessageBox::Yes || !mayLeave(what))
        return;
    runPowerCommand(QStringLiteral("-h"));
}
