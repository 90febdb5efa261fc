/*
 * Shows the board's work offsets in a table and turns clicks on it into commands. The constructor
 * makes the cell widgets once; after that show_row rewrites their texts from what is held:
 * current_offsets and m_integers, filled by board reports, and offset_names, read from the
 * settings. A click writes no offset into the table itself: the entry goes out through the gate,
 * and the row changes when handle_new_offsets receives a report. Values are held in millimetres,
 * with A in degrees, and converted to and from inches only at display and entry.
 */
#include "ui/home/OffsetWidget.h"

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
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableLabel.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QColor kCellColour(52, 84, 117);
const char *const kOffsetNames = "offset_names";

} // namespace

OffsetWidget::OffsetWidget(QWidget *parent, ControllerModel *controller, bool /*portraitMode*/)
    : QWidget(parent), controller(controller), comm(controller->comm), gate(controller->gate), bus(controller->hwEvents),
      state(controller->state)
{
    connect(bus, &HardwareEvents::work_offsets, this, &OffsetWidget::handle_new_offsets);
    connect(bus, &HardwareEvents::current_units, this, &OffsetWidget::update_units);
    // Zeroing an axis changes the active system's stored offset; the board announces only
    // that one, so the table asks for all nine again.
    connect(bus, &HardwareEvents::wcs_offset, this, [this] { comm->requestOffsets(); });

    auto *layout = new QVBoxLayout(this);
    layout->addSpacing(20);
    auto *group = new QGroupBox(QStringLiteral("Work Offsets"));
    auto *groupLayout = new QVBoxLayout(group);
    m_table = new QTableWidget(0, 6);
    m_table->setObjectName(QStringLiteral("Settings"));
    m_table->horizontalHeader()->setObjectName(QStringLiteral("Settings"));
    m_table->verticalHeader()->setObjectName(QStringLiteral("Settings"));
    m_table->verticalHeader()->hide();
    m_table->setHorizontalHeaderLabels({QString(), QStringLiteral("WC"), QStringLiteral("X"), QStringLiteral("Y"),
                                        QStringLiteral("Z"), QStringLiteral("A")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A minimum of one pixel lets the stretched sections shrink below the style's default, so the
    // rows share whatever height there is.
    m_table->horizontalHeader()->setMinimumSectionSize(1);
    m_table->verticalHeader()->setMinimumSectionSize(1);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    groupLayout->addWidget(m_table);
    layout->addWidget(group);
    connect(m_table, &QTableWidget::cellClicked, this, &OffsetWidget::handle_cell_click);

    for (AxisVector &row : current_offsets)
        row = {0, 0, 0, 0};
    // The starting zeros count as whole numbers, so until a report arrives they take value_text's
    // integer path in metric units.
    for (auto &row : m_integers)
        row.fill(true);
    // The rows must exist before populate_table: show_row writes through m_labels, whose pointers
    // are null until add_row fills them.
    for (int row = 0; row < kRows; ++row)
        add_row();
    populate_table();
}

QString OffsetWidget::row_word(int row)
{
    // Row 0 gives G54 and row 5 gives G59; from row 6 the suffix counts up, so row 6 is G59.1 and
    // row 8 is G59.3.
    return row < 6 ? QStringLiteral("G%1").arg(54 + row) : QStringLiteral("G59.%1").arg(row - 5);
}

// The inch path comes first and ignores wholeNumber, because a whole number of millimetres is
// rarely a whole number of inches: 10 mm becomes 0.3937. In metric units, and for A in both, the
// flag decides between an integer and up to three decimals.
QString OffsetWidget::value_text(int axis, double value, bool wholeNumber) const
{
    const bool metric = state->units == QLatin1String("metric");
    // X, Y and Z are shown in inches in imperial mode; A is degrees in both.
    if (!metric && axis < 3)
        return shortest_repr(round_decimals(value / 25.4, 4));
    if (wholeNumber)
        return QString::number(qint64(value));
    return shortest_repr(round_decimals(value, 3));
}

void OffsetWidget::handle_new_offsets(const WorkOffset &report)
{
    // The board has nine systems of four axes; anything else is no offset of ours.
    if (report.index < 0 || report.index >= kRows || report.values.size() != 4) {
        LOG_WARNING() << QStringLiteral("Work offset report ignored: index %1 with %2 values")
                             .arg(report.index)
                             .arg(report.values.size());
        return;
    }
    for (int axis = 0; axis < 4; ++axis) {
        current_offsets[report.index][axis] = report.values[axis];
        // A report with fewer integer flags than values is accepted; the values without a flag are
        // treated as decimals.
        m_integers[report.index][axis] = axis < report.integers.size() && report.integers[axis];
    }
    show_row(report.index);
}

// The argument is not used: value_text reads state->units, so the state must already hold the new
// units when this runs. The stored offsets stay in millimetres and are only written out again.
void OffsetWidget::update_units(const QString &)
{
    populate_table();
}

void OffsetWidget::populate_table()
{
    offset_names = controller->settings->getStringList(QLatin1String(kOffsetNames));
    // Padding to one name per row lets handle_cell_click assign offset_names[row] directly, even
    // when the settings hold a shorter list or none.
    while (offset_names.size() < kRows)
        offset_names << QString();
    for (int row = 0; row < kRows; ++row)
        show_row(row);
}

void OffsetWidget::show_row(int row)
{
    QString word = row_word(row);
    // value() returns an empty string past the end of the list, so a row without a name shows its
    // code alone, such as G55.
    if (!offset_names.value(row).isEmpty())
        word += QLatin1Char(' ') + offset_names[row];
    // Only texts change: the cells' widgets were made once. Remaking them (54 widgets with
    // their style) at each of the nine reports that follow a job's coordinate read-back
    // held the GUI thread for seconds on a loaded panel.
    m_labels[row][0]->setText(word);
    for (int axis = 0; axis < 4; ++axis)
        m_labels[row][axis + 1]->setText(value_text(axis, current_offsets[row][axis], m_integers[row][axis]));
}

// Appends one row and records its labels in m_labels. The row number is the table's current count,
// so this may run at most kRows times or it would write past the array.
void OffsetWidget::add_row()
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    for (int column = 0; column < 6; ++column) {
        auto *item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        if (column != 1)
            item->setBackground(kCellColour);
        m_table->setItem(row, column, item);
        if (column == 0) {
            auto *picture = new QSvgWidget(resource_path(QStringLiteral("res/edit.svg")));
            picture->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
            // The picture and the labels cover their cells; letting the mouse through is what
            // makes the table emit cellClicked for them.
            picture->setAttribute(Qt::WA_TransparentForMouseEvents);
            picture->setStyleSheet(QStringLiteral("background: transparent;"));
            picture->setMinimumSize(24, 24);
            m_table->setCellWidget(row, column, picture);
            continue;
        }
        // Names come from the operator: never read as markup.
        auto *label = new ResizableLabel;
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setMaxFontSize(portrait ? 28 : 14);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        m_table->setCellWidget(row, column, label);
        // Column 0 holds the picture and has no label, so table column 1 (WC) is label 0 and
        // column 5 (A) is label 4.
        m_labels[row][column - 1] = label;
    }
}

QString OffsetWidget::cellText(int row, int column) const
{
    // The picture in column 0 is not a QLabel, so the cast gives null there, as it does for a cell
    // without a widget, and the text is empty.
    auto *label = qobject_cast<QLabel *>(m_table->cellWidget(row, column));
    return label ? label->text() : QString();
}

void OffsetWidget::handle_cell_click(int row, int column)
{
    if (state->mach_state != MachState::IDLE || row < 0 || row >= kRows)
        return;
    // Mid-job (also while the board reports IDLE between lines) the offsets stay as they are.
    if (column != 0 && gate->held()) {
        emit gate->refused(gate->verdict(CommandClass::Coordinates).why);
        return;
    }
    // Renaming is possible while the gate is held, since a name lives in the settings and sends
    // nothing to the board.
    if (column == 0) {
        const auto [name, ok] = KeyboardDialog::getString(this, QStringLiteral("Rename"),
                                                          QStringLiteral("Enter new name for work offset:"));
        if (!ok || name.isEmpty())
            return;
        // Longer names are cut to 12 characters plus three dots, so a stored name has at most 15.
        // The shortened form is what is saved.
        offset_names[row] = name.size() > kNameLimit ? name.left(kNameLimit) + QStringLiteral("...") : name;
        controller->settings->set_parameter(QLatin1String(kOffsetNames), QVariant(offset_names));
        populate_table();
    } else if (column == 1) {
        // Row 1, for example, asks about G55 and on Yes sends ">G55".
        const QString word = row_word(row);
        ConfirmationBox box(this, QStringLiteral("Coord Select"), QStringLiteral("Confirm load %1 offsets?").arg(word));
        if (box.getAnswer() == QMessageBox::Yes)
            gate->sendMdi(QLatin1Char('>') + word);
    } else if (column >= 2 && column <= 5) {
        const auto [value, ok] =
            NumericEntry::getNumber(this, QStringLiteral("Set Offset"), QStringLiteral("Enter new offset:"), 0);
        // Done before the result is looked at, so the cell does not stay highlighted after a
        // cancelled entry either.
        m_table->clearSelection();
        if (!ok)
            return;
        const int axis = column - 2;
        // The entry is in display units and the board takes millimetres: 2 typed for X in imperial
        // units is sent as 50.8, while 2 typed for A stays 2. The range check sees the converted
        // value, the one that is sent.
        const double scale = axis < 3 && state->units != QLatin1String("metric") ? 25.4 : 1.0;
        if (!entry_fits(this, NumberFields::kAny, value * scale))
            return;
        gate->setWorkOffset(quint8(row), quint8(axis), float(value * scale));
    }
}
