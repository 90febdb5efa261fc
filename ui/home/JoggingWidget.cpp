/*
 * Builds the jog pad and turns its presses, stick and slider movements and origin taps into calls
 * on the machine gate. Board reports arrive as `HardwareEvents` signals and are kept in members
 * such as `mach_state`, `mach_pos` and the travel limits, which the handlers consult before a move
 * goes out. In arrow speed mode a press starts a jog and its release stops it; in arrow distance
 * mode the release sends one measured step. `m_jogEnd` holds where the steps already sent should
 * end, so quick taps add up. Speed choices pass through the shared `JogSpeedChoice`, whose signals
 * come back to the pads.
 */
#include "ui/home/JoggingWidget.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/NumberFormat.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/home/AnalogSliderWidget.h"
#include "ui/home/AnalogStickWidget.h"
#include "ui/home/JogSpeedChoice.h"
#include "ui/home/PendantWidget.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/FitFont.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"
#include "ui/kit/WidgetStyle.h"

#include <QEvent>
#include <algorithm>
#include <cmath>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const QString kJogButton = QStringLiteral("JogButton");
const QString kJogButtonSelected = QStringLiteral("JogButtonSelected");
const QString kJogButtonDisabled = QStringLiteral("JogButtonDisabled");
const QString kConfirmTitle = QStringLiteral("Confirm Origin Move");

ResizableLabel *label(const QString &text, const QString &name)
{
    auto *l = new ResizableLabel(text);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// Four finite numbers, or nothing.
std::optional<QList<double>> fourNumbers(const QVariantList &values)
{
    // Entries after the fourth are ignored. One bad entry rejects the whole list, so limits are
    // never taken over for some axes only.
    if (values.size() < 4)
        return std::nullopt;
    QList<double> out;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const double v = values[i].toDouble(&ok);
        // A variant can hold NaN or infinity as a valid double, and comparing a position with such
        // a limit would mean nothing.
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        out << v;
    }
    return out;
}

// The limits the settings store holds for the board (sent to it at connection); nothing
// when they were never stored: the defaults describe no machine.
std::optional<QList<double>> storedTravel(MachSettings key)
{
    const Settings settings;
    if (!settings.isStored(key))
        return std::nullopt;
    return fourNumbers(settings.getList(key));
}

// The icon, drawn dim when its button is disabled (the style's own disabled form of a
// white icon stays nearly white).
QIcon padIcon(const QString &file)
{
    const QIcon svg(resource_path(file));
    const QPixmap full = svg.pixmap(256, 256);
    if (full.isNull())
        return svg;
    // Pixmaps only: an SVG icon draws its own disabled form whatever pixmap is added.
    QIcon icon;
    icon.addPixmap(full, QIcon::Normal);
    QPixmap dim(full.size());
    // Keeps both pixmaps on one scale. At a ratio of 2 a 512-pixel image spans 256 painter units;
    // with `dim` left at a ratio of 1 it would cover only a quarter of it.
    dim.setDevicePixelRatio(full.devicePixelRatio());
    // A new pixmap's content is undefined, so it is cleared before the half-transparent drawing
    // goes on top.
    dim.fill(Qt::transparent);
    QPainter painter(&dim);
    painter.setOpacity(0.3);
    painter.drawPixmap(0, 0, full);
    // Painting has to be finished before the icon takes its copy of the pixmap.
    painter.end();
    icon.addPixmap(dim, QIcon::Disabled);
    return icon;
}

// The smallest side a finger can hit on the panel: the DIST and SPEED buttons keep it
// however little room a page gives the pad.
int touchFloor()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT ? 64 : 44;
}

// The flags stand in the order X, Y, Z, A; the first two set give "X/Y". With none set the text is
// empty, which `jog_distance` uses to clear the limit line.
QString axisNames(const std::array<bool, 4> &axes)
{
    static const char *const names[] = {"X", "Y", "Z", "A"};
    QStringList out;
    for (size_t i = 0; i < 4; ++i)
        if (axes[i])
            out << QString::fromLatin1(names[i]);
    return out.join(QLatin1Char('/'));
}
} // namespace

