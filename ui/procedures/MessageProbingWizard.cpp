/*
 * Builds one page and turns it into successive cards by showing, hiding and re-clipping the same
 * widgets. Presses on NEXT and Skip both reach handle_continue, which works out the next card from
 * current_card and passes it to show_card. The last press raises probe_start on the shared
 * hardware events, and later cards then arrive through show_card from outside. A card sets what it
 * needs changed and leaves the rest as the card before left it, so the order in which cards are
 * shown matters.
 */
#include "ui/procedures/MessageProbingWizard.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "ui/home/JoggingWidget.h"
#include "ui/kit/Style.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/procedures/ProcedurePageGuard.h"
#include "ui/procedures/ToolSelector.h"
#include "ui/kit/StopControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using Card = ProbingWizardCards;

// The map is built on the first call and shared by all pages after that. Looking up a card that
// has no entry gives an empty text rather than an error.
const QMap<ProbingWizardCards, QString> &MessageProbingWizard::messages()
{
    static const QMap<ProbingWizardCards, QString> texts{
        {Card::JOG_POSITION, QStringLiteral("Jog the tool to the probe target")},
        {Card::PROBE_TEST, QStringLiteral("Connect probe magnet to spindle collet.\nTouch probe block to tool.")},
        {Card::TOOL_SELECT, QStringLiteral("Select tool diameter")},
        {Card::PROBE_Z, QStringLiteral("Probing Z axis")},
        {Card::PROBE_X, QStringLiteral("Probing X axis")},
        {Card::PROBE_Y, QStringLiteral("Probing Y axis")},
        {Card::JOG_POSITION_ROTARY, QStringLiteral("Jog the tool to the probe target")},
        {Card::PROBE_ROTARY_TEST,
         QStringLiteral("Tap probe magnet to probe block.\nConnect probe magnet to spindle collet.")},
        {Card::PROBE_ROTARY_Z, QStringLiteral("Probing Z axis")},
        {Card::PROBE_ROTARY_X, QStringLiteral("Probing X axis")},
        {Card::PROBE_ROTARY_Y, QStringLiteral("Probing Y axis")},
    };
    return texts;
}

