/*
 * Leads the operator through teaching a tool changer's pocket positions and reference height, then
 * has the machine search for the sensor height and test the engage height. Buttons pick the next
 * step from current_card, and show_card dresses a small set of shared widgets for it. Machine
 * moves pass through start_action, which may park one in m_waiting until the board leaves system
 * mode, and then run_action, which creates a controller object for that single action. Its success
 * or failure signal comes back here, ends the action and decides the next card. Taught positions
 * go to the settings as each is accepted, so cancelling midway keeps those already stored.
 */
#include "ui/procedures/MessageRapidChangeAtcWizard.h"

#include "core/ControllerModel.h"
#include "core/NumberField.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/RapidChangeAtcSetupWizardController.h"
#include "procedures/atc/RapidChangeAtcSetupWizardStateMachine.h"
#include "ui/home/JoggingWidget.h"
#include "ui/home/StatusMini.h"
#include "ui/kit/Style.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/SquareClipBox.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/procedures/WizardDoneCard.h"
#include "ui/kit/StopControls.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

using Card = RapidChangeSetupWizardCards;
using P = RapidChangeAtcParameters;

// Asked before GO, the sensor search and the engage test. advance_pocket has its own wording
// because that move goes to the first pocket.
const QString kMoveQuestion = QStringLiteral("Machine will move automatically. Stand clear.\nContinue?");

// Two texts are empty on purpose: show_card writes the LOCATE_POCKET line itself because it
// contains the pocket number, and the DONE card carries its own text.
QMap<Card, QString> cardMessages()
{
    return {
        {Card::INTRO, QStringLiteral("This wizard will guide you through setting up your RapidChange ATC.\n"
                                     "You will need a collet nut and the pocket locating tool.")},
        {Card::PREP, QStringLiteral("Install the pocket locating tool into the spindle.\nHand tighten the collet nut.")},
        {Card::LOCATE_POCKET, QString()},
        {Card::REMOVE_LOCATOR, QStringLiteral("Remove the locating disc.\nLeave the collet nut hand tightened.")},
        {Card::SET_REFERENCE,
         QStringLiteral("Jog the machine so that the collet is flush with the top of the first pocket.")},
        {Card::FIND_SENSOR, QStringLiteral("The machine will now find the collet sensor height.")},
        {Card::FIND_ENGAGE, QStringLiteral("The machine will now attempt to detect the correct height for the ATC.")},
        {Card::DONE, QString()},
    };
}

QLabel *messageText(const QString &text, QWidget *parent, bool centred = true)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("MessageText"));
    if (centred)
        label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton *pictureButton(const QString &text, const QString &picture, const QString &style, int size, QWidget *parent)
{
    auto *button = new QPushButton(QIcon(resource_path(picture)), text, parent);
    button->setIconSize(QSize(size, size));
    button->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));
    set_widget_style(button, style);
    return button;
}

// A magazine picture that chooses its offset when pressed.
QPushButton *magazinePicture(const QString &file, int height, QWidget *parent)
{
    auto *picture = new QPushButton(QIcon(resource_path(file)), QString(), parent);
    picture->setFlat(true);
    // Multiplying before dividing keeps the integer rounding below one pixel: a height of 140
    // gives a width of 186, and 100 gives 133.
    picture->setIconSize(QSize(height * 4 / 3, height));
    picture->setObjectName(QStringLiteral("MagazinePicture"));
    return picture;
}

ResizablePushButton *offsetButton(const QString &text, QWidget *parent)
{
    auto *button = new ResizablePushButton(text, parent);
    set_widget_style(button, QStringLiteral("JogButton"));
    button->setMaxFontSize(30);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    button->setMinimumHeight(64);
    return button;
}

// The row is returned without a parent. The caller has to add it to another layout, which then
// takes ownership.
QHBoxLayout *centred(QWidget *widget)
{
    auto *row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

// "30.0mm": one decimal, always shown.
QString offsetText(double mm)
{
    return QString::number(mm, 'f', 1) + QStringLiteral("mm");
}

} // namespace