// Connects to the bus, copies what the state model already knows, builds the pages and applies the
// state last. The order matters: `set_distance`, `set_jog_enable` and `set_jog_mode` reach into
// the button lists and `pendant_controls`, which exist only once the pages and the bottom row are
// built.
JoggingWidget::JoggingWidget(QWidget *parent, ControllerModel *controller, bool showRotary, const Clock *clock)
    : QWidget(parent)
    , showRotary(showRotary)
    , m_controller(controller)
    , m_speedChoice(JogSpeedChoice::of(controller))
{
    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::mach_state, this, &JoggingWidget::state_handler);
    // A job or macro may end with no change of state: the pad looks again each frame.
    connect(bus, &HardwareEvents::status_frame, this, [this] {
        // Acts on a difference only, so an ordinary frame does not run through all the buttons.
        if (usable_state() != jog_controls_enabled)
            set_jog_enable(usable_state());
    });
    connect(bus, &HardwareEvents::current_units, this, &JoggingWidget::set_units);
    connect(bus, &HardwareEvents::settings_min_travel, this, &JoggingWidget::set_min_travel);
    connect(bus, &HardwareEvents::settings_max_travel, this, &JoggingWidget::set_max_travel);
    connect(bus, &HardwareEvents::mach_pos, this, &JoggingWidget::set_mach_pos);
    // Jogs cut short end where the machine stopped.
    connect(bus, &HardwareEvents::abort, this, [this] { m_jogEnd.reset(); });
    connect(bus, &HardwareEvents::home_state, this, &JoggingWidget::update_home_state);
    connect(bus, &HardwareEvents::settings_new_jog_distances, this, &JoggingWidget::update_distance_labels);
    if (showRotary)
        connect(bus, &HardwareEvents::settings_rotary_enabled, this, &JoggingWidget::update_rotary_enabled);
    connect(bus, &HardwareEvents::settings_jog_speeds, this, &JoggingWidget::handle_new_jog_speeds);
    // The game controller's speed steps reach the shared choice once and every pad from it.
    connect(m_speedChoice, &JogSpeedChoice::chosen, this, &JoggingWidget::follow_speed_choice);
    connect(m_speedChoice, &JogSpeedChoice::stepped, this, &JoggingWidget::take_speed_step);
    // Takes the shared index over without calling `choose`, so building another pad sends no speed
    // to the board.
    speed_index = m_speedChoice->index();

    // What the board has already told: a pad built after start-up gets no report again.
    mach_pos = controller->state->mach_pos;
    home_state = controller->state->axis_homed;
    read_stored_travel();

    Settings *settings = controller->settings;
    // Both lists are loaded here because `update_distance_labels` later reloads only the one for
    // the unit in use.
    metric_jog_distances = settings->getDoubleList(MachSettings::jog_dist_metric);
    imperial_jog_distances = settings->getDoubleList(MachSettings::jog_dist_imperial);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The travel-limit line and the bottom row's names part the panes: no gap of its own.
    column->setSpacing(0);
    top_pane = new QStackedWidget(this);
    // `setCurrentIndex` selects pages by position, so the order of these `addWidget` calls has to
    // agree with the page constants: arrows, analog, dial, XY origin, Z origin.
    top_pane->addWidget(build_arrows_page());
    top_pane->addWidget(build_analog_page(clock));
    pendant_controls = new PendantWidget(nullptr, controller);
    top_pane->addWidget(pendant_controls);
    top_pane->addWidget(build_origin_page(QStringLiteral("Select X0Y0 movement:"), QStringLiteral("res/mpos_xy.svg"),
                                          QStringLiteral("Machine Zero (MPOS X0Y0)"), QStringLiteral("res/wpos_xy.svg"),
                                          QStringLiteral("Work Zero (WPOS X0Y0)"), xy_origin_buttons));
    top_pane->addWidget(build_origin_page(QStringLiteral("Select Z0 movement:"), QStringLiteral("res/mpos_z.svg"),
                                          QStringLiteral("Machine Zero (MPOS Z0)"), QStringLiteral("res/wpos_z.svg"),
                                          QStringLiteral("Work Zero (WPOS Z0)"), z_origin_buttons));
    connect(xy_origin_buttons[0], &QPushButton::clicked, this, &JoggingWidget::goto_xy_mpos_origin);
    connect(xy_origin_buttons[1], &QPushButton::clicked, this, &JoggingWidget::goto_xy_wpos_origin);
    connect(z_origin_buttons[0], &QPushButton::clicked, this, &JoggingWidget::goto_z_mpos_origin);
    connect(z_origin_buttons[1], &QPushButton::clicked, this, &JoggingWidget::goto_z_wpos_origin);
    // Cancel can go straight to the arrows page, since only the origin buttons on that page lead
    // here and `jog_mode` has not changed meanwhile.
    for (ResizablePushButton *cancel : {xy_origin_buttons[2], z_origin_buttons[2]})
        connect(cancel, &QPushButton::clicked, this, [this] { top_pane->setCurrentIndex(ArrowsPage); });
    column->addWidget(top_pane, 3);
    column->addWidget(build_bottom_row(), 2);

    // The column names keep a line of the style's small text: left to the stretch they
    // took what the finger-sized buttons left, ~15 px on the portrait panel.
    const int line = text_line_height(this, small_text(ControllerModel::screen_orientation));
    // Has to run after all pages are built. The prefix matches both "JogLabel" and "JogLabelSmall"
    // but leaves out the "JogText" labels, among them the limit line.
    for (ResizableLabel *name : findChildren<ResizableLabel *>())
        if (name->objectName().startsWith(QLatin1String("JogLabel")))
            name->setMinimumHeight(line);

    // Units come before the distance, so that `set_distance` picks from the right list.
    set_units(controller->state->units);
    set_distance(1);
    // The pad starts disabled. It is enabled below only if the board has already reported a usable
    // state; otherwise the first report does it.
    set_jog_enable(false);
    set_jog_mode(JogMode::ARROWS_DIST);
    if (controller->state->mach_state != MachState::NONE)
        state_handler(controller->state->mach_state);
}

QSize JoggingWidget::sizeHint() const
{
    // Asks for no more than the minimum height, so the pad does not claim space from what shares
    // the page with it; the width stays the layout's own.
    return {QWidget::sizeHint().width(), minimumSizeHint().height()};
}

// Wires both ends of a touch. Which of the two moves the machine depends on the mode at that
// moment, so the buttons need no rewiring when the mode changes.
ResizablePushButton *JoggingWidget::arrow_button(const QString &icon, double margin, const Direction &direction)
{
    auto *button = new ResizablePushButton(padIcon(icon), QString());
    button->setMarginPercentage(margin);
    button->setObjectName(kJogButton);
    // The lambdas capture `direction` by value. Some callers pass a temporary, which is gone long
    // before the button is pressed.
    connect(button, &QPushButton::pressed, this, [this, direction] { pressed_handler(direction); });
    connect(button, &QPushButton::released, this, [this, direction] { released_handler(direction); });
    return button;
}