MessageProbingWizard::MessageProbingWizard(QWidget *parent, ControllerModel *controller, bool skipToolSelect,
                                           bool rotaryMode)
    : QWidget(parent)
    , skip_tool_select(skipToolSelect)
    , rotary_mode(rotaryMode)
    , m_controller(controller)
    , m_guard(new ProcedurePageGuard(this, controller, MessageTypes::PROBING))
    , m_portrait(ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT)
{
    // Narrow gaps in portrait too: the clip and the jog pad's finger-sized rows share the
    // height, and wider gaps pushed NEXT and CANCEL below the panel.
    const int gap = m_portrait ? 20 : 10;
    auto *layout = new QVBoxLayout(this);
    layout->addSpacing(gap);
    auto *title = new QLabel(QStringLiteral("PROBING WIZARD"), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(gap);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("MessageText"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    layout->addSpacing(gap);

    // skip_tool_select is tested first, so it decides the clip even when rotary_mode is set as
    // well. This clip stays on for the first card, because show_card sets none for JOG_POSITION.
    const char *setup = skip_tool_select ? "res/ProbeZOnlySetup.mp4"
                        : rotary_mode    ? "res/RotaryProbeSetup.mp4"
                                         : "res/ProbeSetup.mp4";
    m_video = new LoopingVideoWidget(resource_path(QString::fromLatin1(setup)), this);
    m_jog = new JoggingWidget(this, controller, false);
    m_jog->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Hands the pad the units and machine state as they are now, so it does not have to wait for
    // the next change to be reported.
    m_jog->set_units(controller->state->units);
    m_jog->state_handler(controller->state->mach_state);
    auto *videoRow = new QHBoxLayout;
    videoRow->addStretch();
    videoRow->addWidget(m_video, 1);
    // In portrait the clip sits above the pad with equal stretch and a 512 pixel cap; in landscape
    // they share one row and the clip has no cap until a test card sets one.
    if (m_portrait) {
        capVideo(512);
        videoRow->addStretch();
        layout->addLayout(videoRow, 1);
        layout->addWidget(m_jog, 1);
    } else {
        videoRow->addWidget(m_jog, 1);
        videoRow->addStretch();
        layout->addLayout(videoRow, 1);
    }

    // Hidden widgets take no room in a Qt layout, so the picker's large stretch has no effect
    // until TOOL_SELECT shows it.
    m_selector = new ToolSelector(this, controller);
    m_selector->hide();
    // On its card the picker takes the room the clip leaves.
    layout->addWidget(m_selector, 10);

    layout->addSpacing(10);
    m_skip = new ResizablePushButton(QStringLiteral("Skip"), this);
    m_skip->setMaxFontSize(22);
    m_skip->setFixedHeight(80);
    m_skip->setObjectName(QStringLiteral("JogButton"));
    m_skip->hide();
    // Skip acts on pressed, that is on touch down, while NEXT and CANCEL act on clicked and can
    // still be called off by sliding away before release.
    connect(m_skip, &QPushButton::pressed, this, &MessageProbingWizard::handle_continue);
    layout->addWidget(m_skip);

    m_next = new QPushButton(QIcon(resource_path(QStringLiteral("res/arrow_r.png"))), QStringLiteral("NEXT"), this);
    m_next->setObjectName(QStringLiteral("KeyboardButtonGreen"));
    m_next->setIconSize(QSize(80, 80));
    // Right-to-left direction puts the arrow after the word instead of before it.
    m_next->setLayoutDirection(Qt::RightToLeft);
    connect(m_next, &QPushButton::clicked, this, &MessageProbingWizard::handle_continue);
    m_next->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));

    m_cancel = new QPushButton(QIcon(resource_path(QStringLiteral("res/abort.svg"))), QStringLiteral("CANCEL"), this);
    m_cancel->setObjectName(QStringLiteral("KeyboardButtonRed"));
    StopControls::mark(m_cancel);
    m_cancel->setIconSize(QSize(80, 80));
    connect(m_cancel, &QPushButton::clicked, this, &MessageProbingWizard::abort);
    m_cancel->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));
    if (m_portrait) {
        layout->addWidget(m_next);
        layout->addSpacing(10);
        layout->addWidget(m_cancel);
    } else {
        // Side by side on the landscape panel: the jog pad beside the clip needs the height.
        auto *row = new QHBoxLayout();
        row->addWidget(m_cancel);
        row->addWidget(m_next);
        layout->addLayout(row);
    }
    layout->addSpacing(10);

    connect(controller->hwEvents, &HardwareEvents::probe_state, this, &MessageProbingWizard::handle_probe_state);

    // Must come last: show_card uses the message label, the pad and the buttons created above.
    show_card(Card::JOG_POSITION);
}

void MessageProbingWizard::capVideo(int side) { m_video->setMaximumSize(side, side); }

void MessageProbingWizard::playClip(const char *file) { m_video->set_video_file(resource_path(QString::fromLatin1(file))); }

void MessageProbingWizard::update_msg(const QString &msg) { m_message->setText(msg); }

