/*
 * Walks the operator through a fixed sequence of cards and turns machine positions read along the
 * way into the stored tool setter location. The constructor builds three stacked pages, and
 * show_card picks the page, text and clip for a step. handle_continue, run by the next button,
 * advances the sequence: it takes Z on leaving the Z jog step and X and Y on leaving the centring
 * step, then saves. current_card holds the step, and toolset_location collects the coordinates
 * until save_toolset_position writes them to the settings and announces them.
 */
#include "ui/procedures/MessageToolSetterWizard.h"

#include "core/ControllerModel.h"
#include "core/NumberFormat.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/home/JoggingWidget.h"
#include "ui/kit/Style.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/SquareClipBox.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/procedures/WizardDoneCard.h"
#include "ui/kit/StopControls.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using Card = ToolSetterWizardCards;

constexpr int kIconSize = 40;

// Texts keyed by step. show_card looks them up with QMap::value, so a step without an entry here
// would show an empty message rather than fail.
QMap<Card, QString> cardMessages()
{
    return {
        {Card::INTRO, QStringLiteral("This wizard will guide you through setting up your tool setter position.")},
        {Card::JOG_XY, QStringLiteral("Jog the machine until the spindle is roughly over the tool setter.\n"
                                      "You can refine the position later.")},
        {Card::JOG_Z, QStringLiteral("Jog the Z axis so your maximum tool length will clear the tool setter.\n"
                                     "Leave extra clearance.\n"
                                     "This sets the start height for automatic tool setter probing.")},
        {Card::CENTER, QStringLiteral("Lower the Z axis so the tool is just above the tool setter.\n"
                                      "Center the tool over the tool setter.")},
        {Card::DONE, QStringLiteral("Tool setter setup complete.\nThe tool setter position has been saved.")},
    };
}

QLabel *messageText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("MessageText"));
    return label;
}

} // namespace

MessageToolSetterWizard::MessageToolSetterWizard(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , messages(cardMessages())
    , controller(controller)
{
    // Read once while the page is built, so the arrangement stays as it is for the life of the
    // page.
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *layout = new QVBoxLayout(this);
    layout->addSpacing(10);
    auto *title = new QLabel(QStringLiteral("TOOL SETTER SETUP WIZARD"), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(20);
    message = messageText(QString(), this);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);

    // The stack must exist before the build functions run, because they use it as the parent of
    // their pages. The order of the addWidget calls fixes the indexes show_card relies on: 0
    // intro, 1 jogging, 2 done.
    cards = new QStackedWidget(this);
    intro_video = new LoopingVideoWidget(resource_path(QStringLiteral("res/ToolSetWizardIntro.mp4")), cards);
    cards->addWidget(new SquareClipBox(intro_video, cards));
    cards->addWidget(build_jog_card(portrait));
    cards->addWidget(build_done_card());
    layout->addWidget(cards, 1);

    next_button = new QPushButton(QIcon(resource_path(QStringLiteral("res/arrow_r.png"))), QStringLiteral("NEXT"), this);
    next_button->setIconSize(QSize(kIconSize, kIconSize));
    next_button->setLayoutDirection(Qt::RightToLeft); // the arrow right of the text
    set_widget_style(next_button, QStringLiteral("KeyboardButtonGreen"));
    connect(next_button, &QPushButton::clicked, this, &MessageToolSetterWizard::handle_continue);
    next_button->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));

    cancel_button = new QPushButton(QIcon(resource_path(QStringLiteral("res/abort.svg"))), QStringLiteral("CANCEL"), this);
    cancel_button->setIconSize(QSize(kIconSize, kIconSize));
    set_widget_style(cancel_button, QStringLiteral("KeyboardButtonRed"));
    StopControls::mark(cancel_button);
    connect(cancel_button, &QPushButton::clicked, this, &MessageToolSetterWizard::abort);
    cancel_button->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));
    if (portrait) {
        layout->addWidget(next_button);
        layout->addWidget(cancel_button);
    } else {
        // Side by side on the landscape panel: the jog pad beside the clip needs the height.
        auto *row = new QHBoxLayout();
        row->addWidget(cancel_button);
        row->addWidget(next_button);
        layout->addLayout(row);
    }

    // Comes last because show_card writes to the message label and the stack, and for the final
    // step to both buttons as well.
    show_card(Card::INTRO);
}

QWidget *MessageToolSetterWizard::build_jog_card(bool portrait)
{
    auto *card = new QWidget(cards);
    // Both branches are cast to the common base class because the conditional operator needs a
    // single type.
    QBoxLayout *box = portrait ? static_cast<QBoxLayout *>(new QVBoxLayout(card))
                               : static_cast<QBoxLayout *>(new QHBoxLayout(card));
    box->addSpacing(20);
    jog_video = new LoopingVideoWidget(resource_path(QStringLiteral("res/ToolSetWizardXY.mp4")), card);
    auto *clipRow = new QHBoxLayout();
    clipRow->addSpacing(40);
    clipRow->addWidget(new SquareClipBox(jog_video, card, 700));
    clipRow->addSpacing(40);
    box->addLayout(clipRow, 1);
    const int padShare = portrait ? 2 : 1; // the pad's arrows keep a finger's height under the clip
    box->addSpacing(20);
    jog_pad = new JoggingWidget(card, controller, false);
    jog_pad->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The pad starts out with the units and machine state that are current while the page is being
    // built.
    jog_pad->set_units(controller->state->units);
    jog_pad->state_handler(controller->state->mach_state);
    // The clip row has a stretch of 1, so in portrait a share of 2 gives the pad about two thirds
    // of the spare height, while in landscape the two split the spare width evenly.
    box->addWidget(jog_pad, padShare);
    box->addSpacing(20);
    return card;
}

