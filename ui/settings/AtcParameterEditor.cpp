/*
 * Edits the stored parameter record of one tool changer at a time. The constructor only builds the
 * widgets; select_atc() picks the changer, loads its record into `atc_parameters` and fills every
 * widget from it, so it must run before there is anything to edit. Each edit handler then asks for
 * a value, checks it, updates the widget and that map, and calls save_atc_parameters(), which
 * writes the whole record under the key of `target_atc`. Lengths and feeds stay in mm in the
 * record and are converted only for showing and typing.
 */
#include "ui/settings/AtcParameterEditor.h"

#include "core/ControllerModel.h"
#include "core/NumberField.h"
#include "core/MessageArgs.h"
#include "core/NumberFormat.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QColor kHeaderGrey(125, 125, 125);
const QColor kValueBlue(52, 84, 117);

// Clears the editable flag so that a value changes only through handle_cell_click(), which checks
// and saves it. The table owns the item once it is set.
QTableWidgetItem *cell(const QString &text, const QColor &background)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(background);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Whole numbers plainly ("1800"), others in their shortest form.
QString plainNumber(double value)
{
    // The 1e15 bound keeps the cast within qint64 and within the range where a double holds whole
    // numbers exactly. An infinity fails the bound and NaN fails the comparison, so neither
    // reaches the cast.
    return value == std::floor(value) && std::abs(value) < 1e15 ? QString::number(qint64(value)) : shortest_repr(value);
}

} // namespace