// current_card is recorded first because handle_continue and handle_probe_state decide by it. The
// cards are not complete descriptions of the page, so a new path between them needs a check of
// what each one leaves visible.
void MessageProbingWizard::show_card(ProbingWizardCards card)
{
    current_card = card;
    update_msg(messages().value(card));
    const bool zOnly = skip_tool_select;
    switch (card) {
    case Card::JOG_POSITION:
        m_jog->show();
        m_next->show();
        break;
    case Card::PROBE_TEST:
        playClip(zOnly ? "res/ProbeZOnlyTest.mp4" : "res/ProbeTest.mp4");
        // With the pad hidden the clip may grow: in portrait the limit rises from 512 to 800
        // pixels.
        capVideo(800);
        m_jog->hide();
        m_next->hide();
        m_skip->show();
        break;
    // The pad is not touched here; it is already hidden because the test card came before.
    case Card::TOOL_SELECT:
        m_video->hide();
        m_selector->show();
        m_next->show();
        m_skip->hide();
        break;
    case Card::PROBE_Z:
    case Card::PROBE_ROTARY_Z:
        // Brings the clip back after TOOL_SELECT hid it. When the picker was skipped the clip is
        // still visible and this changes nothing.
        m_video->show();
        if (card == Card::PROBE_Z)
            playClip(zOnly ? "res/ProbeZOnly.mp4" : "res/ProbeZ.mp4");
        else
            playClip("res/RotaryProbeZ.mp4");
        m_jog->hide();
        m_selector->hide();
        m_next->hide();
        m_skip->hide();
        break;
    // These cards neither show the clip nor hide the picker. They count on a Z card having done
    // both beforehand.
    case Card::PROBE_X:
    case Card::PROBE_Y:
    case Card::PROBE_ROTARY_X:
    case Card::PROBE_ROTARY_Y:
        playClip(card == Card::PROBE_X          ? "res/ProbeX.mp4"
                 : card == Card::PROBE_Y        ? "res/ProbeY.mp4"
                 : card == Card::PROBE_ROTARY_X ? "res/RotaryProbeX.mp4"
                                                : "res/RotaryProbeY.mp4");
        m_jog->hide();
        m_next->hide();
        m_skip->hide();
        break;
    // Swaps the clip only; pad and buttons stay as the previous card left them.
    case Card::JOG_POSITION_ROTARY:
        playClip("res/RotaryProbeSetup.mp4");
        break;
    case Card::PROBE_ROTARY_TEST:
        playClip("res/RotaryProbeTest.mp4");
        capVideo(800);
        m_jog->hide();
        m_next->hide();
        m_skip->show();
        break;
    }
}

// Example with skip_tool_select set and rotary_mode clear: JOG_POSITION leads to PROBE_TEST, and
// the next press leads to PROBE_Z and raises probe_start, so the picker is never shown.
void MessageProbingWizard::handle_continue()
{
    switch (current_card) {
    case Card::JOG_POSITION:
        show_card(rotary_mode ? Card::PROBE_ROTARY_TEST : Card::PROBE_TEST);
        break;
    case Card::PROBE_TEST:
    case Card::PROBE_ROTARY_TEST:
        if (skip_tool_select) {
            show_card(current_card == Card::PROBE_TEST ? Card::PROBE_Z : Card::PROBE_ROTARY_Z);
            // Raised after the card is up, so that a card chosen in answer to the signal is not
            // overwritten by this one.
            emit m_controller->hwEvents->probe_start();
        } else {
            show_card(Card::TOOL_SELECT);
        }
        break;
    case Card::TOOL_SELECT:
        show_card(Card::PROBE_Z);
        emit m_controller->hwEvents->probe_start();
        break;
    case Card::JOG_POSITION_ROTARY:
        show_card(Card::PROBE_ROTARY_TEST);
        break;
    // The remaining cards belong to the probing itself, where NEXT and Skip are hidden and a press
    // has nothing to advance.
    default:
        break;
    }
}

// Any non-zero state counts as contact. The relabelling is one-way: when contact is lost
// probe_state goes back to false, but the button keeps its green START PROBING look. The press
// itself is wired the same before and after.
void MessageProbingWizard::handle_probe_state(int state)
{
    probe_state = state != 0;
    if (probe_state && (current_card == Card::PROBE_TEST || current_card == Card::PROBE_ROTARY_TEST)) {
        m_skip->setText(QStringLiteral("START PROBING"));
        set_widget_style(m_skip, QStringLiteral("KeyboardButtonGreen"));
    }
}

// Does not look at current_card, so CANCEL acts the same before and after probing has started.
void MessageProbingWizard::abort() { emit m_controller->hwEvents->abort(); }