QWidget *MessageToolSetterWizard::build_done_card()
{
    auto *card = new WizardDoneCard(cards);
    auto *form = new QFormLayout();
    form->setHorizontalSpacing(40);
    // The labels are appended in X, Y, Z order, and save_toolset_position fills them by the same
    // index. Reordering or dropping a row here would put values beside the wrong axis or index
    // past the end of the list.
    for (const char *name : {"X Position:", "Y Position:", "Z Position:"}) {
        QLabel *value = messageText(QStringLiteral("0"), card);
        position_values << value;
        form->addRow(messageText(QString::fromLatin1(name), card), value);
    }
    auto *row = new QHBoxLayout();
    row->addStretch();
    row->addLayout(form);
    row->addStretch();
    card->body()->addLayout(row);
    return card;
}

void MessageToolSetterWizard::update_msg(const QString &msg)
{
    message->setText(msg);
}

// Changes only what is shown and which step is current; it takes no position. Jumping straight to
// CENTER through this slot would therefore leave Z at its initial 0.0, since Z is read only when
// handle_continue leaves JOG_Z.
void MessageToolSetterWizard::show_card(ToolSetterWizardCards card)
{
    current_card = card;
    update_msg(messages.value(card));
    switch (card) {
    case Card::INTRO:
        cards->setCurrentIndex(0);
        break;
    case Card::JOG_XY:
        // The three jogging steps share page 1, so the same jog pad stays in place and only the
        // text and the clip change.
        cards->setCurrentIndex(1);
        jog_video->set_video_file(resource_path(QStringLiteral("res/ToolSetWizardXY.mp4")));
        break;
    case Card::JOG_Z:
        cards->setCurrentIndex(1);
        jog_video->set_video_file(resource_path(QStringLiteral("res/ToolSetWizardZ.mp4")));
        break;
    case Card::CENTER:
        cards->setCurrentIndex(1);
        jog_video->set_video_file(resource_path(QStringLiteral("res/ToolSetWizardCenter.mp4")));
        break;
    case Card::DONE:
        cards->setCurrentIndex(2);
        // The final step is one way: nothing here enables the cancel button again or restores the
        // NEXT caption.
        cancel_button->setEnabled(false);
        next_button->setText(QStringLiteral("DONE"));
        break;
    }
}

// Each press acts on the step being left, not the one being entered, so a position is taken after
// the operator has finished jogging for that step.
void MessageToolSetterWizard::handle_continue()
{
    const AxisVector &pos = controller->state->mach_pos;
    switch (current_card) {
    case Card::INTRO:
        show_card(Card::JOG_XY);
        break;
    case Card::JOG_XY:
        show_card(Card::JOG_Z);
        break;
    case Card::JOG_Z:
        // The clearance height: lowering Z over the setter afterwards does not change it.
        toolset_location[2] = round_decimals(pos[2], 3);
        show_card(Card::CENTER);
        break;
    case Card::CENTER:
        // X and Y come from the centred tool, not from the rough JOG_XY position, which is never
        // recorded. Rounding to three decimals turns 12.34567 into 12.346.
        toolset_location[0] = round_decimals(pos[0], 3);
        toolset_location[1] = round_decimals(pos[1], 3);
        // Saving comes before the final card is shown, so its text about a saved position holds
        // and its three value labels are already filled.
        save_toolset_position();
        show_card(Card::DONE);
        // Stored now: only DONE may close the page.
        cancel_button->hide();
        break;
    case Card::DONE:
        emit dismiss();
        break;
    }
}

// Expects all three coordinates to have been taken. They are stored and announced in millimetres
// whatever units are displayed; the conversion below affects only the label text.
void MessageToolSetterWizard::save_toolset_position()
{
    const QList<double> location{toolset_location[0], toolset_location[1], toolset_location[2]};
    // The setting is written before the event goes out, so the store is updated first and the
    // listeners are told afterwards.
    controller->settings->set_parameter(MachSettings::toolset_location, location);
    emit controller->hwEvents->settings_toolset_position(location);
    const bool metric = controller->state->units == QLatin1String("metric");
    for (int i = 0; i < 3; ++i) {
        // Metric shows one decimal and inches show three. A stored 123.456 reads 123.5 mm, or
        // 123.456 / 25.4 = 4.8605, shown as 4.86 in.
        const QString text = metric ? shortest_repr(round_decimals(location[i], 1)) + QStringLiteral(" mm")
                                    : shortest_repr(round_decimals(location[i] / 25.4, 3)) + QStringLiteral(" in");
        position_values[i]->setText(text);
    }
}

// Coordinates taken so far live only in toolset_location, so cancelling before the centring step
// is confirmed leaves the stored setting as it was. The abort goes out before the request to close
// the page.
void MessageToolSetterWizard::abort()
{
    emit controller->hwEvents->abort();
    emit dismiss();
}
