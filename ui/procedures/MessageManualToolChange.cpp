/*
 * Guides the user through a tool change done by hand, with a checklist of steps, a message and a
 * stack of four cards. The slots are driven from outside: show_card picks the card and its clip or
 * tool, set_checked ticks a step, and the update slots fill in the message and the coordinates.
 * The page moves nothing itself. What the user presses goes out on the controller's event bus, OK
 * as the tool change confirmation and Abort as the abort signal. Step numbers and card indexes are
 * plain positions, so the order in which rows and cards are built matters.
 */
#include "ui/procedures/MessageManualToolChange.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/procedures/ProcedurePageGuard.h"
#include "ui/procedures/ToolCard.h"
#include "ui/kit/StopControls.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Fits the picture into a square of the given side with its proportions kept, so a wide one comes
// out lower than the side.
QPixmap picture(const QString &name, int side)
{
    return QPixmap(resource_path(name)).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QLabel *centred(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

const QStringList &MessageManualToolChange::step_texts()
{
    // The position of a text is the step number set_checked receives, so inserting or reordering
    // rows changes which one gets the tick. Step 3, for example, is Tool Change.
    static const QStringList texts{"Retract Z", "Spindle Off", "Tool Change Position", "Tool Change", "Tool Setter",
                                   "Return"};
    return texts;
}

MessageManualToolChange::MessageManualToolChange(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , m_controller(controller)
    , m_guard(new ProcedurePageGuard(this, controller, MessageTypes::MANUAL_TOOL_CHANGE))
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    // Must be set before buildCards runs, which takes it as the minimum height of the OK button.
    icon_size = portrait ? 160 : 60;

    m_checklist = new QGroupBox(QStringLiteral("Progress"), this);
    // The fixed height policy keeps the list at the size its rows ask for and leaves the spare
    // height to the message and card.
    m_checklist->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *form = new QFormLayout(m_checklist);
    form->setContentsMargins(30, 10, 30, 10);
    for (const QString &text : step_texts()) {
        auto *check = new QLabel(m_checklist);
        check->setObjectName(QStringLiteral("MessageText"));
        check->setPixmap(picture(QStringLiteral("res/check_empty.png"), 40));
        auto *row = new QLabel(text, m_checklist);
        row->setObjectName(QStringLiteral("MessageText"));
        form->addRow(check, row);
        // Both lists grow by one per row, so the same step number indexes either of them.
        m_checks << check;
        m_ticked << false;
    }

    m_message = centred(QStringLiteral("Msg"), QStringLiteral("MessageText"), this);
    m_message->setWordWrap(true);
    auto *column = new QVBoxLayout;
    column->addStretch();
    column->addWidget(m_message);
    column->addStretch();
    column->addWidget(buildCards(), 20);
    column->addStretch();

    // The column and the body are created without a parent; each passes to the layout it is added
    // to.
    QLayout *body;
    if (portrait) {
        auto *v = new QVBoxLayout;
        v->addWidget(m_checklist);
        v->addSpacing(40);
        v->addLayout(column, 1);
        body = v;
    } else {
        auto *h = new QHBoxLayout;
        h->addStretch(1);
        h->addWidget(m_checklist, 3);
        h->addStretch(1);
        h->addLayout(column, 5);
        h->addStretch(1);
        body = h;
    }

    m_abort = new QPushButton(QIcon(resource_path(QStringLiteral("res/abort.svg"))), QStringLiteral("Abort"), this);
    m_abort->setObjectName(QStringLiteral("KeyboardButtonRed"));
    StopControls::mark(m_abort);
    m_abort->setIconSize(QSize(icon_size, icon_size));
    connect(m_abort, &QPushButton::clicked, this, &MessageManualToolChange::abort);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(centred(QStringLiteral("MANUAL TOOL CHANGE"), QStringLiteral("MessageTitle"), this), 1);
    layout->addLayout(body, 10);
    layout->addSpacing(40);
    layout->addWidget(m_abort);
    layout->addStretch();
}

QWidget *MessageManualToolChange::buildCards()
{
    auto *cards = new QWidget(this);
    // The order in which the cards are added gives their index, and show_card and showToolCard use
    // these numbers directly. A new card belongs at the end, or the numbers there must change with
    // it.
    m_stack = new QStackedLayout(cards);

    // 0: the instruction clip.
    auto *clipCard = new QWidget(cards);
    auto *clipLayout = new QHBoxLayout(clipCard);
    // The same clip that SAFE_Z selects, so card 0 has something to show before the first
    // show_card.
    m_clip = new LoopingVideoWidget(resource_path(QStringLiteral("res/SafeZ.mp4")), clipCard);
    m_clip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    clipLayout->addStretch();
    clipLayout->addWidget(m_clip, 10);
    clipLayout->addStretch();
    m_stack->addWidget(clipCard);

    // 1: the move from the current to the target position.
    auto *moveCard = new QWidget(cards);
    auto *moveLayout = new QVBoxLayout(moveCard);
    auto *wrench = new QLabel(moveCard);
    wrench->setPixmap(picture(QStringLiteral("res/wrench.png"), 128));
    wrench->setAlignment(Qt::AlignCenter);
    moveLayout->addStretch();
    moveLayout->addWidget(wrench);
    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(40);
    const QStringList axes{"X Axis:", "Y Axis:", "Z Axis:"};
    // Both lists are filled as X, Y, Z, the order in which setValues takes its numbers. The
    // question marks stand until the first position and target come in.
    for (int row = 0; row < 3; ++row) {
        auto *arrow = new QLabel(moveCard);
        arrow->setPixmap(picture(QStringLiteral("res/arrow_right.png"), 40));
        arrow->setAlignment(Qt::AlignCenter);
        m_current << centred(QStringLiteral("?"), QStringLiteral("MessageReadout"), moveCard);
        m_target << centred(QStringLiteral("?"), QStringLiteral("MessageReadout"), moveCard);
        grid->addWidget(centred(axes[row], QStringLiteral("MessageReadout"), moveCard), row, 0, Qt::AlignCenter);
        grid->addWidget(m_current.last(), row, 1, Qt::AlignCenter);
        grid->addWidget(arrow, row, 2, Qt::AlignCenter);
        grid->addWidget(m_target.last(), row, 3, Qt::AlignCenter);
    }
    moveLayout->addLayout(grid);
    moveLayout->addStretch();
    m_stack->addWidget(moveCard);

    // 2: the error picture.
    auto *errorCard = new QWidget(cards);
    auto *errorLayout = new QVBoxLayout(errorCard);
    auto *error = new QLabel(errorCard);
    error->setPixmap(picture(QStringLiteral("res/error.png"), 256));
    error->setAlignment(Qt::AlignCenter);
    error->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    errorLayout->addWidget(error);
    m_stack->addWidget(errorCard);

    // 3: the tool to put in or take out, and OK.
    auto *toolCard = new QWidget(cards);
    auto *toolLayout = new QVBoxLayout(toolCard);
    m_toolClip = new LoopingVideoWidget(resource_path(QStringLiteral("res/ToolChange.mp4")), toolCard);
    m_toolClip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_toolCard = new ToolCard(toolCard);
    m_ok = new QPushButton(QStringLiteral("OK"), toolCard);
    m_ok->setObjectName(QStringLiteral("MessageButton"));
    m_ok->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_ok->setMinimumHeight(icon_size);
    connect(m_ok, &QPushButton::clicked, this, &MessageManualToolChange::user_confirm);
    toolLayout->addStretch();
    toolLayout->addWidget(m_toolClip, 6);
    toolLayout->addSpacing(10);
    toolLayout->addWidget(m_toolCard, 3);
    toolLayout->addWidget(m_ok);
    toolLayout->addStretch();
    m_stack->addWidget(toolCard);

    m_stack->setCurrentIndex(0);
    return cards;
}

int MessageManualToolChange::currentCard() const { return m_stack->currentIndex(); }

// value() falls back to false for a step outside the list, so any number may be asked for.
bool MessageManualToolChange::isChecked(int step) const { return m_ticked.value(step, false); }

void MessageManualToolChange::update_msg(const QString &msg) { m_message->setText(msg); }

void MessageManualToolChange::show_card(ManualToolChangeCards card)
{
    // Four of the values share card 0 and differ only in the clip. The file is set before the card
    // comes up, so that the clip of an earlier step is not brought up first.
    auto showClip = [this](const char *file) {
        m_clip->set_video_file(resource_path(QString::fromLatin1(file)));
        m_stack->setCurrentIndex(0);
    };
    switch (card) {
    case ManualToolChangeCards::SAFE_Z: showClip("res/SafeZ.mp4"); break;
    case ManualToolChangeCards::SPINDLE_OFF: showClip("res/SpindleOff.mp4"); break;
    case ManualToolChangeCards::SPINDLE_ON: showClip("res/SpindleOn.mp4"); break;
    case ManualToolChangeCards::TOOLSET: showClip("res/ToolSet.mp4"); break;
    case ManualToolChangeCards::GOTO_POS: m_stack->setCurrentIndex(1); break;
    case ManualToolChangeCards::ERROR: m_stack->setCurrentIndex(2); break;
    case ManualToolChangeCards::MANUAL_CHANGE:
        // Putting a tool in and taking one out share card 3; the first shows next_tool, the second
        // current_tool, each with its own clip.
        showToolCard(QStringLiteral("res/ToolChange.mp4"), QStringLiteral("next_tool"));
        break;
    case ManualToolChangeCards::MANUAL_UNLOAD:
        showToolCard(QStringLiteral("res/ManualToolRemove.mp4"), QStringLiteral("current_tool"));
        break;
    }
}

void MessageManualToolChange::showToolCard(const QString &clip, const QString &toolKey)
{
    m_toolClip->set_video_file(resource_path(clip));
    // The tool number is read when the card is shown; a later change in the state does not reach
    // it until the next call.
    m_toolCard->show_tool(m_controller->state->get_value(toolKey).toInt());
    m_stack->setCurrentIndex(3);
}

void MessageManualToolChange::setValues(const QList<QLabel *> &labels, const QList<double> &values)
{
    // There are three rows, so a fourth value is ignored, and with a shorter list the remaining
    // labels keep their text. Two values, for example, update X and Y only.
    for (int i = 0; i < 3 && i < values.size(); ++i) {
        labels[i]->setText(m_controller->unit_format(values[i]));
        // repaint() draws at once instead of waiting for the event loop, so the number appears
        // even if the caller keeps the thread busy.
        labels[i]->repaint();
    }
}

void MessageManualToolChange::update_target(const QList<double> &target) { setValues(m_target, target); }

void MessageManualToolChange::update_position(const QList<double> &pos) { setValues(m_current, pos); }

// Ticks just the step it is given, so a step that is not reported keeps its empty box. A step
// already ticked returns early, which spares loading the picture again.
void MessageManualToolChange::set_checked(int step_num)
{
    // The procedure sends 0 to 5; anything else has no row.
    if (step_num < 0 || step_num >= m_checks.size() || m_ticked[step_num])
        return;
    m_ticked[step_num] = true;
    m_checks[step_num]->setPixmap(picture(QStringLiteral("res/checked.png"), 40));
}

void MessageManualToolChange::user_confirm()
{
    // Only the clip stops here. The tool card stays up until the next show_card.
    m_toolClip->stop();
    emit m_controller->hwEvents->user_toolchange_confirm();
}

// Only sends the signal; the page does not close itself here.
void MessageManualToolChange::abort() { emit m_controller->hwEvents->abort(); }