MessageRapidChangeAtcWizard::MessageRapidChangeAtcWizard(QWidget *parent, ControllerModel *controller, int target_atc)
    : QWidget(parent)
    , target_atc(target_atc)
    , messages(cardMessages())
    , controller(controller)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *layout = new QVBoxLayout(this);
    layout->addSpacing(20);
    auto *title = new QLabel(QStringLiteral("RAPIDCHANGE ATC SETUP WIZARD"), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(20);
    message = messageText(QString(), this);
    message->setWordWrap(true);
    layout->addWidget(message);
    layout->addSpacing(20);

    // show_card selects these pages by number, so the order of the addWidget calls is fixed: 0
    // intro, 1 position, 2 offset, 3 done, 4 sensor. Several steps share a page: INTRO, PREP and
    // REMOVE_LOCATOR use 0, LOCATE_POCKET and SET_REFERENCE use 1.
    cards = new QStackedWidget(this);
    cards->addWidget(build_intro_card());
    cards->addWidget(build_position_card(portrait));
    cards->addWidget(build_offset_card(portrait));
    cards->addWidget(build_done_card());
    cards->addWidget(build_sensor_card(portrait));
    layout->addWidget(cards, 1);
    layout->addSpacing(40);

    auto *row = new QHBoxLayout();
    skip_button = pictureButton(QStringLiteral("SKIP THIS POCKET"), QStringLiteral("res/skip_next.svg"),
                                QStringLiteral("KeyboardSpaceButton"), icon_size, this);
    skip_button->setLayoutDirection(Qt::RightToLeft);
    // There is nothing to skip on the first two cards; LOCATE_POCKET is the first to show this
    // button.
    skip_button->hide();
    connect(skip_button, &QPushButton::clicked, this, &MessageRapidChangeAtcWizard::handle_skip);
    row->addWidget(skip_button);
    continue_button = pictureButton(QStringLiteral("NEXT"), QStringLiteral("res/chevron_forward.svg"),
                                    QStringLiteral("KeyboardButtonGreen"), icon_size, this);
    continue_button->setLayoutDirection(Qt::RightToLeft);
    connect(continue_button, &QPushButton::clicked, this, &MessageRapidChangeAtcWizard::handle_continue);
    row->addWidget(continue_button);
    layout->addLayout(row);
    cancel_button = pictureButton(QStringLiteral("CANCEL"), QStringLiteral("res/abort.svg"),
                                  QStringLiteral("KeyboardButtonRed"), icon_size, this);
    StopControls::mark(cancel_button);
    connect(cancel_button, &QPushButton::clicked, this, &MessageRapidChangeAtcWizard::abort);
    layout->addWidget(cancel_button);
    layout->addSpacing(10);

    // The offset the record was set up with, preselected.
    const AtcRecord stored(target_atc, record());
    const std::optional<double> reference = stored.number(P::reference_height);
    const std::optional<double> engage = stored.number(P::engage_height);
    // The distance between the two stored heights, whatever their signs: a reference of -10 and an
    // engage height of -37 give 27. If either is missing, 22 is assumed and its button is
    // preselected.
    offset_height = reference && engage ? std::abs(*reference - *engage) : 22;
    if (offset_height == 27) {
        select_offset(offset_27);
    } else if (offset_height == 22) {
        select_offset(offset_22);
    } else {
        // No button equals nullptr, so this leaves all three unselected.
        select_offset(nullptr);
        offset_custom->setText(QStringLiteral("25mm"));
    }

    connect(controller->hwEvents, &HardwareEvents::current_units, this,
            &MessageRapidChangeAtcWizard::handle_current_units);
    // An abort from anywhere drops an action still waiting to start.
    connect(controller->hwEvents, &HardwareEvents::abort, this, [this] {
        m_waiting.reset();
        // Clearing this as well keeps the next action from being parked on the strength of an
        // earlier success. An action already running is not ended here; the buttons stay off until
        // end_action has dealt with it.
        m_leftMode = false;
        update_action_buttons();
    });
    connect(controller->hwEvents, &HardwareEvents::mach_state, this, &MessageRapidChangeAtcWizard::handle_mach_state);
    // The connection above reports later changes only, so the pad is given the present state by
    // hand.
    jog_pad->state_handler(controller->state->mach_state);
    // Comes last because show_card reaches into the position, offset and button widgets, all of
    // which must exist by now.
    show_card(Card::INTRO);
}

// Reads the settings again on each call instead of keeping a copy, so a position stored a moment
// ago is what the next reader gets.
QVariantMap MessageRapidChangeAtcWizard::record() const
{
    return AtcRecord::read(*controller->settings, target_atc).values();
}

// One clip widget serves three steps; show_card changes the file it plays.
QWidget *MessageRapidChangeAtcWizard::build_intro_card()
{
    intro_video = new LoopingVideoWidget(resource_path(QStringLiteral("res/EasyAtcIntro.mp4")), cards);
    return new SquareClipBox(intro_video, cards);
}