// Leaves the value buttons without text and the table without its value row; select_atc() supplies
// both. The orientation is read once, so the layout does not follow a later change.
AtcParameterEditor::AtcParameterEditor(QWidget *parent, ControllerModel *controller, int iconSize, int maxFontSize)
    : QWidget(parent)
    , controller(controller)
    , m_iconSize(iconSize)
    , m_maxFontSize(maxFontSize)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    const auto title = [this](const QString &text) {
        auto *l = new ResizableLabel(text, this);
        l->setMaxFontSize(m_maxFontSize);
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumHeight(std::min(m_iconSize, 48));
        set_widget_style(l, QStringLiteral("Settings"));
        return l;
    };
    auto *column = new QVBoxLayout(this);
    column->addSpacing(20);
    column->addWidget(title(QStringLiteral("ATC Location")));
    column->addSpacing(20);
    auto *changers = new QHBoxLayout();
    changers->setSpacing(10);
    changers->addStretch();
    // Changers count from 1 and the button list from 0, so changer n is atc_buttons[n - 1];
    // select_atc() depends on this.
    for (int n = 1; n <= kAtcChangers; ++n) {
        auto *b = new ResizablePushButton(QStringLiteral("ATC%1").arg(n), this);
        b->setMaxFontSize(m_maxFontSize);
        // Icons larger than 40 get controls at least 64 high, smaller ones 44. The value buttons,
        // the sensor box and the check button below follow the same rule.
        b->setMinimumSize(100, m_iconSize > 40 ? 64 : 44);
        set_widget_style(b, QStringLiteral("JogButton"));
        connect(b, &QPushButton::clicked, this, [this, n] { select_atc(n); });
        changers->addWidget(b);
        atc_buttons << b;
    }
    changers->addStretch();
    column->addLayout(changers);
    column->addSpacing(40);

    // Two heading rows only: the values go in row 2, which select_atc() adds. Each slot takes two
    // columns, X and Y, so the 8 has to stay equal to twice kAtcSlots.
    pocket_table = new QTableWidget(2, 8, this);
    set_widget_style(pocket_table, QStringLiteral("Settings"));
    pocket_table->horizontalHeader()->hide();
    pocket_table->verticalHeader()->hide();
    pocket_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    pocket_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pocket_table->setSelectionMode(QAbstractItemView::NoSelection);
    QFont tableFont = pocket_table->font();
    tableFont.setPointSize(18);
    pocket_table->setFont(tableFont);
    for (int slot = 0; slot < kAtcSlots; ++slot) {
        // The slot title covers both of its columns but its item sits in the even one: slot index
        // 1 covers columns 2 and 3, with the item in column 2. handle_cell_click() looks it up
        // there.
        pocket_table->setSpan(0, slot * 2, 1, 2);
        pocket_table->setItem(0, slot * 2, cell(QStringLiteral("Slot %1").arg(slot + 1), kHeaderGrey));
        pocket_table->setItem(1, slot * 2, cell(QStringLiteral("X"), kHeaderGrey));
        pocket_table->setItem(1, slot * 2 + 1, cell(QStringLiteral("Y"), kHeaderGrey));
    }
    pocket_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    pocket_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pocket_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(pocket_table, &QTableWidget::cellClicked, this, &AtcParameterEditor::handle_cell_click);
    column->addWidget(pocket_table);
    column->addStretch(1);

    column->addWidget(title(QStringLiteral("ATC Settings")));
    column->addSpacing(20);
    wizard_button = new ResizablePushButton(this);
    set_widget_style(wizard_button, QStringLiteral("Settings"));
    wizard_button->setMinimumSize(200, m_iconSize + 24);
    auto *wizardColumn = new QVBoxLayout(wizard_button);
    wizardColumn->addStretch();
    auto *picture = new QLabel(wizard_button);
    picture->setPixmap(QIcon(resource_path(QStringLiteral("res/wand_stars.svg"))).pixmap(m_iconSize, m_iconSize));
    picture->setAlignment(Qt::AlignCenter);
    // The picture and the caption lie on top of the button; letting mouse events through makes the
    // whole face clickable.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setStyleSheet(QStringLiteral("background: transparent;"));
    wizardColumn->addWidget(picture);
    wizardColumn->addSpacing(10);
    auto *caption = new ResizableLabel(QStringLiteral("SETUP WIZARD"), wizard_button);
    caption->setMaxFontSize(m_maxFontSize);
    caption->setAlignment(Qt::AlignCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption->setStyleSheet(QStringLiteral("background: transparent;"));
    set_widget_style(caption, QStringLiteral("Settings"));
    wizardColumn->addWidget(caption);
    wizardColumn->addStretch();
    connect(wizard_button, &QPushButton::clicked, this, &AtcParameterEditor::start_atc_wizard);
    auto *wizardRow = new QHBoxLayout();
    wizardRow->addStretch();
    wizardRow->addWidget(wizard_button);
    wizardRow->addStretch();
    column->addLayout(wizardRow);
    column->addSpacing(20);

    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(5);
    const auto label = [this](const QString &text) {
        auto *l = new ResizableLabel(text, this);
        l->setMaxFontSize(m_maxFontSize);
        set_widget_style(l, QStringLiteral("Settings"));
        return l;
    };
    const auto valueButton = [this]() {
        auto *b = new ResizablePushButton(this);
        b->setMaxFontSize(m_maxFontSize);
        b->setMinimumHeight(m_iconSize > 40 ? 64 : 44);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        set_widget_style(b, QStringLiteral("Settings"));
        return b;
    };
    reference_button = valueButton();
    engage_button = valueButton();
    upper_button = valueButton();
    lower_button = valueButton();
    feed_button = valueButton();
    load_rpm_button = valueButton();
    unload_rpm_button = valueButton();
    sensor_input = new ResizableComboBox(this);
    set_widget_style(sensor_input, QStringLiteral("Settings"));
    // Items are added in order from 0, so an item's index is the input number. select_atc() and
    // set_sensor_input() use the one as the other.
    for (int i = 0; i < kBoardInputs; ++i)
        sensor_input->addItem(QString::number(i));
    // Made editable only to get a line edit, whose text can be centred; read-only keeps typed text
    // out.
    sensor_input->setEditable(true);
    sensor_input->lineEdit()->setReadOnly(true);
    sensor_input->lineEdit()->setAlignment(Qt::AlignCenter);
    sensor_input->setMinimumHeight(m_iconSize > 40 ? 64 : 44);
    sensor_input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Connected after the items are in: adding the first item to an empty box moves its index from
    // -1 to 0, which would otherwise count as a pick.
    connect(sensor_input, &QComboBox::currentIndexChanged, this, &AtcParameterEditor::set_sensor_input);

    // The button and the key are captured by value, as this helper is gone by the time a click
    // arrives.
    const auto dist = [this](ResizablePushButton *b, RapidChangeAtcParameters key) {
        connect(b, &QPushButton::clicked, this, [this, b, key] { handle_dist_click(b, atcParameterName(key)); });
    };
    dist(reference_button, RapidChangeAtcParameters::reference_height);
    dist(engage_button, RapidChangeAtcParameters::engage_height);
    // The rows titled "Upper Sensor" and "Lower Sensor" edit the load_height and unload_height
    // entries; select_atc() fills these buttons from the same two.
    dist(upper_button, RapidChangeAtcParameters::load_height);
    dist(lower_button, RapidChangeAtcParameters::unload_height);
    connect(feed_button, &QPushButton::clicked, this,
            [this] { handle_feed_click(feed_button, atcParameterName(RapidChangeAtcParameters::feed_rate)); });
    connect(load_rpm_button, &QPushButton::clicked, this,
            [this] { handle_rpm_click(load_rpm_button, atcParameterName(RapidChangeAtcParameters::load_rpm)); });
    connect(unload_rpm_button, &QPushButton::clicked, this,
            [this] { handle_rpm_click(unload_rpm_button, atcParameterName(RapidChangeAtcParameters::unload_rpm)); });

    // The order counts: portrait places neighbours side by side, and landscape picks rows by their
    // index here. A new or moved row means checking both layouts below.
    const QList<std::pair<QString, QWidget *>> rows{
        {QStringLiteral("Reference Height:"), reference_button}, {QStringLiteral("Engage Height:"), engage_button},
        {QStringLiteral("Upper Sensor:"), upper_button},         {QStringLiteral("Lower Sensor:"), lower_button},
        {QStringLiteral("Feed Rate:"), feed_button},             {QStringLiteral("Load RPM:"), load_rpm_button},
        {QStringLiteral("Unload RPM:"), unload_rpm_button},      {QStringLiteral("Sensor Input:"), sensor_input},
    };
    // Two pairs a row in portrait as well: eight rows of touch-sized buttons would not fit
    // an 800 x 1280 panel. Landscape: row 0 reference, upper, feed, unload; row 1 engage,
    // lower, load, input.
    if (portrait) {
        // Every row takes a label column and a value column. Load RPM, index 5, goes to grid row 2
        // with its label in column 2 and its button in column 3.
        for (int i = 0; i < rows.size(); ++i) {
            grid->addWidget(label(rows[i].first), i / 2, (i % 2) * 2);
            grid->addWidget(rows[i].second, i / 2, (i % 2) * 2 + 1);
        }
        grid->setColumnStretch(1, 2);
        grid->setColumnStretch(3, 2);
    } else {
        // Indices into `rows` by grid position: r = 1, c = 2 picks index 5, Load RPM, and puts it
        // in columns 4 and 5.
        const int order[2][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c) {
                grid->addWidget(label(rows[order[r][c]].first), r, c * 2);
                grid->addWidget(rows[order[r][c]].second, r, c * 2 + 1);
            }
    }
    column->addLayout(grid);
    column->addSpacing(10);
    third_strike = new ResizableCheckButton(QStringLiteral("Third Strike on Tool Load"), this);
    third_strike->setMaxFontSize(m_maxFontSize);
    third_strike->setMinimumHeight(m_iconSize > 40 ? 64 : 44);
    set_widget_style(third_strike, QStringLiteral("Settings"));
    connect(third_strike, &CheckButtonBase::clicked, this, &AtcParameterEditor::set_third_strike);
    auto *strikeRow = new QHBoxLayout();
    strikeRow->addStretch();
    strikeRow->addWidget(third_strike);
    strikeRow->addStretch();
    column->addLayout(strikeRow);
    column->addStretch(2);
}

