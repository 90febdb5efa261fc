/*
 * Shows the motor settings of four axes, one tab each, and routes the operator's clicks to the
 * setters with the axis they belong to. Reports arrive as event signals in the update methods;
 * those whose text depends on units keep the raw list, so a change of length or time unit can
 * redraw them without a new report. Homing speeds and stall thresholds are read from the settings
 * store instead. Step rate is derived from the kept resolution and velocity plus the selected
 * microstepping, so a change in any of these recalculates it. The tabs must be built before
 * entries are connected or filled.
 */
#include "ui/settings/Settings_Motor.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/ClickableLineEdit.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/settings/MotorRowText.h"

#include <QGridLayout>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace MotorRowText;

namespace {
const QString kSettings = QStringLiteral("Settings");
// Indexed by axis number, in the same order as the elements of the reports and of `axes`.
const QStringList kTabTitles{QStringLiteral("X Axis"), QStringLiteral("Y Axis"), QStringLiteral("Z Axis"),
                             QStringLiteral("A Axis")};

// Element `axis` of a report, when it has one.
std::optional<QVariant> at(const QVariantList &values, int axis)
{
    // Reports may be shorter than four elements. A caller that gets nothing skips that axis, so
    // its old text stays.
    if (axis < 0 || axis >= values.size())
        return std::nullopt;
    return values.at(axis);
}
} // namespace

const QStringList &Settings_Motor::microstepChoices()
{
    // The order matters: an entry's index is the base-2 logarithm of its microstep count. Index 4
    // is 1/16, and 2 to the power 4 is 16. update_microsteps and calculate_step_rate both convert
    // this way, so an entry added or moved here would break them.
    static const QStringList choices{QStringLiteral("Full"), QStringLiteral("1/2"),  QStringLiteral("1/4"),
                                     QStringLiteral("1/8"),  QStringLiteral("1/16"), QStringLiteral("1/32"),
                                     QStringLiteral("1/64")};
    return choices;
}

Settings_Motor::Settings_Motor(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , m_controller(controller)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    // Must be set before buildTab runs, since its label, button and check helpers read it.
    m_fontCap = portrait ? 28 : 18;

    HardwareEvents *bus = controller->hwEvents;
    connect(controller->comm, &CommPort::hardware_type, this, &Settings_Motor::update_hardware_type);
    connect(bus, &HardwareEvents::current_units, this, &Settings_Motor::handle_current_units);
    connect(bus, &HardwareEvents::settings_inverted, this, &Settings_Motor::update_inverted);
    connect(bus, &HardwareEvents::settings_microsteps, this, &Settings_Motor::update_microsteps);
    connect(bus, &HardwareEvents::settings_steps, this, [this](const QVariantList &v) { update_steps(v); });
    connect(bus, &HardwareEvents::settings_max_v, this, [this](const QVariantList &v) { update_max_v(v); });
    connect(bus, &HardwareEvents::settings_accel, this, [this](const QVariantList &v) { update_acceleration(v); });
    connect(bus, &HardwareEvents::settings_min_travel, this, [this](const QVariantList &v) { update_min_travel(v); });
    connect(bus, &HardwareEvents::settings_max_travel, this, [this](const QVariantList &v) { update_max_travel(v); });
    connect(bus, &HardwareEvents::settings_home_pos, this, [this](const QVariantList &v) { update_home_pos(v); });
    connect(bus, &HardwareEvents::settings_hold_current, this, &Settings_Motor::update_hold_current);
    connect(bus, &HardwareEvents::settings_run_current, this, &Settings_Motor::update_run_current);
    // This slot and update_home_speed take no values. The signal only tells them to read the store
    // again, so the store must already hold the new numbers when it is emitted.
    connect(bus, &HardwareEvents::settings_stall_thresholds, this, &Settings_Motor::update_stall_thresholds);
    connect(bus, &HardwareEvents::settings_rotary_enabled, this, &Settings_Motor::update_rotary_enabled);
    connect(bus, &HardwareEvents::settings_home_speed, this, &Settings_Motor::update_home_speed);

    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->setObjectName(kSettings);
    for (int axis = 0; axis < 4; ++axis)
        tabs->addTab(buildTab(axis, portrait), kTabTitles[axis]);
    layout->addWidget(tabs, 10);
    layout->addStretch(1);
    toggleUnitsButton = new ResizablePushButton(QStringLiteral("Toggle Time Units"), this);
    toggleUnitsButton->setObjectName(kSettings);
    toggleUnitsButton->setMaxFontSize(m_fontCap);
    toggleUnitsButton->setMinimumHeight(portrait ? 70 : 50);
    toggleUnitsButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(toggleUnitsButton, &QPushButton::clicked, this, &Settings_Motor::toggle_units);
    layout->addWidget(toggleUnitsButton, 1);

    // Runs after every tab exists, because it uses the widget pointers that buildTab stored in
    // `axes`. The starting values set while building therefore come before any connection to the
    // setters.
    for (int axis = 0; axis < 4; ++axis)
        connectEntries(axis);

    // First fill. Thresholds and homing speeds come from the store at once, while the reported
    // entries keep their placeholders until a report has been kept.
    update_stall_thresholds();
    redisplayUnits();
}