QWidget *JoggingWidget::build_arrows_page()
{
    auto *page = new QWidget;
    auto *pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(20, 20, 20, 0);
    pageColumn->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    pageColumn->addLayout(row, 1);
    limit_label = new ResizableLabel;
    limit_label->setObjectName(QStringLiteral("JogText"));
    limit_label->setAlignment(Qt::AlignCenter);
    limit_label->setMaxFontSize(16);
    // The fixed height keeps the arrows in place when `jog_distance` writes or clears the text.
    limit_label->setFixedHeight(26);
    pageColumn->addWidget(limit_label);

    auto *xy = new QVBoxLayout;
    xy->addWidget(label(QStringLiteral("XY"), QStringLiteral("JogLabel")), 1);
    struct Arrow {
        const char *icon;
        double margin;
        Direction direction;
    };
    // Listed row by row from the upper left, each direction in the order X, Y, Z, A. Row 1, column
    // 2 gives index 5, the arrow for X plus. The entry without an icon is the centre, which
    // becomes the button that opens the XY origin page.
    static const Arrow arrows[] = {
        {"res/arrow_ul.svg", 0.25, {-1, 1, 0, 0}}, {"res/arrow_u.svg", 0.20, {0, 1, 0, 0}},
        {"res/arrow_ur.svg", 0.25, {1, 1, 0, 0}},  {"res/arrow_l.svg", 0.20, {-1, 0, 0, 0}},
        {nullptr, 0.20, {0, 0, 0, 0}},             {"res/arrow_r.svg", 0.20, {1, 0, 0, 0}},
        {"res/arrow_dl.svg", 0.25, {-1, -1, 0, 0}}, {"res/arrow_d.svg", 0.20, {0, -1, 0, 0}},
        {"res/arrow_dr.svg", 0.25, {1, -1, 0, 0}},
    };
    for (int r = 0; r < 3; ++r) {
        auto *line = new QHBoxLayout;
        for (int c = 0; c < 3; ++c) {
            const Arrow &a = arrows[r * 3 + c];
            ResizablePushButton *button = nullptr;
            if (a.icon) {
                button = arrow_button(QString::fromLatin1(a.icon), a.margin, a.direction);
            } else {
                button = new ResizablePushButton(padIcon(QStringLiteral("res/origin.svg")), QString());
                button->setMarginPercentage(a.margin);
                button->setObjectName(kJogButton);
                connect(button, &QPushButton::clicked, this, [this] { top_pane->setCurrentIndex(XyOriginPage); });
            }
            line->addWidget(button, 1);
            // The grid fills positions 0 to 8 with the origin at 4, and the Z column appends 9 to
            // 11 with Z0 at 10. `set_jog_enable` recognises the origin buttons by position, so
            // inserting or reordering buttons means changing its constants too.
            jog_buttons << button;
        }
        xy->addLayout(line, 3);
    }
    row->addLayout(xy, 3);
    row->addSpacing(20);

    auto *z = new QVBoxLayout;
    z->addWidget(label(QStringLiteral("Z"), QStringLiteral("JogLabel")), 1);
    jog_buttons << arrow_button(QStringLiteral("res/arrow_u.svg"), 0.20, {0, 0, 1, 0});
    auto *z0 = new ResizablePushButton(QStringLiteral("Z0"));
    z0->setMarginPercentage(0.20);
    z0->setObjectName(kJogButton);
    connect(z0, &QPushButton::clicked, this, [this] { top_pane->setCurrentIndex(ZOriginPage); });
    jog_buttons << z0;
    jog_buttons << arrow_button(QStringLiteral("res/arrow_d.svg"), 0.20, {0, 0, -1, 0});
    for (int i = 9; i < 12; ++i)
        z->addWidget(jog_buttons[i], 3);
    row->addLayout(z, 1);

    // Without the A column `rotary_buttons` stays empty, so loops over `jog_buttons +
    // rotary_buttons` work in both cases.
    if (showRotary) {
        row->addSpacing(20);
        auto *a = new QVBoxLayout;
        a->addWidget(label(QStringLiteral("A"), QStringLiteral("JogLabel")), 1);
        rotary_buttons << arrow_button(QStringLiteral("res/cw.svg"), 0.20, {0, 0, 0, 1});
        auto *a0 = new ResizablePushButton(QStringLiteral("A0"));
        a0->setMarginPercentage(0.20);
        a0->setObjectName(kJogButton);
        connect(a0, &QPushButton::clicked, this, &JoggingWidget::goto_a_origin);
        rotary_buttons << a0;
        rotary_buttons << arrow_button(QStringLiteral("res/ccw.svg"), 0.20, {0, 0, 0, -1});
        for (ResizablePushButton *b : rotary_buttons)
            a->addWidget(b, 3);
        row->addLayout(a, 1);
    }
    // The arrows keep a finger's height when the page above the pad takes its share.
    for (ResizablePushButton *b : jog_buttons + rotary_buttons)
        b->setMinimumHeight(touchFloor());
    return page;
}

QWidget *JoggingWidget::build_analog_page(const Clock *clock)
{
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    // The stretches give the stick half the width and each slider a quarter. These controls stay
    // enabled when the pad is not; their handlers do the refusing.
    analog_stick = new AnalogStickWidget(page, clock);
    z_slider = new AnalogSliderWidget(page, QStringLiteral("Z"), clock);
    a_slider = new AnalogSliderWidget(page, QStringLiteral("A"), clock);
    row->addWidget(analog_stick, 2);
    row->addWidget(z_slider, 1);
    row->addWidget(a_slider, 1);
    connect(analog_stick, &AnalogStickWidget::moved, this, &JoggingWidget::handle_analog_xy);
    connect(z_slider, &AnalogSliderWidget::moved, this, &JoggingWidget::handle_analog_z);
    connect(a_slider, &AnalogSliderWidget::moved, this, &JoggingWidget::handle_analog_a);
    return page;
}