// The record a changer gets when it has none: heights and pocket positions at 0, the feed in mm
// per minute. Its keys are the ones select_atc() reads.
QVariantMap AtcParameterEditor::default_parameters()
{
    QVariantList pockets;
    // Each pair is wrapped in a QVariant because appending a bare QVariantList would join its two
    // numbers to the outer list instead of nesting them.
    for (int i = 0; i < kAtcSlots; ++i)
        pockets << QVariant(QVariantList{0, 0});
    return {
        {atcParameterName(RapidChangeAtcParameters::coordinates), pockets},
        {atcParameterName(RapidChangeAtcParameters::reference_height), 0},
        {atcParameterName(RapidChangeAtcParameters::engage_height), 0},
        {atcParameterName(RapidChangeAtcParameters::load_height), 0},
        {atcParameterName(RapidChangeAtcParameters::unload_height), 0},
        {atcParameterName(RapidChangeAtcParameters::feed_rate), 1000},
        {atcParameterName(RapidChangeAtcParameters::load_rpm), 1800},
        {atcParameterName(RapidChangeAtcParameters::unload_rpm), 2100},
        {atcParameterName(RapidChangeAtcParameters::sensor_input), 0},
        {atcParameterName(RapidChangeAtcParameters::third_strike), false},
    };
}

