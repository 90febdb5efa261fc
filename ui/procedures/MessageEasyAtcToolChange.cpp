/*
 * Shows the progress of an automatic tool change by turning the changer's state ids into ticks on
 * a checklist. set_action comes first in a run: it picks the load or unload list and rebuilds the
 * rows. After that set_checked ticks rows by comparing places in state_order, so the lists and
 * that order must spell their ids alike. m_rowIds, m_checks and m_ticked describe the same rows
 * and are refilled together. The controller supplies the tool numbers and the event bus that
 * carries Abort.
 */
#include "ui/procedures/MessageEasyAtcToolChange.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "ui/home/StatusMini.h"
#include "ui/procedures/ProcedurePageGuard.h"
#include "ui/procedures/ToolCard.h"
#include "ui/kit/StopControls.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

// Reads the picture anew at each call and fits it into 30 x 30 with its proportions kept. If the
// file cannot be loaded the row shows no mark, while m_ticked still holds its state.
QPixmap check(bool ticked)
{
    return QPixmap(resource_path(ticked ? QStringLiteral("res/checked.png") : QStringLiteral("res/check_empty.png")))
        .scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

const MessageEasyAtcToolChange::Checklist &MessageEasyAtcToolChange::load_checklist()
{
    // Each id must also stand in state_order. One missing there would get index -1 in set_checked,
    // which is below each valid position, so its row would tick at the first known state.
    static const Checklist rows{{"safe_z", "Safe Z"},
                                {"spindle_safe", "Spindle Safe"},
                                {"goto_tool_pos", "Go to ATC Tool Slot"},
                                {"goto_ref_pos", "Go to ATC Reference Height"},
                                {"collet_check", "Check Spindle Empty"},
                                {"spindle_speed", "Enable Spindle"},
                                {"engage_atc", "Engage Collet"},
                                {"engage_set", "Set Collet"},
                                {"detect_zone1", "Check Collet (lower)"},
                                {"detect_zone2", "Check Collet (upper)"},
                                {"toolset", "Tool Setter"},
                                {"return_raise", "Raise Z for Return"},
                                {"return_position", "Return to XY Position"},
                                {"spindle_restore", "Restore Spindle Speed"},
                                {"return_lower", "Return to Z Position"}};
    return rows;
}

const MessageEasyAtcToolChange::Checklist &MessageEasyAtcToolChange::unload_checklist()
{
    // Has no rows for collet_check, engage_set and toolset, and engage_atc reads Remove Collet
    // here instead of Engage Collet.
    static const Checklist rows{{"safe_z", "Safe Z"},
                                {"spindle_safe", "Spindle Safe"},
                                {"goto_tool_pos", "Go to ATC Tool Slot"},
                                {"goto_ref_pos", "Go to ATC Reference Height"},
                                {"spindle_speed", "Enable Spindle"},
                                {"engage_atc", "Remove Collet"},
                                {"detect_zone1", "Check Collet (lower)"},
                                {"detect_zone2", "Check Collet (upper)"},
                                {"return_raise", "Raise Z for Return"},
                                {"return_position", "Return to XY Position"},
                                {"spindle_restore", "Restore Spindle Speed"},
                                {"return_lower", "Return to Z Position"}};
    return rows;
}

const QStringList &MessageEasyAtcToolChange::state_order()
{
    // Holds more ids than either list has rows; starting, engage_raise and offset, for example,
    // have none. They belong here because set_checked ignores an id it cannot find, and entering
    // such a state must still tick the rows before it.
    static const QStringList order{"starting",       "safe_z",        "spindle_safe",  "goto_tool_pos",
                                   "goto_ref_pos",   "collet_check_lower", "collet_check", "spindle_speed",
                                   "engage_atc",     "engage_raise",
                                   "engage_set",     "detect_zone1",  "zone2_raise",   "detect_zone2",
                                   "toolset_spindle", "toolset",      "offset",        "swap_check",
                                   "return_raise",   "return_position", "spindle_restore", "return_lower",
                                   "change_complete"};
    return order;
}

MessageEasyAtcToolChange::MessageEasyAtcToolChange(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , m_controller(controller)
    , m_guard(new ProcedurePageGuard(this, controller, MessageTypes::EASY_ATC_TOOL_CHANGE))
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    icon_size = portrait ? 160 : 60;

    m_group = new QGroupBox(QStringLiteral("Progress"), this);
    m_group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_form = new QFormLayout(m_group);
    m_form->setContentsMargins(30, 5, 30, 5);

    // The one card: the tool and the read-out.
    auto *cards = new QWidget(this);
    m_stack = new QStackedLayout(cards);
    auto *status = new QWidget(cards);
    auto *statusLayout = new QVBoxLayout(status);
    m_toolCard = new ToolCard(status);
    m_readout = new StatusMini(status, controller, false, false, false, true);
    auto *readoutRow = new QHBoxLayout;
    readoutRow->addStretch(1);
    readoutRow->addWidget(m_readout, 4);
    readoutRow->addStretch(1);
    statusLayout->addStretch(1);
    statusLayout->addWidget(m_toolCard, 5);
    statusLayout->addSpacing(10);
    statusLayout->addLayout(readoutRow, 1);
    statusLayout->addStretch(1);
    m_stack->addWidget(status);

    m_message = new QLabel(QStringLiteral("Msg"), this);
    m_message->setObjectName(QStringLiteral("MessageText"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    auto *column = new QVBoxLayout;
    column->addStretch();
    column->addWidget(m_message);
    column->addStretch();
    column->addWidget(cards, 10);
    column->addStretch();

    // The layouts are created without a parent and pass to the layout they are added to. Portrait
    // puts the checklist above the message and card, landscape beside them at 3 to 6 parts of the
    // width.
    QLayout *body;
    if (portrait) {
        auto *v = new QVBoxLayout;
        auto *groupRow = new QHBoxLayout;
        groupRow->addStretch(1);
        groupRow->addWidget(m_group, 2);
        groupRow->addStretch(1);
        v->addLayout(groupRow);
        v->addSpacing(40);
        v->addLayout(column, 1);
        body = v;
    } else {
        auto *h = new QHBoxLayout;
        h->addStretch(1);
        h->addWidget(m_group, 3);
        h->addStretch(1);
        h->addLayout(column, 6);
        h->addStretch(1);
        body = h;
    }

    m_abort = new QPushButton(QIcon(resource_path(QStringLiteral("res/abort.svg"))), QStringLiteral("Abort"), this);
    m_abort->setObjectName(QStringLiteral("KeyboardButtonRed"));
    StopControls::mark(m_abort);
    m_abort->setIconSize(QSize(icon_size, icon_size));
    connect(m_abort, &QPushButton::clicked, this, &MessageEasyAtcToolChange::abort);

    auto *title = new QLabel(QStringLiteral("AUTOMATED TOOL CHANGER"), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(title, 1);
    layout->addLayout(body, 10);
    layout->addSpacing(40);
    layout->addWidget(m_abort);
    layout->addStretch();

    // The inner call is the static getter, the outer one the private overload that builds the
    // rows, so the page has a list before the first set_action.
    load_checklist(load_checklist());
}

void MessageEasyAtcToolChange::load_checklist(const Checklist &list)
{
    // removeRow also deletes the labels of the row, so the pointers in m_checks are dead until the
    // clear() below.
    while (m_form->rowCount() > 0)
        m_form->removeRow(0);
    m_checks.clear();
    m_ticked.clear();
    m_rowIds.clear();
    for (const auto &[id, text] : list) {
        auto *mark = new QLabel(m_group);
        mark->setObjectName(QStringLiteral("MessageText"));
        mark->setPixmap(check(false));
        auto *label = new QLabel(text, m_group);
        label->setObjectName(QStringLiteral("MessageText"));
        QFont font = label->font();
        // pointSize() is -1 for a font sized in pixels, which is left as it is. Otherwise the text
        // loses 4 points with a floor of 10: 18 becomes 14, 12 becomes 10.
        if (font.pointSize() > 0) {
            font.setPointSize(std::max(10, font.pointSize() - 4));
            label->setFont(font);
        }
        m_form->addRow(mark, label);
        m_checks.insert(id, mark);
        m_ticked.insert(id, false);
        m_rowIds << id;
    }
}

void MessageEasyAtcToolChange::set_action(const QString &action)
{
    // Anything other than exactly LOAD counts as an unload.
    const bool load = action == QLatin1String("LOAD");
    m_group->setTitle(load ? QStringLiteral("Load Tool") : QStringLiteral("Unload Tool"));
    // Rebuilding drops all ticks. If it happened in mid-run, the next set_checked would tick the
    // rows up to its state again.
    load_checklist(load ? load_checklist() : unload_checklist());
    const QString key = load ? QStringLiteral("next_tool") : QStringLiteral("current_tool");
    // The tool number is read once here; a later change in the state does not reach the card until
    // set_action runs again.
    m_toolCard->show_tool(m_controller->state->get_value(key).toInt());
}

void MessageEasyAtcToolChange::set_checked(const QString &current_state_id)
{
    const qsizetype position = state_order().indexOf(current_state_id);
    if (position < 0)
        return;
    // Ticks the row of the entered state and each earlier one, so a state that was not reported
    // leaves no gap. On collet_check_lower, index 5, the rows safe_z (1) to goto_ref_pos (4) are
    // ticked and collet_check (6) stays open. An earlier state coming in later takes no tick back.
    for (const QString &id : std::as_const(m_rowIds)) {
        if (m_ticked.value(id) || state_order().indexOf(id) > position)
            continue;
        m_ticked[id] = true;
        m_checks[id]->setPixmap(check(true));
    }
}

QStringList MessageEasyAtcToolChange::tickedRows() const
{
    QStringList ticked;
    // Walks m_rowIds because a QHash has no fixed order; the result is in display order.
    for (const QString &id : m_rowIds)
        if (m_ticked.value(id))
            ticked << id;
    return ticked;
}

void MessageEasyAtcToolChange::update_msg(const QString &msg) { m_message->setText(msg); }

void MessageEasyAtcToolChange::show_card(EasyAtcToolChangeCards card)
{
    // The stack has one card, so another value leaves the display as it is.
    if (card == EasyAtcToolChangeCards::STATUS)
        m_stack->setCurrentIndex(0);
}

// Only sends the signal; the page does not close itself here.
void MessageEasyAtcToolChange::abort() { emit m_controller->hwEvents->abort(); }