// Shared by the pocket and the reference height steps. Everything that differs between them, such
// as title, clip and visible rows, is set in show_card, which is why the widgets are kept in
// members.
QWidget *MessageRapidChangeAtcWizard::build_position_card(bool portrait)
{
    auto *card = new QWidget(cards);
    position_video = new LoopingVideoWidget(resource_path(QStringLiteral("res/EasyAtcLocator.mp4")), card);
    position_video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *clipRow = new QHBoxLayout();
    clipRow->addStretch();
    // Centred at the clip's own shape: a taller widget draws black bars above and below.
    clipRow->addWidget(position_video, 0, Qt::AlignVCenter);
    clipRow->addStretch();

    jog_group = new QGroupBox(QStringLiteral("Jogging Controls"), card);
    jog_group->setMinimumWidth(portrait ? 600 : 500);
    jog_group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    jog_pad = new JoggingWidget(jog_group, controller, false);
    (new QVBoxLayout(jog_group))->addWidget(jog_pad);

    position_group = new QGroupBox(QStringLiteral("Current Position"), card);
    position_group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    position_readout = new StatusMini(position_group, controller, false, false, true, false, 250);
    (new QVBoxLayout(position_group))->addWidget(position_readout);

    saved_group = new QGroupBox(card);
    saved_group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *savedColumn = new QVBoxLayout(saved_group);
    auto *form = new QFormLayout();
    // The value label is taken as a reference to the pointer, so the call fills the member passed
    // in. Label and value are also collected in one list, because hiding a form row means hiding
    // both.
    const auto addRow = [&](const QString &name, QLabel *&value, QList<QWidget *> &rowWidgets) {
        QLabel *label = messageText(name, saved_group, false);
        value = messageText(QStringLiteral("0"), saved_group, false);
        form->addRow(label, value);
        rowWidgets = {label, value};
    };
    addRow(QStringLiteral("X Position:"), saved_x, saved_x_row);
    addRow(QStringLiteral("Y Position:"), saved_y, saved_y_row);
    addRow(QStringLiteral("Z Position:"), saved_z, saved_z_row);
    auto *formRow = new QHBoxLayout();
    formRow->addStretch();
    formRow->addLayout(form);
    formRow->addStretch();
    savedColumn->addLayout(formRow);
    // Created without text; show_card labels it when the group is shown.
    go_button = new QPushButton(saved_group);
    go_button->setMinimumHeight(64);
    set_widget_style(go_button, QStringLiteral("KeyboardSpaceButton"));
    connect(go_button, &QPushButton::clicked, this, &MessageRapidChangeAtcWizard::handle_position_button);
    savedColumn->addWidget(go_button);
    saved_group->hide();

    // The casts are needed: the two layout classes are different types, and the conditional
    // operator does not convert both pointers to their common base by itself.
    QBoxLayout *readouts = portrait ? static_cast<QBoxLayout *>(new QHBoxLayout())
                                    : static_cast<QBoxLayout *>(new QVBoxLayout());
    readouts->addWidget(position_group);
    readouts->addWidget(saved_group);
    auto *readoutBlock = new QHBoxLayout();
    // Stretches of 1, 100 and 1 give the readouts nearly the whole width and leave a thin margin
    // on each side.
    readoutBlock->addStretch(1);
    readoutBlock->addLayout(readouts, 100);
    readoutBlock->addStretch(1);

    // Portrait stacks the parts and gives the jog pad five of the seven stretch shares, since its
    // buttons need the height. Landscape puts them side by side as 2, 1 and 2.
    if (portrait) {
        auto *column = new QVBoxLayout(card);
        column->addStretch();
        column->addLayout(clipRow, 1);
        column->addLayout(readoutBlock, 1);
        column->addWidget(jog_group, 5);
        column->addStretch();
    } else {
        auto *row = new QHBoxLayout(card);
        row->addStretch();
        row->addLayout(clipRow, 2);
        row->addLayout(readoutBlock, 1);
        row->addWidget(jog_group, 2);
        row->addStretch();
    }
    return card;
}