// Asked afresh on each call, so a change of units counts from the next use. Any value other than
// "metric" is treated as inches.
bool AtcParameterEditor::metric() const
{
    return controller->state->units == QLatin1String("metric");
}

// Gives a bare number without a unit, since handle_cell_click() turns the text back into a number.
// In inches it has at most three decimals: 100 mm reads 3.937.
QString AtcParameterEditor::cell_text(double mm) const
{
    return metric() ? plainNumber(mm) : plainNumber(round_decimals(mm / 25.4, 3));
}

// Writes the complete map, not just the changed entry, so `atc_parameters` must already belong to
// `target_atc` when this is called.
void AtcParameterEditor::save_atc_parameters()
{
    // A changer outside 1 to 4 never gets a record.
    if (isAtcChanger(target_atc))
        controller->settings->set_parameter(atcRecordKey(target_atc), atc_parameters);
}

// Makes changer n the one being edited and refills every widget from its record. A number that is
// no changer is ignored, and the present selection stays.
void AtcParameterEditor::select_atc(int n)
{
    if (!isAtcChanger(n))
        return;
    // Set before the record is loaded, because saving the defaults below takes its key from
    // target_atc.
    target_atc = n;
    for (int i = 0; i < atc_buttons.size(); ++i) {
        set_widget_style(atc_buttons[i], i + 1 == n ? QStringLiteral("JogButtonSelected") : QStringLiteral("JogButton"));
        atc_buttons[i]->scale();
    }
    // A working copy that the handlers change and then save. This class reads the stored record
    // nowhere else, so a change made elsewhere appears here with the next call.
    atc_parameters = controller->settings->getMap(atcRecordKey(n));
    // On first use the defaults are stored at once, so the changer has a record even if nothing is
    // edited.
    if (atc_parameters.isEmpty()) {
        atc_parameters = default_parameters();
        save_atc_parameters();
    }
    // An entry missing from the record reads as 0. It is only shown that way; the map is not
    // filled in.
    const auto number = [this](RapidChangeAtcParameters key) {
        return atc_parameters.value(atcParameterName(key)).toDouble();
    };
    reference_button->setText(controller->unit_format(number(RapidChangeAtcParameters::reference_height)));
    engage_button->setText(controller->unit_format(number(RapidChangeAtcParameters::engage_height)));
    upper_button->setText(controller->unit_format(number(RapidChangeAtcParameters::load_height)));
    lower_button->setText(controller->unit_format(number(RapidChangeAtcParameters::unload_height)));
    feed_button->setText(controller->unit_format(number(RapidChangeAtcParameters::feed_rate)) + QStringLiteral("/min"));
    load_rpm_button->setText(plainNumber(number(RapidChangeAtcParameters::load_rpm)) + QStringLiteral("  RPM"));
    unload_rpm_button->setText(plainNumber(number(RapidChangeAtcParameters::unload_rpm)) + QStringLiteral(" RPM"));
    // A stored input that is no board input shows no choice, so that any pick, 0 too,
    // replaces it; the record keeps it until then.
    const double input = number(RapidChangeAtcParameters::sensor_input);
    // Both tests are needed before the cast: 2.5 may lie within the range, but trunc() gives 2, so
    // it counts as no input instead of being shown as 2.
    const bool valid = NumberFields::kBoardInput.accepts(input) && input == std::trunc(input);
    // The box signals its new index during setCurrentIndex(), so the flag has to be up for just
    // that call.
    m_filling = true;
    sensor_input->setCurrentIndex(valid ? int(input) : -1);
    m_filling = false;
    third_strike->setChecked(atc_parameters.value(atcParameterName(RapidChangeAtcParameters::third_strike)).toBool());

    // On the first call the table has only its two heading rows. Later the old value row goes,
    // together with its items, before a fresh one is put in, so the table stays at three rows.
    if (pocket_table->rowCount() == 3)
        pocket_table->removeRow(2);
    pocket_table->insertRow(2);
    pocket_table->setRowHeight(2, 60);
    // If the stored coordinates give no pocket list, the row shows 0 for each slot while the
    // record keeps what it has.
    const std::optional<AtcPockets> pockets =
        atcPocketList(atc_parameters.value(atcParameterName(RapidChangeAtcParameters::coordinates)));
    for (int slot = 0; slot < kAtcSlots; ++slot) {
        const AtcPocket p = pockets ? (*pockets)[slot] : AtcPocket{0, 0};
        // Element 0 of a pocket is X and goes in the slot's even column; element 1 is Y and goes
        // in the odd one beside it.
        pocket_table->setItem(2, slot * 2, cell(cell_text(p[0]), kValueBlue));
        pocket_table->setItem(2, slot * 2 + 1, cell(cell_text(p[1]), kValueBlue));
    }
}