// Appends to `buttons` in a fixed order: machine zero, work zero, Cancel. The constructor connects
// them by the indices 0, 1 and 2, so the order is part of the contract.
QWidget *JoggingWidget::build_origin_page(const QString &title, const QString &machineIcon, const QString &machineText,
                                          const QString &workIcon, const QString &workText,
                                          QList<ResizablePushButton *> &buttons)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(20);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("AccessoryTitle"));
    column->addWidget(heading, 1);

    auto *row = new QHBoxLayout;
    for (const auto &[icon, text] : {std::pair{machineIcon, machineText}, std::pair{workIcon, workText}}) {
        auto *captioned = new QVBoxLayout;
        auto *button = new ResizablePushButton(QIcon(resource_path(icon)), QString());
        button->setObjectName(kJogButton);
        captioned->addWidget(button, 4);
        captioned->addWidget(label(text, QStringLiteral("JogText")), 1);
        row->addLayout(captioned, 1);
        buttons << button;
    }
    column->addLayout(row, 3);

    auto *cancel = new ResizablePushButton(QIcon(resource_path(QStringLiteral("res/cancel.png"))), QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("KeypadButtonRed"));
    cancel->setMinimumHeight(touchFloor());
    column->addWidget(cancel, 1);
    buttons << cancel;
    return page;
}

QWidget *JoggingWidget::build_bottom_row()
{
    auto *bottom = new QWidget;
    auto *row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 4);
    row->addSpacing(20);

    auto *mode = new QWidget;
    auto *modeColumn = new QVBoxLayout(mode);
    modeColumn->setContentsMargins(10, 0, 5, 0);
    modeColumn->addWidget(label(QStringLiteral("MODE"), QStringLiteral("JogLabelSmall")), 1);
    auto *modeButtons = new QVBoxLayout;
    // `set_jog_mode` highlights by position: 0 for the arrows, 1 for the stick, 2 for the dial.
    // The first entry asks for ARROWS and leaves the choice between speed and distance to that
    // method.
    const std::pair<const char *, JogMode> modes[] = {{"res/digital_control.svg", JogMode::ARROWS},
                                                      {"res/analog_control.svg", JogMode::ANALOG_SPEED},
                                                      {"res/dial_control.svg", JogMode::PENDANT_DIST}};
    for (const auto &[icon, requested] : modes) {
        auto *button = new ResizablePushButton(QIcon(resource_path(QString::fromLatin1(icon))), QString());
        button->setObjectName(kJogButton);
        // A plain copy, because a C++17 lambda cannot capture a structured binding.
        const JogMode m = requested;
        connect(button, &QPushButton::clicked, this, [this, m] { set_jog_mode(m); });
        modeButtons->addWidget(button, 1);
        mode_buttons << button;
    }
    modeColumn->addLayout(modeButtons, 13);
    row->addWidget(mode, 1);

    // The column sits in a widget of its own so that `set_jog_mode` can hide it whole, name
    // included. The speed column is built the same way.
    jog_distance_widget = new QWidget;
    auto *distColumn = new QVBoxLayout(jog_distance_widget);
    distColumn->setContentsMargins(5, 0, 5, 0);
    distColumn->setSpacing(2);
    distColumn->addWidget(label(QStringLiteral("DIST"), QStringLiteral("JogLabelSmall")), 1);
    for (int i = 0; i < 4; ++i) {
        auto *button = new ResizablePushButton(QString());
        button->setMarginPercentage(0.25);
        button->setObjectName(kJogButton);
        button->setMinimumHeight(touchFloor());
        connect(button, &QPushButton::clicked, this, [this, i] { set_distance(i); });
        distColumn->addWidget(button, 3);
        distance_buttons << button;
    }
    row->addWidget(jog_distance_widget, 2);

    jog_speed_widget = new QWidget;
    auto *speedColumn = new QVBoxLayout(jog_speed_widget);
    speedColumn->setContentsMargins(5, 0, 10, 0);
    speedColumn->setSpacing(2);
    speedColumn->addWidget(label(QStringLiteral("SPEED"), QStringLiteral("JogLabelSmall")), 1);
    // The names are fixed, while the speeds behind them come from the settings: button i stands
    // for entry i of the stored jog speeds.
    static const char *const names[] = {"Slow", "Med", "Fast", "Ultra"};
    for (int i = 0; i < 4; ++i) {
        auto *button = new ResizablePushButton(QString::fromLatin1(names[i]));
        button->setMarginPercentage(0.25);
        button->setObjectName(kJogButton);
        button->setMinimumHeight(touchFloor());
        connect(button, &QPushButton::clicked, this, [this, i] { set_speed(i); });
        speedColumn->addWidget(button, 3);
        speed_buttons << button;
    }
    row->addWidget(jog_speed_widget, 2);
    row->addSpacing(20);
    return bottom;
}

void JoggingWidget::style_button(ResizablePushButton *button, const QString &name)
{
    set_widget_style(button, name);
    button->scale();
}

// ---- state from the board ----

void JoggingWidget::state_handler(MachState state)
{
    // Stored before the buttons change. An arrow that is disabled while held releases at once, and
    // the handler it runs into has to see the new state already, or it could still send a distance
    // jog.
    mach_state = state;
    // A hold, a stop or a fault cuts the jogs short: the next report tells where they ended.
    if (state != MachState::IDLE && state != MachState::SYSTEM_CTRL)
        m_jogEnd.reset();
    set_jog_enable(usable_state());
}

