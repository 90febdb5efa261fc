/*
 * Shows the machine's general preferences and writes each change to the settings as soon as it is
 * made. Value buttons follow one path: a press asks for a number, the number is converted and
 * checked, the setting is stored, and the button texts are read back from the settings. Probe
 * values and jog speeds are kept in millimetres whatever units are displayed, while jog distances
 * have a separate list for each unit system. New jog speeds, jog distances and root folders are
 * also announced through HardwareEvents. Screen brightness goes through the external ddcutil
 * program, run one process at a time and answered later through a callback.
 */
#include "ui/settings/Settings_General.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableRadioButton.h"
#include "ui/kit/Style.h"
#include "ui/system/SystemCommand.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

// The constructor reads this path once to decide whether it runs on a Raspberry Pi, so a different
// path has to be set before the page is created.
QString Settings_General::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);

namespace {

const QString kName = QStringLiteral("Settings");
// The position in this list is also the index in the stored dimension and offset lists and, for
// the XYZ group, in dimension_buttons. Reordering it would attach existing stored values to other
// axes.
const QStringList kAxes{QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
// The order matches the stored jog_speeds list and jog_speed_buttons: "fast" is index 2 in both.
const QStringList kSpeeds{QStringLiteral("slow"), QStringLiteral("medium"), QStringLiteral("fast"),
                          QStringLiteral("ultra")};

bool portrait()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

// An empty objectName leaves the box unnamed, as the brightness group asks for.
QGroupBox *group(const QString &title, const QString &objectName = kName)
{
    auto *box = new QGroupBox(title);
    if (!objectName.isEmpty())
        box->setObjectName(objectName);
    return box;
}

} // namespace

// Builds the groups first, arranges them for the screen orientation, and fills in the values last.
// The refresh methods write to the button arrays without null checks, so they must not run before
// the builders have filled those arrays.
Settings_General::Settings_General(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), m_controller(controller), m_cap(portrait() ? 22 : 18)
{
    connect(controller->hwEvents, &HardwareEvents::current_units, this, &Settings_General::handle_current_units);
    connect(controller->hwEvents, &HardwareEvents::settings_jog_speeds, this,
            &Settings_General::handle_jog_speeds_changed);

    const bool pi = is_raspberry_pi(device_tree_model_path);
    // Needs both the Pi and the calvera_hmi flag. The brightness group itself is built in the
    // portrait branch below, so brightness_readout stays null in landscape.
    const bool brightness = pi && controller->calvera_hmi;

    // These groups have no parent when built. Both layout branches must place all six of them,
    // since being placed is what gives them a parent and an owner.
    QWidget *preferences = build_preferences();
    QWidget *units = build_units();
    QWidget *probing = build_probing(false);
    QWidget *rotary = build_probing(true);
    QWidget *jogSpeeds = build_jog_speeds();
    QWidget *jogDistances = build_jog_distances();

    auto *layout = new QVBoxLayout(this);
    if (portrait()) {
        auto *tabs = new QTabWidget;
        tabs->setObjectName(kName);
        // Puts two groups in a column with equal stretches around them: space 1 and weight 2 give
        // the proportions 1:2:1:2:1. The column is returned with the page so that the brightness
        // row can be appended below.
        auto page = [](QWidget *first, QWidget *second, int space, int weight) {
            auto *w = new QWidget;
            auto *column = new QVBoxLayout(w);
            column->addStretch(space);
            column->addWidget(first, weight);
            column->addStretch(space);
            column->addWidget(second, weight);
            column->addStretch(space);
            return std::pair{w, column};
        };
        auto [prefPage, prefColumn] = page(preferences, units, 1, 2);
        if (brightness) {
            auto *row = new QHBoxLayout;
            row->addStretch(1);
            row->addWidget(build_brightness(), 2);
            row->addStretch(1);
            prefColumn->addLayout(row, 1);
            prefColumn->addStretch(1);
        }
        tabs->addTab(prefPage, QStringLiteral("Preferences"));
        tabs->addTab(page(probing, rotary, 2, 3).first, QStringLiteral("Probe"));
        tabs->addTab(page(jogSpeeds, jogDistances, 2, 3).first, QStringLiteral("Jogging"));
        layout->addWidget(tabs);
    } else {
        // Fixed gaps rather than stretches leave the probing groups room for readable labels.
        auto *top = new QHBoxLayout;
        top->addSpacing(20);
        top->addWidget(preferences, 7);
        top->addSpacing(20);
        top->addWidget(units, 5);
        top->addSpacing(20);
        top->addWidget(probing, 5);
        top->addSpacing(20);
        top->addWidget(rotary, 5);
        top->addSpacing(20);
        auto *bottom = new QHBoxLayout;
        bottom->addSpacing(20);
        bottom->addWidget(jogSpeeds, 5);
        bottom->addSpacing(20);
        bottom->addWidget(jogDistances, 5);
        bottom->addSpacing(20);
        layout->addLayout(top, 10);
        layout->addLayout(bottom, 10);
        if (!brightness)
            layout->addWidget(build_library(), 1);
    }

    update_jog_buttons();
    update_root_folder();
    if (brightness_readout) {
        // This starts a reading and returns the value held so far. The display's own value
        // replaces the text later, when the tool answers.
        m_brightness = get_brightness();
        brightness_readout->setText(QStringLiteral("%1%").arg(m_brightness));
    }
    // Sets m_units and fills the probe and jog speed buttons for the first time, so the page is
    // right even if no units signal arrives. Until this call those buttons show "?".
    handle_current_units(controller->state->units);
}

Settings_General::~Settings_General()
{
    // Stopped without its answer: the answer would reach a page half torn down.
    SystemCommand::stop(m_tool);
}

// Button whose text is a setting's value. The "?" stands until the matching update method replaces
// it.
ResizablePushButton *Settings_General::value_button()
{
    auto *button = new ResizablePushButton(QStringLiteral("?"));
    button->setObjectName(kName);
    button->setMaxFontSize(m_cap);
    button->setMinimumHeight(44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

ResizableLabel *Settings_General::row_label(const QString &text)
{
    auto *label = new ResizableLabel(text);
    label->setObjectName(kName);
    label->setMaxFontSize(m_cap);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return label;
}

QWidget *Settings_General::build_preferences()
{
    QGroupBox *box = group(QStringLiteral("Preferences"));
    auto *column = new QVBoxLayout(box);
    Settings *settings = m_controller->settings;
    // Makes one check box tied to a boolean setting. The stored state is set before the slot is
    // connected, so loading the page cannot write the setting back.
    auto check = [&](const QString &text, MachSettings key, void (Settings_General::*slot)(bool)) {
        auto *button = new ResizableCheckButton(text);
        button->setObjectName(kName);
        button->setMaxFontSize(m_cap);
        button->setMinimumHeight(44);
        button->setChecked(settings->getBool(key));
        connect(button, &ResizableCheckButton::clicked, this, slot);
        column->addWidget(button);
        return button;
    };
    origin_check = check(QStringLiteral("Confirm Prompt on Jog To Origin"), MachSettings::origin_prompt,
                         &Settings_General::toggle_origin_prompt);
    zero_check = check(QStringLiteral("Confirm Prompt on WCS Zero"), MachSettings::wcs_zero_prompt,
                       &Settings_General::toggle_zero_prompt);
    delete_check = check(QStringLiteral("Confirm Prompt on Delete"), MachSettings::delete_prompt,
                         &Settings_General::toggle_delete_prompt);
    return box;
}

QWidget *Settings_General::build_units()
{
    QGroupBox *box = group(QStringLiteral("Default Power Up Units"));
    auto *column = new QVBoxLayout(box);
    // Both radio buttons are derived from this single flag, so exactly one of them starts out
    // checked.
    const bool imperial = m_controller->settings->getBool(MachSettings::imperial_units);
    auto radio = [&](const QString &text, bool checked) {
        auto *button = new ResizableRadioButton(text);
        button->setObjectName(kName);
        button->setMaxFontSize(m_cap);
        button->setMinimumHeight(44);
        button->setChecked(checked);
        return button;
    };
    metric_radio = radio(QStringLiteral("Metric"), !imperial);
    imperial_radio = radio(QStringLiteral("Imperial"), imperial);
    connect(metric_radio, &ResizableRadioButton::clicked, this, &Settings_General::set_powerup_units_metric);
    connect(imperial_radio, &ResizableRadioButton::clicked, this, &Settings_General::set_powerup_units_imperial);
    column->addStretch(1);
    column->addWidget(metric_radio);
    column->addWidget(imperial_radio);
    column->addStretch(1);
    return box;
}

// Builds the XYZ or the rotary probe group with the same five rows: two speeds, then three
// dimensions. The rotary group uses the upper part of the shared arrays. Rotary fine speed (row 1)
// becomes speed button 2 + 1 = 3, and rotary Y (row 3) becomes dimension button 3 + 3 - 2 = 4. The
// update methods rely on the same numbering.
QWidget *Settings_General::build_probing(bool rotary)
{
    QGroupBox *box = group(rotary ? QStringLiteral("Probing Rotary") : QStringLiteral("Probing XYZ"));
    auto *grid = new QGridLayout(box);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const QStringList labels{QStringLiteral("Probe Speed Coarse:"), QStringLiteral("Probe Speed Fine:"),
                             QStringLiteral("X Dimension:"), QStringLiteral("Y Dimension:"),
                             QStringLiteral("Z Dimension:")};
    for (int row = 0; row < labels.size(); ++row) {
        ResizablePushButton *button = value_button();
        grid->addWidget(row_label(labels[row]), row, 0);
        grid->addWidget(button, row, 1);
        if (row < 2) {
            const bool fine = row == 1;
            probe_speed_buttons[(rotary ? 2 : 0) + row] = button;
            // The lambda copies fine and rotary: a press comes long after this loop's variables
            // are gone.
            connect(button, &QPushButton::clicked, this, [this, fine, rotary] { set_probe_speed(fine, rotary); });
        } else {
            const QString axis = kAxes[row - 2];
            dimension_buttons[(rotary ? 3 : 0) + row - 2] = button;
            if (rotary)
                connect(button, &QPushButton::clicked, this, [this, axis] { set_rotary_offset(axis); });
            else
                connect(button, &QPushButton::clicked, this, [this, axis] { set_probe_dimension(axis); });
        }
    }
    return box;
}

QWidget *Settings_General::build_jog_speeds()
{
    QGroupBox *box = group(QStringLiteral("Jog Speeds"));
    auto *grid = new QGridLayout(box);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const QStringList labels{QStringLiteral("Slow:"), QStringLiteral("Medium:"), QStringLiteral("Fast:"),
                             QStringLiteral("Ultra:")};
    for (int row = 0; row < 4; ++row) {
        ResizablePushButton *button = value_button();
        jog_speed_buttons[row] = button;
        const QString speed = kSpeeds[row];
        // The button passes the speed's name, which set_jogspeed turns back into an index through
        // kSpeeds.
        connect(button, &QPushButton::clicked, this, [this, speed] { set_jogspeed(speed); });
        grid->addWidget(row_label(labels[row]), row, 0);
        grid->addWidget(button, row, 1);
    }
    return box;
}

// Builds a metric and an imperial column side by side, both visible whatever the current units. A
// button's position in its column is its index in that unit system's stored list.
QWidget *Settings_General::build_jog_distances()
{
    QGroupBox *box = group(QStringLiteral("Default Jog Distances"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    for (const QString &units : {QStringLiteral("metric"), QStringLiteral("imperial")}) {
        auto *column = new QVBoxLayout;
        ResizableLabel *title = row_label(units == QLatin1String("metric") ? QStringLiteral("Metric")
                                                                           : QStringLiteral("Imperial"));
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title, 1);
        for (int i = 0; i < 4; ++i) {
            ResizablePushButton *button = value_button();
            (units == QLatin1String("metric") ? metric_distance_buttons : imperial_distance_buttons)[i] = button;
            connect(button, &QPushButton::clicked, this, [this, units, i] { set_jog_distance(units, i); });
            column->addWidget(button, 2);
        }
        row->addLayout(column);
    }
    return box;
}

QWidget *Settings_General::build_brightness()
{
    QGroupBox *box = group(QStringLiteral("Screen Brightness"), QString());
    auto *row = new QHBoxLayout(box);
    auto iconButton = [&](const QString &icon) {
        auto *button = new QPushButton;
        button->setObjectName(QStringLiteral("OverrideButton"));
        button->setIcon(QIcon(resource_path(icon)));
        button->setIconSize(QSize(60, 60));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return button;
    };
    brightness_minus = iconButton(QStringLiteral("res/minus.png"));
    brightness_plus = iconButton(QStringLiteral("res/plus.png"));
    brightness_readout = new QLabel(QStringLiteral("100%"));
    brightness_readout->setObjectName(QStringLiteral("OverrideReadout"));
    brightness_readout->setAlignment(Qt::AlignCenter);
    brightness_readout->setMinimumHeight(60);
    brightness_readout->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(brightness_minus, &QPushButton::clicked, this, &Settings_General::brightness_down);
    connect(brightness_plus, &QPushButton::clicked, this, &Settings_General::brightness_up);
    row->addWidget(brightness_minus);
    row->addWidget(brightness_readout);
    row->addWidget(brightness_plus);
    return box;
}

QWidget *Settings_General::build_library()
{
    QGroupBox *box = group(QStringLiteral("Toolpath Library"), QStringLiteral("SettingsSub"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(QStringLiteral("Select root toolpath directory for file manager:"));
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(caption);
    auto *row = new QHBoxLayout;
    root_folder_label = new QLabel;
    root_folder_label->setObjectName(QStringLiteral("StreamingLabel"));
    root_folder_label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Plain text keeps a folder name with characters such as < or & from being interpreted as
    // markup.
    root_folder_label->setTextFormat(Qt::PlainText);
    root_folder_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    root_folder_button = new QPushButton;
    root_folder_button->setIcon(QIcon(resource_path(QStringLiteral("res/folder_open.svg"))));
    root_folder_button->setIconSize(QSize(32, 32));
    root_folder_button->setFixedWidth(80);
    root_folder_button->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));
    root_folder_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(root_folder_button, &QPushButton::clicked, this, &Settings_General::set_root_folder);
    row->addWidget(root_folder_label);
    row->addWidget(root_folder_button);
    column->addLayout(row);
    return box;
}

// Changing the units alters how values are shown and how typed numbers are read, not what is
// stored. The jog distance buttons are left out because their columns have fixed units.
void Settings_General::handle_current_units(const QString &units)
{
    m_units = units;
    update_probe_speeds();
    update_probe_dimensions();
    handle_jog_speeds_changed();
}

// The signal carries no values, so the list is fetched again from the settings before the buttons
// are redrawn.
void Settings_General::handle_jog_speeds_changed()
{
    m_jogSpeeds = m_controller->settings->getDoubleList(MachSettings::jog_speeds);
    update_jog_speeds();
}

void Settings_General::update_probe_speeds()
{
    Settings *settings = m_controller->settings;
    // The order must match the button numbering in build_probing: coarse and fine for XYZ at 0 and
    // 1, then the rotary pair at 2 and 3.
    const MachSettings keys[] = {MachSettings::probe_coarse, MachSettings::probe_fine,
                                 MachSettings::probe_rotary_coarse, MachSettings::probe_rotary_fine};
    for (int i = 0; i < 4; ++i)
        probe_speed_buttons[i]->setText(m_controller->unit_format(settings->getDouble(keys[i])) + QStringLiteral("/min"));
}

// Buttons 0 to 2 show the probe block and 3 to 5 the rotary offsets. QList::value gives 0 past the
// end, so a stored list that is too short shows zeros instead of reading out of range.
void Settings_General::update_probe_dimensions()
{
    const QList<double> plate = m_controller->settings->getDoubleList(MachSettings::probe_dimensions);
    const QList<double> offsets = m_controller->settings->getDoubleList(MachSettings::probe_rotary_offsets);
    for (int i = 0; i < 3; ++i) {
        dimension_buttons[i]->setText(m_controller->unit_format(plate.value(i)));
        dimension_buttons[3 + i]->setText(m_controller->unit_format(offsets.value(i)));
    }
}

void Settings_General::update_jog_speeds()
{
    for (int i = 0; i < 4; ++i)
        jog_speed_buttons[i]->setText(m_controller->unit_format(m_jogSpeeds.value(i)) + QStringLiteral("/min"));
}

// Writes the units by hand instead of using unit_format, since the columns do not follow the
// machine's units. A metric 25 shows as "25.0 mm" and an imperial 0.05 as 0.050 followed by an
// inch mark.
void Settings_General::update_jog_buttons()
{
    const QList<double> metric = m_controller->settings->getDoubleList(MachSettings::jog_dist_metric);
    const QList<double> imperial = m_controller->settings->getDoubleList(MachSettings::jog_dist_imperial);
    for (int i = 0; i < 4; ++i) {
        metric_distance_buttons[i]->setText(QString::number(metric.value(i), 'f', 1) + QStringLiteral(" mm"));
        imperial_distance_buttons[i]->setText(QString::number(imperial.value(i), 'f', 3) + QLatin1Char('"'));
    }
}

// Whatever is not "metric" is treated as inches: 2 becomes 50.8. Speeds per minute convert by the
// same factor.
double Settings_General::to_mm(double value) const
{
    return m_units == QLatin1String("metric") ? value : value * 25.4;
}

// Shared prompt for lengths and speeds. It returns millimetres, or nothing when the user cancels
// or the value is refused, and callers then leave the setting alone. The check comes after the
// conversion, so a field's limits are in millimetres: 10 typed in inches is checked as 254.
std::optional<double> Settings_General::ask_length(const QString &title, const QString &message,
                                                   const NumberField &field)
{
    const auto [value, accepted] = NumericEntry::getNumber(this, title, message);
    if (!accepted)
        return std::nullopt;
    const double mm = to_mm(value);
    if (!entry_fits(this, field, mm))
        return std::nullopt;
    return mm;
}

// Changes one entry of a list setting by reading the list, editing the copy and storing it whole.
// A short list is padded with zeros first: storing 5 at index 2 of a one-entry list gives the old
// entry, 0, 5. The index must not be negative, which callers check. The key must name the same
// setting that the update methods read through MachSettings.
void Settings_General::store_element(const char *key, int index, double value)
{
    Settings *settings = m_controller->settings;
    QVariantList list = settings->getList(QString::fromLatin1(key));
    while (list.size() <= index)
        list << 0.0;
    list[index] = value;
    settings->set_parameter(QString::fromLatin1(key), list);
}

void Settings_General::set_probe_speed(bool isFine, bool isRotary)
{
    const QString which = isFine ? QStringLiteral("fine") : QStringLiteral("coarse");
    const QString message = isRotary ? QStringLiteral("Enter rotary %1 probing speed:").arg(which)
                                     : QStringLiteral("Enter %1 probing speed:").arg(which);
    const auto speed = ask_length(QStringLiteral("Set probing speed"), message, NumberFields::kPositiveSpeed);
    if (!speed)
        return;
    // Picks one of four settings from the two flags; fine and rotary together give
    // probe_rotary_fine. The value stored there is in millimetres per minute.
    const MachSettings key = isRotary ? (isFine ? MachSettings::probe_rotary_fine : MachSettings::probe_rotary_coarse)
                                      : (isFine ? MachSettings::probe_fine : MachSettings::probe_coarse);
    m_controller->settings->set_parameter(key, *speed);
    update_probe_speeds();
}

void Settings_General::set_probe_dimension(const QString &axis)
{
    // An unknown axis gives -1 and ends here, before the user is asked and before -1 could reach
    // store_element as an index.
    const int index = int(kAxes.indexOf(axis));
    if (index < 0)
        return;
    const auto size = ask_length(QStringLiteral("Set Dimension"),
                                 QStringLiteral("Enter probe block %1 dimension:").arg(axis),
                                 NumberFields::kPositiveSize);
    if (!size)
        return;
    store_element("probe_dimensions", index, *size);
    update_probe_dimensions();
}

// Works like set_probe_dimension and uses the same size check, but stores into the separate rotary
// offset list. The shared refresh then redraws both sets of buttons.
void Settings_General::set_rotary_offset(const QString &axis)
{
    const int index = int(kAxes.indexOf(axis));
    if (index < 0)
        return;
    const auto offset = ask_length(QStringLiteral("Set Offset"),
                                   QStringLiteral("Enter rotary probe block %1 offset:").arg(axis),
                                   NumberFields::kPositiveSize);
    if (!offset)
        return;
    store_element("probe_rotary_offsets", index, *offset);
    update_probe_dimensions();
}

void Settings_General::set_jogspeed(const QString &speed)
{
    const int index = int(kSpeeds.indexOf(speed));
    if (index < 0)
        return;
    // No faster than the axes may move: the jog pad sends this speed to the board.
    const auto value = ask_length(QStringLiteral("Set Speed"), QStringLiteral("New %1 jog speed:").arg(speed),
                                  NumberFields::jogSpeed(m_controller->settings->getDoubleList(MachSettings::axis_velocity)));
    if (!value)
        return;
    store_element("jog_speeds", index, *value);
    handle_jog_speeds_changed();
    // Tells other listeners about the new speed. This page is connected to the signal too, so its
    // own slot runs once more and reads the same list again.
    emit m_controller->hwEvents->settings_jog_speeds();
}

void Settings_General::set_jog_distance(const QString &units, int distanceIndex)
{
    // The list and the button columns hold indexes 0 to 3. A larger index would make store_element
    // lengthen the stored list, and a negative one would be out of range.
    if (distanceIndex < 0 || distanceIndex > 3)
        return;
    const bool metric = units == QLatin1String("metric");
    if (!metric && units != QLatin1String("imperial"))
        return;
    // Asks directly instead of through ask_length, which would convert the number by the machine's
    // current units. With the machine in metric, -0.1 entered in the imperial column is stored as
    // 0.1 inch.
    const auto [value, accepted] =
        NumericEntry::getNumber(this, QStringLiteral("Set Distance"), QStringLiteral("New jog distance:"));
    if (!accepted || !entry_fits(this, NumberFields::kAny, value))
        return;
    // Each column holds its own units, whatever the machine's; the sign means nothing.
    store_element(metric ? "jog_dist_metric" : "jog_dist_imperial", distanceIndex, std::fabs(value));
    update_jog_buttons();
    emit m_controller->hwEvents->settings_new_jog_distances();
}

// The button passes its new state, which is stored unchanged, so there is no separate save step.
void Settings_General::toggle_origin_prompt(bool state)
{
    m_controller->settings->set_parameter(MachSettings::origin_prompt, state);
}

void Settings_General::toggle_zero_prompt(bool state)
{
    m_controller->settings->set_parameter(MachSettings::wcs_zero_prompt, state);
}

void Settings_General::toggle_delete_prompt(bool state)
{
    m_controller->settings->set_parameter(MachSettings::delete_prompt, state);
}

// Changes the stored power-up default and leaves m_units alone, so the values on this page keep
// their present units. Both marks are set here, so a direct call ends in the same state as a
// press.
void Settings_General::set_powerup_units_metric()
{
    imperial_radio->setChecked(false);
    metric_radio->setChecked(true);
    m_controller->settings->set_parameter(MachSettings::imperial_units, false);
}

void Settings_General::set_powerup_units_imperial()
{
    metric_radio->setChecked(false);
    imperial_radio->setChecked(true);
    m_controller->settings->set_parameter(MachSettings::imperial_units, true);
}

void Settings_General::set_root_folder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select toopath folder"),
                                                             m_controller->settings->get_gcode_root());
    // A cancelled dialog returns an empty string, and the present folder is then kept.
    if (folder.isEmpty())
        return;
    // The folder is stored before the label is refreshed and the signal sent, because the label
    // reads it back from the settings.
    m_controller->settings->set_parameter(MachSettings::root_file_path, folder);
    update_root_folder();
    emit m_controller->hwEvents->settings_new_root_folder();
}

void Settings_General::update_root_folder()
{
    // The label exists only when the library group was built, while the constructor calls this
    // method in either layout.
    if (root_folder_label)
        root_folder_label->setText(m_controller->settings->get_gcode_root());
}

// Steps by 10 and stops at 100: from 95 it goes to 100, and a further press returns without
// running the tool.
void Settings_General::brightness_up()
{
    if (m_brightness >= 100)
        return;
    set_brightness(std::min(100, m_brightness + 10));
}

// The same step downwards, ending at 0: from 5 it goes to 0, not to -5.
void Settings_General::brightness_down()
{
    if (m_brightness <= 0)
        return;
    set_brightness(std::max(0, m_brightness - 10));
}

// Shows the requested value at once and queues it for the display. There is one slot for a waiting
// value, so quick presses merge: if 70, 80 and 90 are requested while the tool is busy, 90 alone
// is sent afterwards. Setting m_brightnessChosen keeps a reading that arrives late from replacing
// the user's choice.
void Settings_General::set_brightness(int brightness)
{
    m_brightness = brightness;
    m_brightnessChosen = true;
    if (brightness_readout)
        brightness_readout->setText(QStringLiteral("%1%").arg(brightness));
    // The tool's result is not checked: the read-out keeps the value asked for.
    m_pendingBrightness = brightness;
    run_next_display_tool();
}

// Requests a reading without waiting for it. The return value is the brightness known so far; the
// callback in run_next_display_tool stores the measured one.
int Settings_General::get_brightness()
{
    m_readPending = true;
    run_next_display_tool();
    return m_brightness;
}

// Starts the next waiting ddcutil job, if there is one, and lets its callback call this method
// again until nothing is left. While m_tool is set a call returns at once, and the request stays
// in its flag or slot until the running job ends.
void Settings_General::run_next_display_tool()
{
    if (m_tool)
        return;
    QStringList args;
    bool read = false;
    // A waiting reading goes before a waiting write. The request is cleared as its job is
    // prepared, so one made while the tool runs counts as new.
    if (m_readPending) {
        m_readPending = false;
        read = true;
        args = {QStringLiteral("getvcp"), QStringLiteral("10")};
    } else if (m_pendingBrightness) {
        args = {QStringLiteral("setvcp"), QStringLiteral("10"), QString::number(*m_pendingBrightness)};
        m_pendingBrightness.reset();
    } else {
        return;
    }
    m_tool = SystemCommand::start(
        this, QStringLiteral("ddcutil"), args,
        [this, read](const SystemCommandResult &result) {
            // Cleared first, because the call to run_next_display_tool at the end of this callback
            // would otherwise find the tool still busy and leave the queue standing.
            m_tool.clear();
            if (!result.started)
                LOG_WARNING() << "ddcutil could not be started";
            // A reading counts only while the user has not chosen a value. If the tool did not
            // start or ran out of time, 100 is assumed; otherwise its output is parsed.
            if (read && !m_brightnessChosen) {
                m_brightness = result.started && !result.timedOut ? parse_brightness(result.output) : 100;
                if (brightness_readout)
                    brightness_readout->setText(QStringLiteral("%1%").arg(m_brightness));
            }
            // Sent after reads and writes alike, failed ones included, and before the next job
            // starts. It means that one run has ended, not that the queue is empty.
            emit display_tool_done();
            run_next_display_tool();
        },
        kToolTimeoutMs);
}

// Takes the number after the first equals sign in the part before the first comma. From "current
// value = 50, max value = 100" the spaces go, the cut leaves "currentvalue=50", and the split
// yields 50. Output without an equals sign there, or with something other than a whole number
// after it, gives 100.
int Settings_General::parse_brightness(const QByteArray &output)
{
    QString text = QString::fromUtf8(output);
    text.removeIf([](QChar c) { return c.isSpace(); });
    const QStringList pieces = text.section(QLatin1Char(','), 0, 0).split(QLatin1Char('='));
    if (pieces.size() < 2)
        return 100;
    bool ok = false;
    const int value = pieces[1].toInt(&ok, 10);
    if (!ok)
        return 100;
    // Whatever a display reports, the read-out and the steps stay a percentage.
    return std::clamp(value, 0, 100);
}