QWidget *MessageRapidChangeAtcWizard::build_offset_card(bool portrait)
{
    auto *card = new QWidget(cards);
    // Smaller than the pictures' own size in portrait, so the card fits an 800 x 1280 panel.
    const int pictureHeight = portrait ? 140 : 100;
    auto *group = new QGroupBox(QStringLiteral("Reference Height Offset"), card);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    QPushButton *v1 = magazinePicture(QStringLiteral("res/EasyAtcV1.svg"), pictureHeight, group);
    QPushButton *v2 = magazinePicture(QStringLiteral("res/EasyAtcV2.svg"), pictureHeight, group);
    QPushButton *v21 = magazinePicture(QStringLiteral("res/EasyAtcV21.svg"), pictureHeight, group);
    offset_27 = offsetButton(QStringLiteral("27mm"), group);
    offset_22 = offsetButton(QStringLiteral("22mm"), group);
    offset_custom = offsetButton(QString(), group);
    // A picture and the button below it send the same text, so touching either has the same
    // effect, and both V2 pictures mean 22mm. The handler compares with these exact strings and
    // treats anything else as a custom entry, so the texts must be changed in both places
    // together.
    connect(v1, &QPushButton::clicked, this, [this] { handle_offset_button(QStringLiteral("27mm")); });
    connect(v2, &QPushButton::clicked, this, [this] { handle_offset_button(QStringLiteral("22mm")); });
    connect(v21, &QPushButton::clicked, this, [this] { handle_offset_button(QStringLiteral("22mm")); });
    connect(offset_27, &QPushButton::clicked, this, [this] { handle_offset_button(QStringLiteral("27mm")); });
    connect(offset_22, &QPushButton::clicked, this, [this] { handle_offset_button(QStringLiteral("22mm")); });
    connect(offset_custom, &QPushButton::clicked, this, [this] { handle_offset_button(QStringLiteral("custom")); });

    QLabel *v1Label = messageText(QStringLiteral("V1 Magazines"), group);
    QLabel *v2Label = messageText(QStringLiteral("V2+ Magazines"), group);
    QLabel *customLabel = messageText(QStringLiteral("Custom Offset"), group);
    // Has no parent yet; whichever branch below adds it takes it over.
    auto *v2Pictures = new QHBoxLayout();
    v2Pictures->addStretch();
    v2Pictures->addWidget(v2);
    v2Pictures->addSpacing(10);
    v2Pictures->addWidget(v21);
    v2Pictures->addStretch();

    auto *line = messageText(QStringLiteral("Select the offset height for the Rero VID magazine."), card);
    line->setWordWrap(true);
    auto *cardColumn = new QVBoxLayout(card);
    if (portrait) {
        auto *column = new QVBoxLayout(group);
        column->addWidget(v1Label);
        column->addWidget(v1);
        column->addLayout(centred(offset_27));
        column->addSpacing(30);
        column->addWidget(v2Label);
        column->addLayout(v2Pictures);
        column->addLayout(centred(offset_22));
        column->addSpacing(30);
        column->addWidget(customLabel);
        column->addLayout(centred(offset_custom));
        cardColumn->addStretch();
        cardColumn->addWidget(line);
        cardColumn->addSpacing(40);
        cardColumn->addWidget(group);
        cardColumn->addStretch();
    } else {
        auto *column = new QVBoxLayout(group);
        // Landscape uses two rows of three columns, captions with pictures above and the buttons
        // below, each separated by the same 50 pixel gaps so that they line up.
        auto *pictures = new QHBoxLayout();
        auto *c1 = new QVBoxLayout();
        c1->addWidget(v1Label, 1);
        c1->addWidget(v1, 2);
        auto *c2 = new QVBoxLayout();
        c2->addWidget(v2Label, 1);
        c2->addLayout(v2Pictures, 2);
        auto *c3 = new QVBoxLayout();
        // The custom choice has no picture. This stretch fills the place of one and pushes the
        // caption down to its button.
        c3->addStretch(2);
        c3->addWidget(customLabel, 1);
        pictures->addLayout(c1);
        pictures->addSpacing(50);
        pictures->addLayout(c2);
        pictures->addSpacing(50);
        pictures->addLayout(c3);
        column->addLayout(pictures, 3);
        column->addSpacing(20);
        auto *buttons = new QHBoxLayout();
        buttons->addLayout(centred(offset_27));
        buttons->addSpacing(50);
        buttons->addLayout(centred(offset_22));
        buttons->addSpacing(50);
        buttons->addLayout(centred(offset_custom));
        column->addLayout(buttons, 1);
        cardColumn->addSpacing(20);
        cardColumn->addWidget(line);
        cardColumn->addSpacing(10);
        cardColumn->addWidget(group);
    }
    return card;
}

QWidget *MessageRapidChangeAtcWizard::build_done_card()
{
    auto *card = new WizardDoneCard(cards);
    card->body()->addWidget(messageText(
        QStringLiteral("RapidChange ATC set up complete.\nParameters saved.\nClick CLOSE to exit the wizard."), card));
    return card;
}

// The clip and readout are local variables because this page serves one step and show_card never
// changes them. As children of the card they are deleted with it.
QWidget *MessageRapidChangeAtcWizard::build_sensor_card(bool portrait)
{
    auto *card = new QWidget(cards);
    auto *clip = new LoopingVideoWidget(resource_path(QStringLiteral("res/EasyAtcFindCollet.mp4")), card);
    clip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *clipRow = new QHBoxLayout();
    clipRow->addStretch();
    clipRow->addWidget(clip, 0, Qt::AlignVCenter);
    clipRow->addStretch();
    auto *group = new QGroupBox(QStringLiteral("Current Position"), card);
    (new QVBoxLayout(group))->addWidget(new StatusMini(group, controller, false, false, true, false, 250));
    auto *readoutRow = new QHBoxLayout();
    readoutRow->addStretch(1);
    readoutRow->addWidget(group, 5);
    readoutRow->addStretch(1);
    if (portrait) {
        auto *column = new QVBoxLayout(card);
        column->addStretch();
        column->addLayout(clipRow);
        column->addSpacing(50);
        column->addLayout(readoutRow);
        column->addStretch();
    } else {
        auto *row = new QHBoxLayout(card);
        row->addStretch(1);
        row->addLayout(clipRow, 3);
        row->addStretch(1);
        row->addLayout(readoutRow, 3);
        row->addStretch(1);
    }
    return card;
}

// An empty picture name keeps the icon that is already on the button.
void MessageRapidChangeAtcWizard::set_continue(const QString &text, const QString &picture)
{
    continue_button->setText(text);
    if (!picture.isEmpty())
        continue_button->setIcon(QIcon(resource_path(picture)));
}

// Fills all three values even though a card shows either X and Y or Z alone, so a change of units
// can call it whatever the current card is. A pocket or height that is not stored reads as zero.
void MessageRapidChangeAtcWizard::refresh_saved_values()
{
    const AtcRecord stored(target_atc, record());
    const std::optional<AtcPocket> pocket = stored.pocket(current_pocket);
    saved_x->setText(controller->unit_format(pocket ? (*pocket)[0] : 0.0));
    saved_y->setText(controller->unit_format(pocket ? (*pocket)[1] : 0.0));
    saved_z->setText(controller->unit_format(stored.number(P::reference_height).value_or(0.0)));
}