void JoggingWidget::set_units(const QString &units)
{
    if (current_units == units)
        return;
    current_units = units;
    // The chosen position stays and the list changes, so the second metric distance gives way to
    // the second imperial one.
    update_distance_labels();
}

void JoggingWidget::set_min_travel(const QVariantList &values)
{
    // A report that is not four finite numbers changes nothing: the earlier limits and their known
    // flags remain.
    if (const auto v = fourNumbers(values)) {
        travel_min = *v;
        travel_min_known.fill(true);
    }
}

void JoggingWidget::set_max_travel(const QVariantList &values)
{
    if (const auto v = fourNumbers(values)) {
        travel_max = *v;
        travel_max_known.fill(true);
    }
}

// The stored limits when they were stored or changed since the last look; reports in
// between keep theirs.
void JoggingWidget::read_stored_travel()
{
    const std::optional<QList<double>> min = storedTravel(MachSettings::axis_min_travel);
    const std::optional<QList<double>> max = storedTravel(MachSettings::axis_max_travel);
    // Compares with what was last read from the store, not with the limits in use. If 300 is
    // stored and the board later reports 250, the next look finds 300 unchanged and keeps 250;
    // storing 280 then replaces it.
    if (min && *min != m_storedMin) {
        m_storedMin = *min;
        set_min_travel(QVariantList(min->begin(), min->end()));
    }
    if (max && *max != m_storedMax) {
        m_storedMax = *max;
        set_max_travel(QVariantList(max->begin(), max->end()));
    }
}

bool JoggingWidget::travel_known(size_t axis) const
{
    // Equal limits count as unknown. With 0 and 0 taken as real, a homed axis standing at 0 could
    // not be stepped in either direction.
    return travel_min_known[axis] && travel_max_known[axis] &&
           travel_min.value(qsizetype(axis)) != travel_max.value(qsizetype(axis));
}

void JoggingWidget::set_mach_pos(const AxisVector &position)
{
    mach_pos = position;
    // Float positions from the board: within a hundredth of a millimetre is there.
    constexpr double kArrived = 0.01;
    // All four axes have to match. With an expected X of 10, a report of 9.995 clears the expected
    // end, while 9.98 keeps it because the jog is still under way. Once cleared, the next step is
    // measured from the reported position.
    if (m_jogEnd && std::equal(position.begin(), position.end(), m_jogEnd->begin(),
                               [](double p, double e) { return std::abs(p - e) <= kArrived; }))
        m_jogEnd.reset();
}

void JoggingWidget::update_home_state(const AxisFlags &homed)
{
    home_state = homed;
}

void JoggingWidget::update_rotary_enabled(bool enabled)
{
    rotary_enabled = enabled;
    // Applies the present setting again, so the A buttons follow the new flag without waiting for
    // a state report.
    set_jog_enable(jog_controls_enabled);
}

// A job or macro that streams owns the machine, also while the board is idle or in a
// tool change between its lines.
bool JoggingWidget::usable_state() const
{
    // `mach_state` is empty until the first report and has to be tested before it is read; until
    // then the pad counts as not usable.
    return mach_state && (*mach_state == MachState::IDLE || *mach_state == MachState::SYSTEM_CTRL) &&
           !m_controller->state->stream_running();
}

double JoggingWidget::unit_factor() const
{
    // Converts the chosen distance to millimetres: 0.1 inch becomes 2.54. Any unit name other than
    // "metric" is taken as inches.
    return m_controller->state->units == QLatin1String("metric") ? 1.0 : 25.4;
}

// ---- enabling and modes ----

void JoggingWidget::set_jog_enable(bool enable)
{
    // Covers the arrows, the origin buttons and the dial. The stick and sliders read this flag in
    // their handlers instead, and the mode, distance and speed buttons stay usable because they
    // only change a choice.
    jog_controls_enabled = enable;
    pendant_controls->set_enabled(enable);
    // A speed jog from the stick or a slider must not outlive the pad's leave to jog.
    if (!enable && m_analogMoving) {
        // The flag is set only while a non-zero vector from `send_analog` is the last one sent, so
        // a pad disabled at rest sends no stop.
        m_analogMoving = false;
        m_controller->gate->jogSpeed({0, 0, 0, 0});
    }
    // The origin buttons move by MDI, which the machine takes only when idle: in system
    // control (a procedure's pad) the arrows jog but the origins are not offered.
    const bool origins = enable && mach_state == MachState::IDLE;
    for (qsizetype i = 0; i < jog_buttons.size(); ++i) {
        ResizablePushButton *button = jog_buttons[i];
        const bool on = (i == kXYOriginButton || i == kZOriginButton) ? origins : enable;
        // Disabling a held button releases it, which sends the stop of a speed jog.
        button->setEnabled(on);
        const QString name = on ? kJogButton : kJogButtonDisabled;
        // Restyles only a button whose object name differs from the one wanted, so repeated calls
        // leave unchanged buttons alone.
        if (button->objectName() != name)
            style_button(button, name);
    }
    if (showRotary) {
        for (qsizetype i = 0; i < rotary_buttons.size(); ++i) {
            ResizablePushButton *button = rotary_buttons[i];
            // With the rotary axis off the whole column is disabled whatever the state. With it
            // on, A0 needs the idle state like the other origin buttons.
            const bool on = rotary_enabled && (i == kAOriginButton ? origins : enable);
            button->setEnabled(on);
            const QString name = on ? kJogButton : kJogButtonDisabled;
            if (button->objectName() != name)
                style_button(button, name);
        }
    }
}