QWidget *Settings_Motor::buildTab(int axis, bool portrait)
{
    auto *tab = new QWidget();
    AxisRows &r = axes[size_t(axis)];
    const int rowHeight = portrait ? 48 : 40;

    const auto label = [&](const QString &text) {
        auto *l = new ResizableLabel(text, tab);
        l->setObjectName(kSettings);
        l->setMaxFontSize(m_fontCap);
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumHeight(rowHeight);
        return l;
    };
    const auto button = [&](const QString &text) {
        auto *b = new ResizablePushButton(text, tab);
        b->setObjectName(kSettings);
        b->setMaxFontSize(m_fontCap);
        b->setMinimumHeight(rowHeight);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return b;
    };
    const auto check = [&](const QString &text) {
        auto *c = new ResizableCheckButton(text, tab);
        c->setObjectName(kSettings);
        c->setMaxFontSize(m_fontCap);
        c->setAlignment(Qt::AlignHCenter);
        c->setMinimumHeight(rowHeight);
        c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return c;
    };

    auto *left = new QGridLayout();
    // In portrait both names point to the same grid, so the second group of rows continues below
    // the first. In landscape they are two columns side by side. The loop below then simply sets
    // the portrait grid twice.
    auto *right = portrait ? left : new QGridLayout();
    for (QGridLayout *grid : {left, right}) {
        // Twelve rows of finger-sized entries fit the landscape panel.
        grid->setVerticalSpacing(portrait ? 20 : 16);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
    }
    // Shared by the two helpers below, which capture it by reference and advance it with each row
    // added. Landscape starts with an empty stretching row to push the entries down.
    int row = 0;
    if (!portrait) {
        left->setRowStretch(row++, 2);
    }
    const auto addCheck = [&](QGridLayout *grid, ResizableCheckButton *c) { grid->addWidget(c, row++, 0, 1, 2); };
    const auto addRow = [&](QGridLayout *grid, QWidget *l, QWidget *value) {
        grid->addWidget(l, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    };

    // One tab alone gets this box. connectEntries tests the pointer before using it, and
    // update_rotary_enabled goes straight to this axis.
    if (axis == kRotaryAxis) {
        r.rotary = check(QStringLiteral("Rotary Axis Enabled"));
        addCheck(left, r.rotary);
    }
    r.inverted = check(QStringLiteral("Axis Travel Reversed"));
    addCheck(left, r.inverted);

    r.microstepsLabel = label(QStringLiteral("Microstepping"));
    r.microsteps = new ResizableComboBox(tab);
    r.microsteps->setObjectName(kSettings);
    // Editable only to gain a line edit, which can centre its text; being read-only, it still
    // takes no typing. The entries in the drop-down list need their own alignment, set in the loop
    // below.
    r.microsteps->setEditable(true);
    auto *edit = new ClickableLineEdit(r.microsteps);
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignCenter);
    r.microsteps->setLineEdit(edit);
    r.microsteps->addItems(microstepChoices());
    for (int i = 0; i < r.microsteps->count(); ++i)
        r.microsteps->setItemData(i, Qt::AlignCenter, Qt::TextAlignmentRole);
    // Full step stands until a report arrives, so a step rate worked out before then counts one
    // microstep.
    r.microsteps->setCurrentIndex(0);
    r.microsteps->setMinimumHeight(rowHeight);
    r.microsteps->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    addRow(left, r.microstepsLabel, r.microsteps);

    r.steps = button(QStringLiteral("0"));
    addRow(left, label(QStringLiteral("Stepper Resolution:")), r.steps);
    r.maxVelocity = button(QStringLiteral("?"));
    addRow(left, label(QStringLiteral("Max Velocity:")), r.maxVelocity);
    r.acceleration = button(QStringLiteral("?"));
    addRow(left, label(QStringLiteral("Acceleration:")), r.acceleration);
    r.stepRate = label(QStringLiteral("?"));
    // Done before addRow, which advances `row`, so the stretch lands on the step rate's own row.
    if (!portrait)
        left->setRowStretch(row, 1);
    addRow(left, label(QStringLiteral("Max Step Rate:")), r.stepRate);

    // Closes the left column with a stretching row and restarts the count for the right one.
    // Portrait must not restart it, or the travel rows would land on top of the first entries.
    if (!portrait) {
        left->setRowStretch(row, 2);
        row = 0;
        right->setRowStretch(row++, 2);
    }
    r.minTravel = button(QStringLiteral("?"));
    r.minTravel->setMinimumWidth(200);
    addRow(right, label(QStringLiteral("Min Travel:")), r.minTravel);
    r.maxTravel = button(QStringLiteral("?"));
    addRow(right, label(QStringLiteral("Max Travel:")), r.maxTravel);
    // Blank instead of a question mark, as the constructor fills it from the store. It stays blank
    // if the stored list has no element for this axis.
    r.coarseSpeed = button(QString());
    addRow(right, label(QStringLiteral("Coarse Homing Speed:")), r.coarseSpeed);
    // This label is kept in the axis record, unlike most others, so that update_hardware_type can
    // hide it together with its value.
    r.coarseThresholdLabel = label(QStringLiteral("Stall Threshold (Coarse):"));
    r.coarseThreshold = button(QString());
    addRow(right, r.coarseThresholdLabel, r.coarseThreshold);
    r.fineSpeed = button(QString());
    addRow(right, label(QStringLiteral("Fine Homing Speed:")), r.fineSpeed);
    r.fineThresholdLabel = label(QStringLiteral("Stall Threshold (Fine):"));
    r.fineThreshold = button(QString());
    addRow(right, r.fineThresholdLabel, r.fineThreshold);
    r.homePosition = button(QStringLiteral("?"));
    addRow(right, label(QStringLiteral("Home Position:")), r.homePosition);
    r.holdCurrentLabel = label(QStringLiteral("Hold Current:"));
    r.holdCurrent = button(QStringLiteral("?"));
    addRow(right, r.holdCurrentLabel, r.holdCurrent);
    r.runCurrentLabel = label(QStringLiteral("Run Current:"));
    r.runCurrent = button(QStringLiteral("?"));
    addRow(right, r.runCurrentLabel, r.runCurrent);

    // The grids have no parent until here. In portrait a filler below the last row takes up spare
    // height and the grid becomes the tab's layout; in landscape both grids go into a row of
    // columns with equal weight.
    if (portrait) {
        auto *filler = new QWidget(tab);
        filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        left->addWidget(filler, row, 0, 1, 2);
        tab->setLayout(left);
    } else {
        right->setRowStretch(row, 2);
        auto *columns = new QHBoxLayout(tab);
        columns->addStretch(1);
        columns->addLayout(left, 8);
        columns->addStretch(1);
        columns->addLayout(right, 8);
        columns->addStretch(1);
    }
    return tab;
}