void MessageRapidChangeAtcWizard::show_card(RapidChangeSetupWizardCards card)
{
    // Set before anything else because update_action_buttons, called at the end, depends on it.
    current_card = card;
    message->setText(messages.value(card));
    // Refreshes the readout by hand so that it shows the present position as soon as the card
    // appears.
    position_readout->update_mach_pos(controller->state->mach_pos);
    const auto showRows = [](const QList<QWidget *> &row, bool shown) {
        for (QWidget *w : row)
            w->setVisible(shown);
    };
    switch (card) {
    case Card::INTRO:
        cards->setCurrentIndex(0);
        intro_video->set_video_file(resource_path(QStringLiteral("res/EasyAtcIntro.mp4")));
        break;
    case Card::PREP:
        cards->setCurrentIndex(0);
        intro_video->set_video_file(resource_path(QStringLiteral("res/EasyAtcLocator.mp4")));
        break;
    // Shown once for every pocket, so each line that depends on current_pocket is set again here.
    case Card::LOCATE_POCKET:
        cards->setCurrentIndex(1);
        position_video->set_video_file(resource_path(QStringLiteral("res/EasyAtcPocket.mp4")));
        skip_button->setText(QStringLiteral("SKIP THIS POCKET"));
        skip_button->show();
        saved_group->setTitle(QStringLiteral("Pocket %1").arg(current_pocket));
        saved_group->show();
        showRows(saved_x_row, true);
        showRows(saved_y_row, true);
        showRows(saved_z_row, false);
        refresh_saved_values();
        go_button->setText(QStringLiteral("GO"));
        set_continue(QStringLiteral("SAVE POSITION AND CONTINUE"), QStringLiteral("res/beenhere.svg"));
        // Replaces the empty text that was taken from the messages map above.
        message->setText(QStringLiteral("Jog the machine to pocket %1.\nFind the center of the pocket by aligning "
                                        "the pocket\nlocating disc flush with the top of the pocket.")
                             .arg(current_pocket));
        break;
    // advance_pocket shows this card after the move to the first pocket has been started or
    // parked, so CONTINUE is normally disabled at first and comes back when the action ends.
    case Card::REMOVE_LOCATOR:
        cards->setCurrentIndex(0);
        intro_video->set_video_file(resource_path(QStringLiteral("res/EasyAtcRemove.mp4")));
        set_continue(QStringLiteral("CONTINUE"), QStringLiteral("res/chevron_forward.svg"));
        skip_button->hide();
        break;
    case Card::SET_REFERENCE:
        cards->setCurrentIndex(1);
        position_video->set_video_file(resource_path(QStringLiteral("res/EasyAtcFlush.mp4")));
        skip_button->setText(QStringLiteral("SKIP"));
        skip_button->show();
        saved_group->setTitle(QStringLiteral("Reference Height"));
        saved_group->show();
        // The reference is a height alone, so the X and Y rows give way to the Z row.
        showRows(saved_x_row, false);
        showRows(saved_y_row, false);
        showRows(saved_z_row, true);
        refresh_saved_values();
        go_button->setText(QStringLiteral("GO"));
        set_continue(QStringLiteral("SAVE POSITION AND CONTINUE"), QStringLiteral("res/beenhere.svg"));
        break;
    case Card::FIND_SENSOR:
        cards->setCurrentIndex(4);
        skip_button->hide();
        continue_button->setText(QStringLiteral("FIND SENSOR HEIGHT"));
        break;
    case Card::FIND_ENGAGE:
        cards->setCurrentIndex(2);
        for (ResizablePushButton *b : {offset_27, offset_22, offset_custom})
            b->scale();
        continue_button->setText(QStringLiteral("TEST ENGAGE HEIGHT"));
        // The operator picks the offset before every engage test.
        continue_button->setEnabled(false);
        // This style is also a marker. update_action_buttons finds it through the object name and
        // keeps the button off until handle_offset_button turns it green. The preselected offset
        // therefore does not count as a choice, and coming back here after a failed test asks for
        // one again.
        set_widget_style(continue_button, QStringLiteral("KeyboardButtonDisabled"));
        break;
    // Nothing is left to cancel, so CLOSE is the one way out, and handle_continue sends it through
    // abort as well.
    case Card::DONE:
        cards->setCurrentIndex(3);
        cancel_button->hide();
        continue_button->setText(QStringLiteral("CLOSE"));
        break;
    }
    // Decided in one place for all cards, so a card without jogging needs no hide calls of its
    // own.
    jog_group->setVisible(card == Card::LOCATE_POCKET || card == Card::SET_REFERENCE);
    position_group->setVisible(card == Card::LOCATE_POCKET || card == Card::SET_REFERENCE);
    update_action_buttons();
}

// Any answer other than Yes, including closing the box, counts as no. The machine may change state
// while the question is open, which is why start_action checks it afterwards.
bool MessageRapidChangeAtcWizard::confirm_move(const QString &text)
{
    return ConfirmationBox(this, QStringLiteral("Confirm Move"), text).getAnswer() == QMessageBox::Yes;
}