// ARROWS is resolved by the mode being left: from the stick it becomes ARROWS_SPEED, since a speed
// is already chosen there, and from any other mode ARROWS_DIST. The page, the visible columns and
// the highlight then follow from the resolved mode.
void JoggingWidget::set_jog_mode(JogMode requested)
{
    JogMode mode = requested;
    if (requested == JogMode::ARROWS) {
        if (jog_mode == JogMode::ANALOG_SPEED) {
            // `jog_mode` still says ANALOG_SPEED here, so `set_speed` does not call back into this
            // method.
            set_speed(speed_index);
            mode = JogMode::ARROWS_SPEED;
        } else {
            set_distance(distance_index);
            mode = JogMode::ARROWS_DIST;
        }
    }
    // Has to change before the switch, because `set_speed` and `set_distance` look at it. Going
    // from ARROWS_DIST to the stick with the old value still in place, `set_speed` would ask for
    // ARROWS_SPEED and bring the arrows page back.
    jog_mode = mode;
    ResizablePushButton *highlighted = mode_buttons[0];
    switch (mode) {
    case JogMode::ARROWS:
    case JogMode::ARROWS_DIST:
    case JogMode::ARROWS_SPEED:
        top_pane->setCurrentIndex(ArrowsPage);
        jog_distance_widget->show();
        jog_speed_widget->show();
        break;
    case JogMode::ANALOG_SPEED:
        top_pane->setCurrentIndex(AnalogPage);
        jog_distance_widget->hide();
        jog_speed_widget->show();
        set_speed(speed_index);
        highlighted = mode_buttons[1];
        break;
    case JogMode::PENDANT_DIST:
        top_pane->setCurrentIndex(DialPage);
        jog_distance_widget->show();
        jog_speed_widget->hide();
        set_distance(distance_index);
        highlighted = mode_buttons[2];
        break;
    }
    // All mode buttons go back to the plain look first, so exactly one ends up highlighted.
    for (ResizablePushButton *button : mode_buttons)
        style_button(button, kJogButton);
    style_button(highlighted, kJogButtonSelected);
}

void JoggingWidget::show_mode_page()
{
    // Applying the current mode again closes an origin page. In the arrow modes this touches only
    // page, columns and highlight; no speed is sent and no distance chosen.
    set_jog_mode(jog_mode);
}

void JoggingWidget::set_distance(int index)
{
    if (index < 0 || index > 3)
        return;
    distance_index = index;
    const QList<double> &list = current_units == QStringLiteral("metric") ? metric_jog_distances : imperial_jog_distances;
    // A list too short for the index gives 0, and `jog_distance` then sends nothing.
    distance = list.value(index);
    pendant_controls->step_distance = distance;
    // Distance and speed buttons share one highlight: whichever column holds it tells how the
    // arrows will jog, so both are cleared.
    for (ResizablePushButton *button : speed_buttons + distance_buttons)
        style_button(button, kJogButton);
    style_button(distance_buttons[index], kJogButtonSelected);
    // Tapping a distance turns speed arrows into stepping ones. In the dial mode the mode stays,
    // and only the step handed to the pendant changes.
    if (jog_mode == JogMode::ARROWS_SPEED)
        set_jog_mode(JogMode::ARROWS_DIST);
}

void JoggingWidget::update_jog_speed(int index)
{
    if (index < 0 || index > 3)
        return;
    for (ResizablePushButton *button : distance_buttons + speed_buttons)
        style_button(button, kJogButton);
    style_button(speed_buttons[index], kJogButtonSelected);
}

void JoggingWidget::set_speed(int index)
{
    if (index < 0 || index > 3)
        return;
    update_jog_speed(index);
    // Set before `choose`, whose `chosen` signal comes back to `follow_speed_choice` in this pad
    // as well as in the others.
    speed_index = index;
    m_speedChoice->choose(index);
    // Choosing a speed while the arrows step switches them to speed jogging, the counterpart of
    // the switch in `set_distance`.
    if (jog_mode == JogMode::ARROWS_DIST)
        set_jog_mode(JogMode::ARROWS_SPEED);
}

// Another pad chose: a pad that shows a speed shows the new one.
void JoggingWidget::follow_speed_choice(int index)
{
    // The index is taken over in every mode, so a later change to a speed mode starts from the
    // shared choice. The highlight moves only in a speed mode, because `update_jog_speed` would
    // also clear the chosen distance button.
    speed_index = index;
    if (speed_mode())
        update_jog_speed(index);
}

// A step of the game controller: every pad takes it as a speed choice of its own.
void JoggingWidget::take_speed_step(int index)
{
    // Does not go through `set_speed`: `JogSpeedChoice` has already sent the speed, and with two
    // pads open choosing again would send it twice more.
    update_jog_speed(index);
    speed_index = index;
    if (jog_mode == JogMode::ARROWS_DIST)
        set_jog_mode(JogMode::ARROWS_SPEED);
}

void JoggingWidget::increase_jog_speed()
{
    // Changes nothing here directly; the new index comes back through `stepped`, to this pad as to
    // any other.
    m_speedChoice->step(1);
}

void JoggingWidget::decrease_jog_speed()
{
    m_speedChoice->step(-1);
}

void JoggingWidget::handle_new_jog_speeds()
{
    set_speed(speed_index);
}

void JoggingWidget::update_distance_labels()
{
    const bool metric = current_units == QStringLiteral("metric");
    Settings *settings = m_controller->settings;
    if (metric)
        metric_jog_distances = settings->getDoubleList(MachSettings::jog_dist_metric);
    else
        imperial_jog_distances = settings->getDoubleList(MachSettings::jog_dist_imperial);
    const QList<double> &list = metric ? metric_jog_distances : imperial_jog_distances;
    // The active distance is looked up again at the same index, so a value edited in the settings
    // applies to the next step and to the dial without another tap.
    distance = list.value(distance_index);
    pendant_controls->step_distance = distance;
    for (int i = 0; i < distance_buttons.size(); ++i) {
        const QString number = i < list.size() ? shortest_repr(list[i]) : QString();
        distance_buttons[i]->setText(metric ? number + QStringLiteral(" mm") : number + QLatin1Char('"'));
    }
}