void Settings_Motor::connectEntries(int axis)
{
    AxisRows &r = axes[size_t(axis)];
    if (r.rotary)
        connect(r.rotary, &ResizableCheckButton::clicked, this, [this](bool on) { set_rotary_enabled(on); });
    connect(r.inverted, &ResizableCheckButton::clicked, this, [this, axis](bool on) { set_inverted(axis, on); });
    // `activated` is the operator's pick only; a report's selection never sends anything.
    connect(r.microsteps, &QComboBox::activated, this, [this, axis](int index) { set_microsteps(axis, index); });
    connect(r.steps, &QPushButton::clicked, this, [this, axis] { set_steps_per_mm(axis); });
    connect(r.maxVelocity, &QPushButton::clicked, this, [this, axis] { set_max_v(axis); });
    connect(r.acceleration, &QPushButton::clicked, this, [this, axis] { set_acceleration(axis); });
    connect(r.minTravel, &QPushButton::clicked, this, [this, axis] { set_min_travel(axis); });
    connect(r.maxTravel, &QPushButton::clicked, this, [this, axis] { set_max_travel(axis); });
    connect(r.homePosition, &QPushButton::clicked, this, [this, axis] { set_home_pos(axis); });
    // The flag here means fine, so coarse passes false. set_stall_threshold below takes the
    // opposite sense: its flag is true for coarse. Swapping them would edit the wrong entry.
    connect(r.coarseSpeed, &QPushButton::clicked, this, [this, axis] { set_home_speed(axis, false); });
    connect(r.fineSpeed, &QPushButton::clicked, this, [this, axis] { set_home_speed(axis, true); });
    connect(r.holdCurrent, &QPushButton::clicked, this, [this, axis] { set_hold_current(axis); });
    connect(r.runCurrent, &QPushButton::clicked, this, [this, axis] { set_run_current(axis); });
    connect(r.coarseThreshold, &QPushButton::clicked, this, [this, axis] { set_stall_threshold(axis, true); });
    connect(r.fineThreshold, &QPushButton::clicked, this, [this, axis] { set_stall_threshold(axis, false); });
}