void MessageRapidChangeAtcWizard::handle_continue()
{
    if (action_running())
        return; // two procedures must never drive the machine at once
    switch (current_card) {
    case Card::INTRO:
        show_card(Card::PREP);
        break;
    case Card::PREP:
        // Restarts the count so that LOCATE_POCKET begins with the first pocket.
        current_pocket = 1;
        show_card(Card::LOCATE_POCKET);
        break;
    case Card::LOCATE_POCKET: {
        // Pocket numbers start at 1 and the array at 0, so pocket 3 is stored at index 2. This
        // check keeps that index inside the array.
        if (!isAtcChanger(target_atc) || !isAtcSlot(current_pocket))
            break;
        // The other pockets stay as stored; a record without four pairs starts from zeros.
        const std::optional<AtcPockets> stored = atcPocketList(record().value(atcParameterName(P::coordinates)));
        AtcPockets pockets = stored.value_or(AtcPockets{});
        pockets[current_pocket - 1] = {roundTo3(controller->state->mach_pos[0]), roundTo3(controller->state->mach_pos[1])};
        // The setting holds the whole table as a list of X and Y pairs, so all pockets are written
        // back although one has changed.
        QVariantList list;
        for (const AtcPocket &p : pockets)
            list << QVariant(QVariantList{p[0], p[1]});
        storeAtcParameter(*controller->settings, target_atc, P::coordinates, list);
        MessageBox(this, QStringLiteral("Location Saved"), QStringLiteral("Pocket %1 location saved.").arg(current_pocket));
        // Comes after the store: the next card, or the move to the first pocket, reads the
        // coordinates back from the settings.
        advance_pocket();
        break;
    }
    case Card::REMOVE_LOCATOR:
        show_card(Card::SET_REFERENCE);
        break;
    case Card::SET_REFERENCE:
        if (isAtcChanger(target_atc))
            storeAtcParameter(*controller->settings, target_atc, P::reference_height, controller->state->mach_pos[2]);
        MessageBox(this, QStringLiteral("Location Saved"), QStringLiteral("Reference height saved."));
        show_card(Card::FIND_SENSOR);
        break;
    case Card::FIND_SENSOR:
        // Answering No leaves the card as it is. After a Yes the card still does not change here;
        // handle_atc_action_success moves on once the machine has finished.
        if (confirm_move(kMoveQuestion))
            start_action(WizardAction::SENSOR_CHECK);
        break;
    case Card::FIND_ENGAGE:
        if (confirm_move(kMoveQuestion))
            start_action(WizardAction::UNLOAD_TEST);
        break;
    case Card::DONE:
        abort();
        break;
    }
}

// Reached both after saving and after skipping a pocket. Past the last one the machine is sent to
// the first pocket, so skipping all of them still ends in that move.
void MessageRapidChangeAtcWizard::advance_pocket()
{
    if (current_pocket < kAtcSlots) {
        ++current_pocket;
        show_card(Card::LOCATE_POCKET);
        return;
    }
    // Declining leaves the last pocket's card up, and the operator can press again.
    if (!confirm_move(QStringLiteral("Machine will move automatically to first pocket. Stand clear.\nContinue?")))
        return;
    // run_action hands current_pocket to the controller, so it must be 1 before the action starts,
    // and must stay 1 while the action is parked. If the start is refused the old number is put
    // back, because the card on screen still belongs to the last pocket.
    const int last = current_pocket;
    current_pocket = 1;
    if (!start_action(WizardAction::JOG_POCKET_POSITION)) {
        current_pocket = last;
        return;
    }
    show_card(Card::REMOVE_LOCATOR);
}

// Stores nothing: the skipped pocket or height keeps the value it had. On cards other than these
// two a call has no effect.
void MessageRapidChangeAtcWizard::handle_skip()
{
    if (action_running())
        return;
    if (current_card == Card::LOCATE_POCKET)
        advance_pocket();
    else if (current_card == Card::SET_REFERENCE)
        show_card(Card::FIND_SENSOR);
}

// Goes to the stored position, not to one just jogged to: run_action reads the pocket table from
// the settings. The running check comes first so that no question is asked for a move that cannot
// start.
void MessageRapidChangeAtcWizard::handle_position_button()
{
    if (action_running() || !confirm_move(kMoveQuestion))
        return;
    if (current_card == Card::LOCATE_POCKET)
        start_action(WizardAction::JOG_POCKET_POSITION);
    else if (current_card == Card::SET_REFERENCE)
        start_action(WizardAction::JOG_REFERENCE_HEIGHT);
}

// Restyles all three buttons each time, so at most one is marked. Passing nullptr clears the
// marking.
void MessageRapidChangeAtcWizard::select_offset(ResizablePushButton *selected)
{
    for (ResizablePushButton *b : {offset_27, offset_22, offset_custom})
        set_widget_style(b, b == selected ? QStringLiteral("JogButtonSelected") : QStringLiteral("JogButton"));
}

