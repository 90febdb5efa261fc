/*
 * Builds the tool settings page from the store and carries each edit back to it. Positions and
 * speeds are kept in millimetres and mm/min, converted on the way to a button's text and again on
 * the way back from the entry dialog. The update functions redraw the buttons from the store, once
 * while the page is built and again whenever the board's units arrive. Mode and tool setter
 * changes pass through the gate, then the store, and are then announced on hwEvents. The two are
 * linked: choosing a mode other than disabled needs the setter switch ticked.
 */
#include "ui/settings/Settings_Tool.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/MessageArgs.h"
#include "core/NumberFormat.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableRadioButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/settings/AtcParameterEditor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

namespace {

// Asked only while the page is being built, so sizes and arrangement stay as they were chosen
// then, even if the orientation value changes later.
bool portraitScreen()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

// Board setting numbers of the two choices the board must know.
constexpr quint8 kToolChangeModeSetting = 16;
constexpr quint8 kToolSetterSetting = 19;

// Centres a widget between two equal stretches. The numbers are shares of the width: side 1 and
// middle 8 give the widget about 8/10 of the row, 1 and 1 about a third.
QHBoxLayout *framed(QWidget *widget, int side, int middle)
{
    auto *row = new QHBoxLayout();
    row->addStretch(side);
    row->addWidget(widget, middle);
    row->addStretch(side);
    return row;
}

} // namespace