// Asks for a new coordinate when a value cell is clicked; clicks on the two heading rows do
// nothing.
void AtcParameterEditor::handle_cell_click(int row, int column)
{
    if (row != 2)
        return;
    // The axis is read from the clicked column, the slot title from the even column of its pair.
    // Column 5 gives "Y" from its own heading and "Slot 3" from column 4.
    const QString axis = pocket_table->item(1, column)->text();
    const QString slot = pocket_table->item(0, column - column % 2)->text();
    const double shown = pocket_table->item(2, column)->text().toDouble();
    const auto [value, accepted] = NumericEntry::getNumber(
        this, QStringLiteral("Set Coordinate"), QStringLiteral("Enter %1 coordinate for %2:").arg(axis, slot), shown);
    // The range check is made in mm, the unit of the record, while `value` stays in the unit it
    // was typed in.
    if (!accepted || !entry_fits(this, NumberFields::kAny, metric() ? value : value * 25.4))
        return;
    // Has to come before the loop, which builds the list from the cells' text. The cell takes the
    // number as typed, in the machine's units like its neighbours, so one scale fits all: 2 typed
    // in inches is stored as 50.8.
    pocket_table->item(2, column)->setText(plainNumber(value));
    QVariantList pockets;
    const double scale = metric() ? 1.0 : 25.4;
    // Gives one {X, Y} pair per slot, in slot order, the same shape that default_parameters()
    // makes.
    for (int s = 0; s < kAtcSlots; ++s)
        pockets << QVariant(QVariantList{pocket_table->item(2, s * 2)->text().toDouble() * scale,
                                         pocket_table->item(2, s * 2 + 1)->text().toDouble() * scale});
    atc_parameters[atcParameterName(RapidChangeAtcParameters::coordinates)] = pockets;
    save_atc_parameters();
}