void MessageRapidChangeAtcWizard::handle_offset_button(const QString &value)
{
    bool chosen = true;
    if (value == QLatin1String("27mm")) {
        offset_height = 27;
        select_offset(offset_27);
    } else if (value == QLatin1String("22mm")) {
        offset_height = 22;
        select_offset(offset_22);
    } else {
        // Braces in one pair, number and acceptance, returned by the entry box. A cancelled entry
        // leaves chosen false, so the earlier offset, its marking and the state of the test button
        // all remain.
        const auto [number, accepted] =
            NumericEntry::getNumber(this, QStringLiteral("Set Offset"), QStringLiteral("Enter new offset:"));
        // The engage test plunges the reverse-turning spindle this far below the sensor
        // height: never below what Z can travel.
        const double deepest = deepest_offset();
        // The sign is dropped, so -24 and 24 both mean 24 mm below the sensor height.
        chosen = accepted && NumberField{0, deepest}.accepts(std::abs(number));
        if (accepted && !chosen)
            MessageBox(this, QStringLiteral("Error"),
                       QStringLiteral("Offset must be at most %1 mm.").arg(QString::number(deepest, 'f', 1)));
        if (chosen) {
            select_offset(offset_custom);
            offset_height = custom_offset = std::abs(number);
            offset_custom->setText(offsetText(custom_offset));
        }
    }
    for (ResizablePushButton *b : {offset_27, offset_22, offset_custom})
        b->scale();
    if (chosen) {
        // The style has to change first. update_action_buttons looks for the disabled style, and
        // in the opposite order it would leave the button off.
        set_widget_style(continue_button, QStringLiteral("KeyboardButtonGreen"));
        update_action_buttons();
    }
}

// Gives the largest custom offset Z has room for. With an unload height of -52 and Z travel from
// -120 to 0, the sensor height is -50 and the result is 70.
double MessageRapidChangeAtcWizard::deepest_offset() const
{
    // The sensor height the last search found, else the pocket top it searched from.
    const AtcRecord stored(target_atc, record());
    std::optional<double> sensor = stored.number(RapidChangeAtcParameters::unload_height);
    if (sensor)
        *sensor += 2;
    else
        sensor = stored.number(RapidChangeAtcParameters::reference_height);
    const QList<double> low = controller->settings->getDoubleList(MachSettings::axis_min_travel);
    const QList<double> high = controller->settings->getDoubleList(MachSettings::axis_max_travel);
    // Takes the smaller of the two limits, so it does not matter which setting holds the lower
    // end. A list without a third entry gives 0 for Z.
    const double lowestZ = std::min(low.value(2), high.value(2));
    // Without a usable height there is no distance to measure, and 0 leaves no room for a custom
    // plunge. The finite check also catches a NaN, which the clamp below would not handle.
    if (!sensor || !std::isfinite(*sensor - lowestZ))
        return 0;
    // A sensor height below the travel limit would give a negative depth, which becomes 0.
    return std::clamp(*sensor - lowestZ, 0.0, NumberFields::kLargest);
}

// True from the moment an action is parked or its controller is created until end_action clears
// the pointer or the parked action is dropped.
bool MessageRapidChangeAtcWizard::action_running() const
{
    return !atc_controller.isNull() || m_waiting.has_value();
}

// GO, NEXT and SKIP wait while an action drives the machine; CANCEL never does. The
// engage test's button also waits for an offset choice.
void MessageRapidChangeAtcWizard::update_action_buttons()
{
    // Changes whether the buttons are enabled and not how they are styled, because the continue
    // button's style carries the offset marker read below.
    const bool idle = !action_running();
    go_button->setEnabled(idle);
    skip_button->setEnabled(idle);
    const bool awaitingOffset = current_card == Card::FIND_ENGAGE &&
                                continue_button->objectName() == QLatin1String("KeyboardButtonDisabled");
    continue_button->setEnabled(idle && !awaitingOffset);
}

// Returns true both when the action has started and when it is parked for later, and false when it
// was refused and the operator has been told. advance_pocket needs that difference to decide
// whether to move on.
bool MessageRapidChangeAtcWizard::start_action(WizardAction action)
{
    // The page may have stayed open while a job started or the machine left IDLE (also
    // while the move was being confirmed): an action takes the machine only when it is
    // free, or still in the system mode the page's last action is leaving.
    const HardwareState *st = controller->state;
    const bool free = st->mach_state == MachState::IDLE || st->mach_state == MachState::SYSTEM_CTRL;
    if (!free || st->stream_running()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Machine is busy, cannot move the machine now."));
        return false;
    }
    // Example: the sensor search succeeds and the operator confirms the engage test before the
    // board has reported IDLE. The state is still SYSTEM_CTRL and m_leftMode is set, so the test
    // waits here and handle_mach_state starts it. Without m_leftMode the call goes straight on and
    // the gate decides.
    if (st->mach_state == MachState::SYSTEM_CTRL && m_leftMode && !controller->gate->held()) {
        m_waiting = action;
        update_action_buttons();
        return true;
    }
    return run_action(action);
}