// Read from the machine state on each call, not cached. Any unit name other than "metric" is
// treated as not metric.
bool Settings_Motor::metric() const
{
    return m_controller->state->units == QLatin1String("metric");
}

// An empty list means "redraw what is kept", which is how redisplayUnits calls the update methods.
// It never erases earlier values, and the result is false until a first filled report has come. A
// filled list replaces the old one whole; a shorter one is not merged with it.
bool Settings_Motor::keep(std::optional<QVariantList> &kept, const QVariantList &values)
{
    if (!values.isEmpty())
        kept = values;
    return kept.has_value();
}

void Settings_Motor::update_hardware_type(int type)
{
    // Other types change nothing, so rows once hidden stay hidden. The widgets are hidden and not
    // deleted because the update methods still write to them and the step rate still reads the
    // microstep box.
    if (type != 2)
        return;
    for (AxisRows &r : axes) {
        for (QWidget *w : std::initializer_list<QWidget *>{
                 r.microstepsLabel, r.microsteps, r.holdCurrentLabel, r.holdCurrent, r.runCurrentLabel, r.runCurrent,
                 r.coarseThresholdLabel, r.coarseThreshold, r.fineThresholdLabel, r.fineThreshold})
            w->hide();
    }
}

void Settings_Motor::handle_current_units(const QString &)
{
    // The argument is ignored: the texts ask metric(), so the machine state must already hold the
    // new unit when this signal arrives.
    redisplayUnits();
}