// ---- jogging ----

void JoggingWidget::pressed_handler(const Direction &direction)
{
    // Outside the speed modes a press sends nothing. The step waits for the release, which is what
    // lets `stop_held_controls` drop it.
    if (!speed_mode() || !usable_state())
        return;
    // The board keeps the speed another pad or the game controller last set.
    m_speedChoice->send();
    m_controller->gate->jogSpeed({float(direction[0]), float(direction[1]), float(direction[2]), float(direction[3])});
}

void JoggingWidget::released_handler(const Direction &direction)
{
    if (speed_mode()) {
        // Unlike the start, the stop does not ask for a usable state, so it also goes out when the
        // machine's state changed during the hold.
        for (int i = 0; i < kStopRepeats; ++i)
            m_controller->gate->jogSpeed({0, 0, 0, 0});
    } else {
        jog_distance(direction);
    }
}

// Only the tapped axes move, each at most the chosen distance in the tapped direction:
// a homed axis with known limits stops at its limit (an axis already beyond it does not
// move that way), and the pad says so.
void JoggingWidget::jog_distance(const Direction &direction)
{
    // Checked again at the release, since the state may have changed after the press, and a
    // disabled button releases too.
    if (!usable_state())
        return;
    // Takes in limits saved since the last step, before they are compared below.
    read_stored_travel();
    const double factor = unit_factor();
    std::array<double, 4> d{};
    std::array<bool, 4> cut{};
    bool any = false;
    for (size_t axis = 0; axis < 4; ++axis) {
        // Signed millimetres for one axis: direction -1 with 0.5 inch gives -12.7. Axes with
        // direction 0 get 0 and skip the limit check.
        const double want = direction[axis] * distance * factor;
        d[axis] = want;
        // An axis that is not homed, or whose limits are unknown, moves the full distance, for
        // there is no position to hold against a limit.
        if (want != 0 && home_state[axis] && travel_known(axis)) {
            // Z is kept with its maximum below its minimum.
            const double lo = std::min(travel_min.value(qsizetype(axis)), travel_max.value(qsizetype(axis)));
            const double hi = std::max(travel_min.value(qsizetype(axis)), travel_max.value(qsizetype(axis)));
            // From where the jogs already sent will leave the machine, not from where the
            // last report found it: a tap while one runs adds to it.
            const double p = m_jogEnd ? (*m_jogEnd)[axis] : mach_pos[axis];
            // With a limit of 300, a position of 295 and a step of 10, 5 is left. From 302 the
            // difference is -2, which `std::max` raises to 0, so the axis stays put instead of
            // being driven back. The lower limit mirrors this.
            if (want > 0 && p + want > hi)
                d[axis] = std::max(0.0, hi - p);
            else if (want < 0 && p + want < lo)
                d[axis] = std::min(0.0, lo - p);
            // Marks an axis that moves part of the way as well as one that does not move at all;
            // both are named in the limit line.
            cut[axis] = d[axis] != want;
        }
        any = any || d[axis] != 0;
    }
    const QString limited = axisNames(cut);
    // Written on every step, so a step that meets no limit clears the message of the one before.
    limit_label->setText(limited.isEmpty() ? QString() : QStringLiteral("%1 at travel limit").arg(limited));
    // Nothing is sent when every axis came out as 0. The expected end moves on only if the gate
    // took the jog, so a refused one does not shift later steps.
    if (any && m_controller->gate->jogDistance(float(d[0]), float(d[1]), float(d[2]), float(d[3]), 0.0f)) {
        // Starts from the end already expected. At X 10, two quick steps of 5 give 15 and then 20,
        // even if the machine has only reported 12 by the second tap.
        AxisVector end = m_jogEnd.value_or(mach_pos);
        for (size_t axis = 0; axis < 4; ++axis)
            end[axis] += d[axis];
        m_jogEnd = end;
    }
}

void JoggingWidget::send_analog(const AxisFloats &vector)
{
    const bool moving = vector != AxisFloats{0, 0, 0, 0};
    // The speed goes out only as a movement begins. Moving to 0.5, then 0.6, then back to 0 sends
    // the speed once and a vector three times.
    if (moving && !m_analogMoving)
        m_speedChoice->send();
    m_analogMoving = moving;
    m_controller->gate->jogSpeed(vector);
}

// A zero (the stick or slider let go) always goes out: it is the stop of a speed jog and
// stopping is never refused.
void JoggingWidget::handle_analog_xy(double x, double y)
{
    // Tested before the pad's own state, so letting go also gets through on a disabled pad, while
    // a movement there sends nothing.
    if (x == 0 && y == 0)
        send_analog({0, 0, 0, 0});
    else if (jog_controls_enabled && usable_state())
        send_analog({float(x), float(y), 0, 0});
}

void JoggingWidget::handle_analog_z(double z)
{
    // Like the other analog handlers, this sends a full vector with zeros for the axes that are
    // not its own.
    if (z == 0)
        send_analog({0, 0, 0, 0});
    else if (jog_controls_enabled && usable_state())
        send_analog({0, 0, float(z), 0});
}

void JoggingWidget::handle_analog_a(double a)
{
    if (a == 0)
        send_analog({0, 0, 0, 0});
    else if (jog_controls_enabled && rotary_enabled && usable_state())
        send_analog({0, 0, 0, float(a)});
}