// Both size constants are set in the initialiser list because build_general_tab() and the editor
// read them. The two handlers connected first use the buttons, and handle_current_units() also
// uses atc_editor, so neither signal may arrive before the constructor has finished.
Settings_Tool::Settings_Tool(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , icon_size(portraitScreen() ? 80 : 40)
    , max_font_size(portraitScreen() ? 22 : 18)
    , controller(controller)
{
    connect(controller->hwEvents, &HardwareEvents::current_units, this, &Settings_Tool::handle_current_units);
    connect(controller->hwEvents, &HardwareEvents::settings_toolset_position, this,
            &Settings_Tool::handle_toolset_position);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs = new QTabWidget(this);
    set_widget_style(tabs, QStringLiteral("Settings"));
    layout->addWidget(tabs);
    tabs->addTab(build_general_tab(), QStringLiteral("General"));
    atc_editor = new AtcParameterEditor(tabs, controller, icon_size, max_font_size);
    tabs->addTab(atc_editor, QStringLiteral("Rero VID"));
    // Selects the editor's current target again so that it takes up the new parameters. With the
    // editor as context object, the connection ends when the editor is deleted.
    connect(controller->hwEvents, &HardwareEvents::settings_new_atc_parameters, atc_editor,
            [this] { atc_editor->select_atc(atc_editor->target_atc); });
    atc_editor->select_atc(1);
}

// Creates the widgets of the General tab, arranges them for the screen's orientation and fills in
// their texts last. The member pointers and button lists used by the update functions and handlers
// are set here, so it must run once, before any of those.
QWidget *Settings_Tool::build_general_tab()
{
    auto *tab = new QWidget(tabs);
    const auto label = [this](const QString &text, QWidget *parent) {
        auto *l = new ResizableLabel(text, parent);
        l->setMaxFontSize(max_font_size);
        set_widget_style(l, QStringLiteral("Settings"));
        return l;
    };
    const auto valueButton = [this](QWidget *parent) {
        auto *b = new ResizablePushButton(parent);
        b->setMaxFontSize(max_font_size);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // icon_size is 80 in portrait and 40 otherwise, so this test stands for portrait: 64
        // pixels high there, 44 in landscape. The other height tests below work the same way.
        b->setMinimumHeight(icon_size > 40 ? 64 : 44);
        set_widget_style(b, QStringLiteral("Settings"));
        return b;
    };

    // Tool change mode.
    auto *modeGroup = new QGroupBox(QStringLiteral("Tool Change Mode"), tab);
    set_widget_style(modeGroup, QStringLiteral("Settings"));
    auto *modeColumn = new QVBoxLayout(modeGroup);
    // Makes one mode button and adds it to the column, so the order of the calls below is the
    // order on screen. The click handler keeps its own copy of the mode, since it runs long after
    // this helper has returned.
    const auto radio = [&](const QString &text, ToolChangeModes mode) {
        auto *r = new ResizableRadioButton(text, modeGroup);
        r->setMaxFontSize(max_font_size);
        set_widget_style(r, QStringLiteral("Settings"));
        r->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        r->setMinimumHeight(icon_size > 40 ? 56 : 40);
        // A ticked one ignores taps, so a tick always means a new mode.
        connect(r, &CheckButtonBase::clicked, this, [this, mode] { set_toolchange_mode(mode); });
        modeColumn->addWidget(r, 1);
        return r;
    };
    mode_disabled = radio(QStringLiteral("Disabled (Ignore M6 tool change commands in tool paths)"), ToolChangeModes::disabled);
    mode_manual = radio(QStringLiteral("Manual (Move to manual tool change position on M6)"), ToolChangeModes::manual);
    mode_rapid_change = radio(QStringLiteral("Rero VID by RapidChange"), ToolChangeModes::rapid_change);
    // A stored mode without a button of its own ticks Disabled, so the group starts with one
    // ticked button whatever the store holds.
    mode_button(controller->settings->getToolChangeMode())->setChecked(true);

    // Tool setter.
    auto *setterGroup = new QGroupBox(QStringLiteral("Tool Setter"), tab);
    set_widget_style(setterGroup, QStringLiteral("Settings"));
    auto *setterColumn = new QVBoxLayout(setterGroup);
    toolset_enable = new ResizableCheckButton(QStringLiteral("Enable Tool Setter"), setterGroup);
    toolset_enable->setMaxFontSize(max_font_size);
    set_widget_style(toolset_enable, QStringLiteral("Settings"));
    // The switch starts from the stored value; nothing is sent to the board while the page is
    // built.
    toolset_enable->setChecked(controller->settings->getBool(MachSettings::toolset_enable));
    toolset_enable->setMinimumHeight(icon_size > 40 ? 64 : 44);
    connect(toolset_enable, &CheckButtonBase::clicked, this, &Settings_Tool::handle_toolset_enable);
    auto *enableRow = new QHBoxLayout();
    enableRow->addStretch(1);
    enableRow->addWidget(toolset_enable, 3);
    enableRow->addStretch(1);
    setterColumn->addLayout(enableRow, 1);
    auto *grid = new QGridLayout();
    const QStringList axes{QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
    const QStringList setterNames{QStringLiteral("X Position:"), QStringLiteral("Y Position:"),
                                  QStringLiteral("Z Start Height:")};
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(label(setterNames[i], setterGroup), i, 0);
        ResizablePushButton *b = valueButton(setterGroup);
        const QString prompt = QStringLiteral("Enter tool setter %1 coordinate:").arg(axes[i]);
        // The index and prompt are captured by value because the loop variables are gone by the
        // time the button is pressed.
        connect(b, &QPushButton::clicked, this, [this, i, prompt] {
            edit_location(machSettingName(MachSettings::toolset_location), i, prompt);
        });
        grid->addWidget(b, i, 1);
        // Appended in axis order, so a button's place in the list is also the index of its
        // coordinate in the stored location: 0 for X, 1 for Y, 2 for Z.
        toolset_xyz << b;
    }
    grid->addWidget(label(QStringLiteral("Tool Set Speed Coarse:"), setterGroup), 3, 0);
    coarse_button = valueButton(setterGroup);
    connect(coarse_button, &QPushButton::clicked, this, [this] {
        edit_speed(machSettingName(MachSettings::toolset_coarse), QStringLiteral("Enter coarse tool set speed:"));
    });
    grid->addWidget(coarse_button, 3, 1);
    grid->addWidget(label(QStringLiteral("Tool Set Speed Fine:"), setterGroup), 4, 0);
    fine_button = valueButton(setterGroup);
    connect(fine_button, &QPushButton::clicked, this, [this] {
        edit_speed(machSettingName(MachSettings::toolset_fine), QStringLiteral("Enter fine tool set speed:"));
    });
    grid->addWidget(fine_button, 4, 1);

    setter_wizard_button = new ResizablePushButton(setterGroup);
    set_widget_style(setter_wizard_button, QStringLiteral("Settings"));
    setter_wizard_button->setMinimumSize(icon_size + 10, icon_size + 10);
    setter_wizard_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *wizardColumn = new QVBoxLayout(setter_wizard_button);
    wizardColumn->addStretch();
    auto *picture = new QLabel(setter_wizard_button);
    picture->setPixmap(QIcon(resource_path(QStringLiteral("res/point.svg"))).pixmap(icon_size, icon_size));
    picture->setAlignment(Qt::AlignCenter);
    // The picture and the caption lie on top of the button; without this attribute they would take
    // the presses meant for it.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setStyleSheet(QStringLiteral("background: transparent;"));
    wizardColumn->addWidget(picture);
    wizardColumn->addSpacing(10);
    ResizableLabel *caption = label(QStringLiteral("SET"), setter_wizard_button);
    caption->setAlignment(Qt::AlignCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption->setStyleSheet(QStringLiteral("background: transparent;"));
    wizardColumn->addWidget(caption);
    wizardColumn->addStretch();
    connect(setter_wizard_button, &QPushButton::clicked, this, &Settings_Tool::start_setter_wizard);
    // Third column, spanning rows 0 to 2, so the button stands beside the three coordinates and
    // leaves the speed rows alone.
    grid->addWidget(setter_wizard_button, 0, 2, 3, 1);
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);
    setterColumn->addLayout(grid, 5);

    // Manual change position.
    auto *manualGroup = new QGroupBox(QStringLiteral("Manual Change Position"), tab);
    set_widget_style(manualGroup, QStringLiteral("Settings"));
    auto *manualGrid = new QGridLayout(manualGroup);
    manualGrid->setVerticalSpacing(10);
    const QStringList manualNames{QStringLiteral("X Position:"), QStringLiteral("Y Position:"),
                                  QStringLiteral("Z Position:")};
    for (int i = 0; i < 3; ++i) {
        manualGrid->addWidget(label(manualNames[i], manualGroup), i, 0);
        ResizablePushButton *b = valueButton(manualGroup);
        const QString prompt = QStringLiteral("Enter manual tool change %1 coordinate:").arg(axes[i]);
        connect(b, &QPushButton::clicked, this, [this, i, prompt] {
            edit_location(machSettingName(MachSettings::manual_toolchange_location), i, prompt);
        });
        manualGrid->addWidget(b, i, 1);
        manual_xyz << b;
    }
    manualGrid->setColumnStretch(0, 1);
    manualGrid->setColumnStretch(1, 2);

    auto *column = new QVBoxLayout(tab);
    // Portrait stacks the three groups. Landscape puts the mode group on top and the other two
    // side by side, each with 8 of the 19 shares of the row's width.
    if (portraitScreen()) {
        column->addStretch(1);
        column->addLayout(framed(modeGroup, 1, 8), 2);
        column->addStretch(1);
        column->addLayout(framed(setterGroup, 1, 8), 4);
        column->addStretch(1);
        column->addLayout(framed(manualGroup, 1, 8), 4);
        column->addStretch(1);
    } else {
        column->addStretch(1);
        column->addLayout(framed(modeGroup, 1, 1), 4);
        column->addStretch(1);
        auto *row = new QHBoxLayout();
        row->addStretch(1);
        row->addWidget(setterGroup, 8);
        row->addStretch(1);
        row->addWidget(manualGroup, 8);
        row->addStretch(1);
        column->addLayout(row, 10);
        column->addStretch(1);
    }
    // The units are not known yet at this point, so positions first appear as plain stored numbers
    // and speeds as "?" until handle_current_units() redraws them.
    update_toolset_xyz();
    update_toolset_speeds();
    update_manual_xyz();
    return tab;
}

// Any units text other than "metric" is treated as inches by the two edit functions.
bool Settings_Tool::metric() const
{
    return controller->state->units == QLatin1String("metric");
}

// Maps a mode to its button and never returns null once the tab is built: values other than manual
// and rapid_change fall to the Disabled button.
ResizableRadioButton *Settings_Tool::mode_button(ToolChangeModes mode) const
{
    switch (mode) {
    case ToolChangeModes::manual: return mode_manual;
    case ToolChangeModes::rapid_change: return mode_rapid_change;
    default: return mode_disabled;
    }
}

void Settings_Tool::update_toolset_xyz()
{
    const QList<double> location = controller->settings->getDoubleList(MachSettings::toolset_location);
    for (int i = 0; i < 3; ++i) {
        // value() yields 0.0 for an index past the end, so an empty or short stored list shows
        // zeros instead of reading out of range.
        const double mm = location.value(i);
        // Until the board has told its units, the plain stored numbers.
        toolset_xyz[i]->setText(m_unitsKnown ? controller->unit_format(mm) : shortest_repr(mm));
    }
}

// Until the units are known a speed shows as "?", unlike a position, which shows its stored
// number. Stored speeds are per minute, so only the length part needs converting.
void Settings_Tool::update_toolset_speeds()
{
    const auto speed = [this](MachSettings key) {
        return m_unitsKnown ? controller->unit_format(controller->settings->getDouble(key)) + QStringLiteral("/min")
                            : QStringLiteral("?");
    };
    coarse_button->setText(speed(MachSettings::toolset_coarse));
    fine_button->setText(speed(MachSettings::toolset_fine));
}

void Settings_Tool::update_manual_xyz()
{
    const QList<double> location = controller->settings->getDoubleList(MachSettings::manual_toolchange_location);
    for (int i = 0; i < 3; ++i) {
        const double mm = location.value(i);
        manual_xyz[i]->setText(m_unitsKnown ? controller->unit_format(mm) : shortest_repr(mm));
    }
}

// The units text itself is ignored; the signal only tells that unit_format() can now be relied on
// for display. The flag is never cleared again, so later signals simply redraw everything in the
// units then in force.
void Settings_Tool::handle_current_units(const QString &)
{
    m_unitsKnown = true;
    update_toolset_xyz();
    update_toolset_speeds();
    update_manual_xyz();
    atc_editor->select_atc(atc_editor->target_atc);
}

// Shows a reported position without writing it to the store. A list shorter than three leaves the
// remaining buttons as they were, and extra values are ignored.
void Settings_Tool::handle_toolset_position(const QList<double> &location)
{
    for (int i = 0; i < 3 && i < location.size(); ++i)
        toolset_xyz[i]->setText(controller->unit_format(location[i]));
}

// Unticks all three buttons first and ticks one at the end, which keeps them exclusive. A mode
// that needs the tool setter is turned down while the switch is off, and the page then falls back
// to disabled rather than to the mode set before.
void Settings_Tool::set_toolchange_mode(ToolChangeModes mode)
{
    for (ResizableRadioButton *r : {mode_disabled, mode_manual, mode_rapid_change})
        r->setChecked(false);
    if (mode != ToolChangeModes::disabled && !toolset_enable->isChecked()) {
        MessageBox(this, QStringLiteral("Error"),
                   QStringLiteral("Error: Tool setter must be configured and enabled to use this feature."));
        mode_disabled->setChecked(true);
        // Runs once more with disabled, which passes the check above, so the fallback also reaches
        // the board and the store. The call goes no deeper than this one level.
        set_toolchange_mode(ToolChangeModes::disabled);
        return;
    }
    controller->gate->modifySetting(kToolChangeModeSetting, 0, SettingValue(static_cast<qint32>(mode)));
    emit setting_sent();
    mode_button(mode)->setChecked(true);
    controller->settings->set_parameter(MachSettings::toolchange_mode, mode);
    // Emitted after the store is written, so a listener that reads the mode from there finds the
    // new one.
    emit controller->hwEvents->settings_toolchange_mode();
}

// Runs after the click has changed the tick, so isChecked() is already the new choice. It goes out
// as 1 or 0 and is stored as a bool.
void Settings_Tool::handle_toolset_enable()
{
    const bool on = toolset_enable->isChecked();
    controller->gate->modifySetting(kToolSetterSetting, 0, SettingValue(static_cast<qint32>(on ? 1 : 0)));
    emit setting_sent();
    controller->settings->set_parameter(MachSettings::toolset_enable, on);
    emit controller->hwEvents->settings_toolset_enabled(on);
    if (!on && mode_rapid_change->isChecked()) {
        MessageBox(this, QStringLiteral("Info"),
                   QStringLiteral("RapidChange ATC not available without a tool setter.  Tool change mode will be "
                                  "disabled."));
        mode_disabled->setChecked(true);
        // Disabled is accepted even though the switch is now off. This sends a second setting, so
        // setting_sent is emitted twice for the one tap.
        set_toolchange_mode(ToolChangeModes::disabled);
    }
}

// Edits one coordinate of the location stored under the key. With inches in use, a stored 50.8 mm
// is offered as 2, and an entry of 3 is stored as 76.2 mm. Cancelling or a refused entry leaves
// both store and button untouched.
void Settings_Tool::edit_location(const QString &key, int index, const QString &prompt)
{
    QList<double> location = controller->settings->getDoubleList(key);
    // Pads a short or empty list with zeros, since the index used below must exist and the whole
    // list is written back.
    while (location.size() < 3)
        location << 0.0;
    // Three decimals keep the inch figure readable: 10 mm is offered as 0.394 instead of
    // 0.3937007...
    const double shown = metric() ? location[index] : round_decimals(location[index] / 25.4, 3);
    const auto [value, accepted] = NumericEntry::getNumber(this, QStringLiteral("Set Location"), prompt, shown);
    if (!accepted)
        return;
    const double mm = metric() ? value : value * 25.4;
    // The check comes after the conversion, so its limits apply to millimetres whichever units
    // were typed.
    if (!entry_fits(this, NumberFields::kAny, mm))
        return;
    location[index] = mm;
    controller->settings->set_parameter(key, location);
    // The key also decides which row of buttons to refresh; any key other than the tool setter's
    // is taken as the manual change position.
    QList<ResizablePushButton *> &buttons =
        key == machSettingName(MachSettings::toolset_location) ? toolset_xyz : manual_xyz;
    buttons[index]->setText(controller->unit_format(location[index]));
}

// Works like edit_location() for a single speed: with inches in use, an entry of 10 is checked and
// stored as 254 mm/min.
void Settings_Tool::edit_speed(const QString &key, const QString &prompt)
{
    const double stored = controller->settings->getDouble(key);
    const double shown = metric() ? stored : round_decimals(stored / 25.4, 3);
    const auto [value, accepted] = NumericEntry::getNumber(this, QStringLiteral("Set tool set speed"), prompt, shown);
    if (!accepted)
        return;
    const double speed = metric() ? value : value * 25.4;
    if (!entry_fits(this, NumberFields::kPositiveSpeed, speed))
        return;
    controller->settings->set_parameter(key, speed);
    // Redraws both speeds from the store, which saves working out which button belongs to the key.
    for (auto [button, k] : {std::pair{coarse_button, MachSettings::toolset_coarse},
                             std::pair{fine_button, MachSettings::toolset_fine}})
        button->setText(controller->unit_format(controller->settings->getDouble(k)) + QStringLiteral("/min"));
}

// Opens the wizard only on a machine that is homed and ready, testing in that order, so an unhomed
// machine gets the homing message even if it is also busy. The wizard itself is requested through
// a controller message.
void Settings_Tool::start_setter_wizard()
{
    if (!controller->hwEvents->is_machine_homed()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Home machine before using tool setter wizard."));
        return;
    }
    if (!controller->state->mach_isready()) {
        MessageBox(this, QStringLiteral("Error"),
                   QStringLiteral("Machine is not in the READY state.\nCheck that the machine is not busy."));
        return;
    }
    controller->display_message(MessageTypes::TOOL_SET_WIZARD);
}