void Settings_Motor::toggle_units()
{
    unitsInMinutes = !unitsInMinutes;
    redisplayUnits();
}

// Stall thresholds and currents are left out because their texts do not depend on the length or
// time unit.
void Settings_Motor::redisplayUnits()
{
    update_steps();
    update_max_v();
    update_acceleration();
    update_min_travel();
    update_max_travel();
    update_home_speed();
    update_home_pos();
}

void Settings_Motor::update_inverted(const QVariantList &values)
{
    for (int axis = 0; axis < 4; ++axis) {
        // Any non-zero value counts as reversed, and an axis absent from the report keeps its
        // tick.
        if (const auto v = at(values, axis))
            axes[size_t(axis)].inverted->setChecked(v->toDouble() != 0);
    }
}

void Settings_Motor::update_rotary_enabled(bool enabled)
{
    axes[kRotaryAxis].rotary->setChecked(enabled);
}

void Settings_Motor::update_microsteps(const QVariantList &counts)
{
    for (int axis = 0; axis < 4; ++axis) {
        const auto v = at(counts, axis);
        if (!v)
            continue;
        const double count = v->toDouble();
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. It also keeps zero and negatives away from the logarithm. Of the counts that pass,
        // 16 gives index 4, 20 gives about 4.32 and so also index 4, and 64 gives index 6, the
        // last choice.
        if (!(count >= 1 && count <= 64)) {
            LOG_WARNING() << "Microstep count " << count << " reported for axis " << axis << " ignored";
            continue;
        }
        // A count between two choices takes the lower one.
        const int index = int(std::floor(std::log2(count)));
        ResizableComboBox *box = axes[size_t(axis)].microsteps;
        // Silences the box until the end of this loop pass, so a reported selection is not
        // announced as a change.
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(index);
    }
    // Comes after the loop because the calculation reads the selected index of each box.
    calculate_step_rate();
}

void Settings_Motor::update_steps(const QVariantList &values)
{
    // The list is kept as reported and converted only for display, so switching units back and
    // forth adds no rounding to the stored numbers.
    if (keep(steps_per_mm, values)) {
        for (int axis = 0; axis < 4; ++axis) {
            if (const auto v = at(*steps_per_mm, axis))
                axes[size_t(axis)].steps->setText(resolutionText(reported(*v), axis, metric()));
        }
    }
    calculate_step_rate();
}

void Settings_Motor::update_max_v(const QVariantList &values)
{
    if (keep(max_v, values)) {
        for (int axis = 0; axis < 4; ++axis) {
            if (const auto v = at(*max_v, axis))
                axes[size_t(axis)].maxVelocity->setText(velocityText(reported(*v), axis, metric(), unitsInMinutes));
        }
    }
    // Works from the kept velocities, not from the text just written, so the chosen display unit
    // does not affect the result.
    calculate_step_rate();
}

void Settings_Motor::update_acceleration(const QVariantList &values)
{
    // Nothing else is derived from acceleration, so with no kept report there is nothing left to
    // do. The travel and home position methods follow the same pattern.
    if (!keep(acceleration, values))
        return;
    for (int axis = 0; axis < 4; ++axis) {
        if (const auto v = at(*acceleration, axis))
            axes[size_t(axis)].acceleration->setText(
                accelerationText(reported(*v), axis, metric(), unitsInMinutes));
    }
}

void Settings_Motor::update_min_travel(const QVariantList &values)
{
    if (!keep(min_travel, values))
        return;
    for (int axis = 0; axis < 4; ++axis) {
        if (const auto v = at(*min_travel, axis))
            axes[size_t(axis)].minTravel->setText(lengthText(reported(*v), axis, metric()));
    }
}