// The pad hidden (another tab, a message page) or its window losing the pointer while an
// arrow is held: the release never comes, so the hold ends here. A speed jog gets its
// stop; a distance jog is dropped, since the operator never let go.
void JoggingWidget::stop_held_controls()
{
    for (ResizablePushButton *button : jog_buttons + rotary_buttons) {
        // Once one trigger has put a button up, the next finds nothing held. Hiding and losing the
        // window together therefore do not repeat the stop.
        if (!button->isDown())
            continue;
        // `setDown` emits no `released`, so `released_handler` does not run. That is why the speed
        // stop is sent here and why a distance step is never sent.
        button->setDown(false);
        if (speed_mode()) {
            for (int i = 0; i < kStopRepeats; ++i)
                m_controller->gate->jogSpeed({0, 0, 0, 0});
        }
    }
}

void JoggingWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stop_held_controls();
}

void JoggingWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The event comes for gaining as well as losing activation; only the loss ends a hold.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        stop_held_controls();
}

// ---- origin moves ----

bool JoggingWidget::origin_move_allowed(bool idleOnly)
{
    // Both variants refuse while a job or macro streams. The stricter one asks the state model
    // whether the machine is ready, the other accepts whatever the arrows accept, system control
    // included. A refusal shows its own message, so callers only have to return.
    const bool allowed =
        idleOnly ? m_controller->state->mach_isready() && !m_controller->state->stream_running() : usable_state();
    if (!allowed)
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Machine is busy, cannot execute jog to origin."));
    return allowed;
}

void JoggingWidget::goto_xy_origin(bool machine)
{
    // Every way out of this method calls `show_mode_page`, refusals and a "No" included, so the
    // origin page never stays open behind a message.
    if (!m_controller->hwEvents->is_machine_homed()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Home machine before jogging to origin."));
        show_mode_page();
        return;
    }
    if (!origin_move_allowed(true)) {
        show_mode_page();
        return;
    }
    const QString kind = machine ? QStringLiteral("machine") : QStringLiteral("work");
    // Remembers whether any box was shown, because time passes while one is open and the first
    // check may no longer hold.
    bool asked = false;
    if (m_controller->settings->getBool(MachSettings::origin_prompt)) {
        asked = true;
        const QString question = machine ? QStringLiteral("Move to XY Machine Position Origin?")
                                         : QStringLiteral("Move to XY Work Position Origin?");
        if (ConfirmationBox(this, kConfirmTitle, question).getAnswer() != QMessageBox::Yes) {
            show_mode_page();
            return;
        }
    }
    bool go = true;
    // Asked even when the origin prompt is switched off, since XY would travel with Z away from
    // machine zero. With the prompt on and Z at -5, the operator answers two questions.
    if (mach_pos[2] != 0) {
        const QString question = QStringLiteral("Z Axis is not at safe height (Z=0).\nConfirm move to XY %1 position origin?").arg(kind);
        go = ConfirmationBox(this, kConfirmTitle, question).getAnswer() == QMessageBox::Yes;
        asked = true;
    }
    // Without a question the check above is still fresh; after one it is repeated. G53 moves in
    // machine coordinates, whereas G90 with G0 goes to zero of the active work offset.
    if (go && (!asked || origin_move_allowed(true)))
        m_controller->gate->sendMdi(machine ? QStringLiteral(">G53G0X0Y0") : QStringLiteral(">G90G0X0Y0"));
    show_mode_page();
}

void JoggingWidget::goto_xy_mpos_origin()
{
    goto_xy_origin(true);
}

void JoggingWidget::goto_xy_wpos_origin()
{
    goto_xy_origin(false);
}

bool JoggingWidget::confirm_origin_move(const QString &question)
{
    // Checked before asking, so a busy machine gets no pointless question, and again after a
    // "Yes". A "No" ends the expression early and shows no busy message.
    if (!origin_move_allowed(false))
        return false;
    if (!m_controller->settings->getBool(MachSettings::origin_prompt))
        return true;
    return ConfirmationBox(this, kConfirmTitle, question).getAnswer() == QMessageBox::Yes && origin_move_allowed(false);
}

void JoggingWidget::goto_z_mpos_origin()
{
    // G53 makes Z0 the machine's own zero for this one line and ignores the work offset.
    if (confirm_origin_move(QStringLiteral("Move to Z Machine Position Origin?")))
        m_controller->gate->sendMdi(QStringLiteral(">G53G0Z0"));
    show_mode_page();
}

void JoggingWidget::goto_z_wpos_origin()
{
    if (confirm_origin_move(QStringLiteral("Move to Z Work Position Origin?"))) {
        // G90 has to go first: in relative mode G0Z0 would mean a move of zero length. The
        // absolute mode stays in force afterwards.
        m_controller->gate->sendMdi(QStringLiteral(">G90"));
        m_controller->gate->sendMdi(QStringLiteral(">G0Z0"));
    }
    show_mode_page();
}

void JoggingWidget::goto_a_origin()
{
    // The A0 button acts directly from the arrows page and opens no page of its own, so there is
    // none to close here.
    if (confirm_origin_move(QStringLiteral("Move to A Origin?"))) {
        m_controller->gate->sendMdi(QStringLiteral(">G90"));
        m_controller->gate->sendMdi(QStringLiteral(">G0A0"));
    }
}

// The window deactivated (a dialog or another window took over): the pointer's release
// goes elsewhere.
bool JoggingWidget::event(QEvent *event)
{
    // The held controls are dealt with before the base class handles the event, and the event is
    // passed on in either case.
    if (event->type() == QEvent::WindowDeactivate)
        stop_held_controls();
    return QWidget::event(event);
}