bool MessageRapidChangeAtcWizard::run_action(WizardAction action)
{
    // Refused here, the page stays open: the operator may try again once the machine is free.
    const GateVerdict v = controller->gate->verdict(CommandClass::SystemMode);
    if (!v.allowed) {
        MessageBox(this, QStringLiteral("Error"), v.why);
        // Needed when the call comes from handle_mach_state: the buttons were turned off while the
        // action was parked, and a refusal has to turn them on again.
        update_action_buttons();
        return false;
    }
    // A new action is about to use system mode, so the note that the last one left it no longer
    // holds.
    m_leftMode = false;
    auto *run = new RapidChangeAtcSetupWizardController(this, controller, target_atc, current_pocket, m_clock);
    // From here on action_running is true, and end_action can find the controller however early it
    // finishes.
    atc_controller = run;
    // Read at the time of the run, so pockets saved since the last action are included.
    run->set_pocket_coordinates(record().value(atcParameterName(P::coordinates)).toList());
    connect(run, &RapidChangeAtcSetupWizardController::action_success, this,
            &MessageRapidChangeAtcWizard::handle_atc_action_success);
    connect(run, &RapidChangeAtcSetupWizardController::action_fail, this,
            &MessageRapidChangeAtcWizard::handle_atc_action_fail);
    // The offset matters to the engage test alone; other actions leave the state machine's own
    // value.
    if (action == WizardAction::UNLOAD_TEST)
        run->state_machine->offset_height = offset_height;
    update_action_buttons();
    // Comes after the pointer, the connections and the offset are in place, so that a result
    // reported during the call is not lost.
    run->start(action);
    return true;
}

void MessageRapidChangeAtcWizard::handle_mach_state(MachState state)
{
    // The board is still in system mode, so a parked action goes on waiting.
    if (state == MachState::SYSTEM_CTRL)
        return;
    // Any other state shows that the mode has been left, so later actions need not wait for it.
    m_leftMode = false;
    if (!m_waiting || m_closed)
        return;
    // Copied and cleared before the call: if run_action refuses, its button update must find
    // nothing pending, or GO, NEXT and SKIP would stay off.
    const WizardAction action = *m_waiting;
    m_waiting.reset();
    if (state == MachState::IDLE)
        run_action(action);
    else
        update_action_buttons(); // a fault or a lost link: the operator asks again
}

// Works without a controller too, in which case it just refreshes the buttons.
void MessageRapidChangeAtcWizard::end_action()
{
    if (atc_controller) {
        atc_controller->cleanup();
        // This runs inside a signal sent by that same controller, so deleting it at once would
        // destroy the sender in the middle of its call. The pointer is cleared right away so that
        // the page already counts as free.
        atc_controller->deleteLater();
        atc_controller = nullptr;
    }
    update_action_buttons();
}

void MessageRapidChangeAtcWizard::handle_atc_action_success()
{
    // The action has left its mode: the board reports IDLE at its next report.
    m_leftMode = true;
    // Done before the m_closed check, so the controller is cleaned up even when the page is
    // closing.
    end_action();
    if (m_closed)
        return;
    // The jog actions match neither case: their card stays and their success shows only in the
    // buttons coming back.
    if (current_card == Card::FIND_SENSOR) {
        show_card(Card::FIND_ENGAGE);
        // Passing this as the context drops the delayed signal if the page is deleted within the
        // 100 ms.
        QTimer::singleShot(100, this, [this] { emit controller->hwEvents->settings_new_atc_parameters(); });
    } else if (current_card == Card::FIND_ENGAGE) {
        // The card changes first, so the finished page is already behind the message.
        show_card(Card::DONE);
        MessageBox(this, QStringLiteral("Success"), QStringLiteral("Collet unloaded successfully."));
    }
}

void MessageRapidChangeAtcWizard::handle_atc_action_fail(const QString &text)
{
    end_action();
    // CANCEL's own abort ends the action while the page closes: nothing more to say.
    if (m_closed)
        return;
    // A failed engage test can be repeated: Yes shows the same card again, where a new offset must
    // be chosen. Here the question replaces the text that came with the failure; on other cards
    // that text is shown and the wizard closes.
    if (current_card == Card::FIND_ENGAGE) {
        const auto answer =
            ConfirmationBox(this, QStringLiteral("Failed"), QStringLiteral("Collet unload failed\nAdjust engage height?"))
                .getAnswer();
        if (answer == QMessageBox::Yes)
            show_card(Card::FIND_ENGAGE);
        else
            abort();
        return;
    }
    MessageBox(this, QStringLiteral("Error"), text);
    abort();
}

// The unit name is not needed, since the formatting is left to the controller.
void MessageRapidChangeAtcWizard::handle_current_units(const QString &)
{
    refresh_saved_values();
}

void MessageRapidChangeAtcWizard::abort()
{
    if (m_closed)
        return;
    // Set before the signals go out, because raising abort can make a running action fail and
    // bring control back into this object. With the flag set, handle_atc_action_fail ends the
    // action without a message and a second abort returns at once.
    m_closed = true;
    m_waiting.reset();
    emit controller->hwEvents->abort();
    emit controller->hwEvents->settings_new_atc_parameters();
    // Sent last, after the abort and the news of changed settings, so the page has no work left
    // when the host is told to close it.
    emit dismiss();
}