void Settings_Motor::update_max_travel(const QVariantList &values)
{
    if (!keep(max_travel, values))
        return;
    for (int axis = 0; axis < 4; ++axis) {
        if (const auto v = at(*max_travel, axis))
            axes[size_t(axis)].maxTravel->setText(lengthText(reported(*v), axis, metric()));
    }
}

void Settings_Motor::update_home_pos(const QVariantList &values)
{
    if (!keep(home_pos, values))
        return;
    for (int axis = 0; axis < 4; ++axis) {
        if (const auto v = at(*home_pos, axis))
            axes[size_t(axis)].homePosition->setText(lengthText(reported(*v), axis, metric()));
    }
}

// Not kept for later: the text depends on the register value alone, so a unit change never needs
// it again.
void Settings_Motor::update_hold_current(const QVariantList &registers)
{
    for (int axis = 0; axis < 4; ++axis) {
        if (const auto v = at(registers, axis))
            axes[size_t(axis)].holdCurrent->setText(currentText(v->toInt()));
    }
}

void Settings_Motor::update_run_current(const QVariantList &registers)
{
    for (int axis = 0; axis < 4; ++axis) {
        if (const auto v = at(registers, axis))
            axes[size_t(axis)].runCurrent->setText(currentText(v->toInt()));
    }
}

void Settings_Motor::update_home_speed()
{
    const Settings &s = *m_controller->settings;
    const QList<double> coarse = s.getDoubleList(MachSettings::axis_home_coarse);
    const QList<double> fine = s.getDoubleList(MachSettings::axis_home_fine);
    for (int axis = 0; axis < 4; ++axis) {
        AxisRows &r = axes[size_t(axis)];
        // Each list is checked by its own length, as one may be shorter than the other. The last
        // argument is false for coarse and true for fine.
        if (axis < coarse.size())
            r.coarseSpeed->setText(homingSpeedText(coarse[axis], axis, metric(), unitsInMinutes, false));
        if (axis < fine.size())
            r.fineSpeed->setText(homingSpeedText(fine[axis], axis, metric(), unitsInMinutes, true));
    }
}

void Settings_Motor::update_stall_thresholds()
{
    const Settings &s = *m_controller->settings;
    const QList<int> coarse = s.getIntList(MachSettings::stall_threshold_coarse);
    const QList<int> fine = s.getIntList(MachSettings::stall_threshold_fine);
    for (int axis = 0; axis < 4; ++axis) {
        AxisRows &r = axes[size_t(axis)];
        if (axis < coarse.size())
            r.coarseThreshold->setText(QString::number(coarse[axis]));
        if (axis < fine.size())
            r.fineThreshold->setText(QString::number(fine[axis]));
    }
}

void Settings_Motor::calculate_step_rate()
{
    // Resolution and velocity come in separate reports in either order. The first to arrive ends
    // here, and the second completes the pair.
    if (!steps_per_mm || !max_v)
        return;
    for (int axis = 0; axis < 4; ++axis) {
        const auto res = at(*steps_per_mm, axis);
        const auto vel = at(*max_v, axis);
        // An axis missing from either list keeps its previous rate text and style.
        if (!res || !vel)
            continue;
        // Turns the selected index back into a count: index 0 gives 1, index 4 gives 16 and index
        // 6 gives 64. The clamp turns -1, which a combo box returns when nothing is selected, into
        // full step and avoids a negative shift.
        const int microsteps = 1 << std::clamp(axes[size_t(axis)].microsteps->currentIndex(), 0, 6);
        const double f = stepRate(vel->toDouble(), res->toDouble(), microsteps);
        ResizableLabel *label = axes[size_t(axis)].stepRate;
        label->setText(stepRateText(f));
        // Sets the style in both cases, so the danger look goes away once a new setting brings the
        // rate back down.
        set_widget_style(label, stepRateDangerous(f) ? QStringLiteral("SettingsDanger") : kSettings);
    }
}