void AtcParameterEditor::handle_dist_click(ResizablePushButton *button, const QString &key)
{
    edit_length(button, key, QString());
}

// A feed is a length per minute, so the length conversion fits it unchanged: the default 1000
// mm/min is offered as 39.37 on an inch machine. Only the suffix differs.
void AtcParameterEditor::handle_feed_click(ResizablePushButton *button, const QString &key)
{
    edit_length(button, key, QStringLiteral("/min"));
}

// Lengths and feeds are stored in millimetres and typed in the machine's units.
void AtcParameterEditor::edit_length(ResizablePushButton *button, const QString &key, const QString &suffix)
{
    // The number pad starts from the stored value in the units the user types in, rounded to three
    // decimals for inches.
    const double stored = atc_parameters.value(key).toDouble();
    const double shown = metric() ? stored : round_decimals(stored / 25.4, 3);
    const auto [value, accepted] =
        NumericEntry::getNumber(this, QStringLiteral("Modify"), QStringLiteral("Enter new value:"), shown);
    if (!accepted)
        return;
    // Converted before the check and the save, which both work in mm: 0.5 typed in inches becomes
    // 12.7. A cancelled or refused entry leaves the button and the record as they were.
    const double mm = metric() ? value : value * 25.4;
    if (!entry_fits(this, NumberFields::kAny, mm))
        return;
    // Formatted from mm in the same way as in select_atc(), so the text reads the same after an
    // edit as after a reload.
    button->setText(controller->unit_format(mm) + suffix);
    atc_parameters[key] = mm;
    save_atc_parameters();
}

// Serves both speed buttons; the key tells which entry changes. Speeds have no length unit, so the
// number is checked and stored just as typed.
void AtcParameterEditor::handle_rpm_click(ResizablePushButton *button, const QString &key)
{
    const auto [value, accepted] = NumericEntry::getNumber(this, QStringLiteral("Modify"), QStringLiteral("Enter new value:"),
                                                           atc_parameters.value(key).toDouble());
    if (!accepted || !entry_fits(this, NumberFields::kSpindleSpeed, value))
        return;
    button->setText(plainNumber(value) + QStringLiteral(" RPM"));
    atc_parameters[key] = value;
    save_atc_parameters();
}

void AtcParameterEditor::set_sensor_input(int index)
{
    // Index -1 arrives when select_atc() clears the choice for a stored input that is not valid;
    // it must not be written as an input number.
    if (index < 0 || index >= kBoardInputs)
        return;
    // Filling the box from a record changes no record.
    if (m_filling)
        return;
    atc_parameters[atcParameterName(RapidChangeAtcParameters::sensor_input)] = index;
    save_atc_parameters();
}

void AtcParameterEditor::set_third_strike()
{
    // The new state is taken from the button itself, since the slot receives no argument.
    atc_parameters[atcParameterName(RapidChangeAtcParameters::third_strike)] = third_strike->isChecked();
    save_atc_parameters();
}

// Asks for the wizard only when the machine is homed and ready. Homing is tested first, so a
// machine that fails both tests gets the homing message.
void AtcParameterEditor::start_atc_wizard()
{
    if (!controller->hwEvents->is_machine_homed()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Home machine before using ATC setup wizard."));
        return;
    }
    if (!controller->state->mach_isready()) {
        MessageBox(this, QStringLiteral("Error"),
                   QStringLiteral("Machine is not in the READY state.\nCheck that the machine is not busy."));
        return;
    }
    // The selected changer's number goes along with the request, so the wizard is told which one
    // to set up.
    controller->display_message(MessageTypes::RAPIDCHANGE_ATC_WIZARD, QVariantList{target_atc});
}
