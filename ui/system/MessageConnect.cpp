/*
 * Shows a search for the controller and turns the outcome into log text and button states. A press
 * on the detect button, or a one-shot timer when autoDetect is set, clears the log, disables both
 * buttons and starts the search in the port object. The port answers through three signals, for
 * the port list, for pieces of text and for the result, and the slots here write to the log and
 * set the buttons. Leaving without a board goes through a confirmation, after which the offline
 * state and then dismiss are emitted.
 */
#include "ui/system/MessageConnect.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/events/MachState.h"
#include "core/link/CommPort.h"
#include "core/link/Firmware.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/SystemIcon.h"
#include "ui/system/TestTrace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kPortraitIcon = 120;
constexpr int kLandscapeIcon = 140;
constexpr int kPortraitClip = 600;
// Above the finger floor, low enough for the 600 px clip, the log and both buttons to fit.
constexpr int kPortraitButtonHeight = 74;
constexpr int kButtonFont = 32;
constexpr int kPortraitTitlePx = 40;
constexpr int kLandscapeTitlePx = 30;
// Style names for set_widget_style. The disabled one goes with a button that is switched off, the
// coloured ones with a button that can be pressed.
const QString kGreen = QStringLiteral("MessageConnectGreen");
const QString kRed = QStringLiteral("MessageConnectRed");
const QString kDisabled = QStringLiteral("MessageConnectDisabled");
} // namespace

MessageConnect::MessageConnect(QWidget *parent, ControllerModel *controller_, bool autoDetect)
    : QWidget(parent)
    , controller(controller_)
    , comm(controller_->comm)
{
    // Read once: the sizes and the arrangement picked from it stay as they are for the life of the
    // page.
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;

    QLabel *icon = systemIcon(QStringLiteral("res/usb_error.svg"), portrait ? kPortraitIcon : kLandscapeIcon, this);
    auto *title = new QLabel(QStringLiteral("Controller Not Connected"), this);
    title->setObjectName(QStringLiteral("Homing"));
    title->setAlignment(Qt::AlignCenter);
    // Its style name sets no size: the page's title is as large as the firmware page's.
    QFont titleFont;
    titleFont.setPixelSize(portrait ? kPortraitTitlePx : kLandscapeTitlePx);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setWordWrap(true);

    log = new QPlainTextEdit(this);
    log->setReadOnly(true);
    log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    log->setObjectName(QStringLiteral("Firmware"));

    auto *detect = new ResizablePushButton(QStringLiteral("Detect Controller"), this);
    auto *bypass = new ResizablePushButton(QStringLiteral("Bypass Controller"), this);
    for (ResizablePushButton *button : {detect, bypass}) {
        button->setMaxFontSize(kButtonFont);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (portrait)
            button->setFixedHeight(kPortraitButtonHeight);
    }
    // The members are plain QPushButton pointers, so whatever needs the ResizablePushButton type,
    // such as the font limit, has to be done through the locals above.
    detect_button = detect;
    dismiss_button = bypass;
    set_widget_style(detect_button, kGreen);
    // Working offline is offered at once only to a page nobody asked to search.
    setButton(dismiss_button, !autoDetect, autoDetect ? kDisabled : kRed);

    video = new LoopingVideoWidget(resource_path(QStringLiteral("res/USB-Plug.mp4")), this);

    // Both builders place the log, the two buttons and the video through the members, so they can
    // run only once these exist. Icon and title are handed over because no member holds them.
    if (portrait)
        buildPortrait(icon, title);
    else
        buildLandscape(icon, title);

    connect(comm, &CommPort::new_comm_list, this, &MessageConnect::new_comm_list);
    connect(comm, &CommPort::comm_open_result, this, &MessageConnect::comm_open_event);
    connect(comm, &CommPort::connect_state, this, &MessageConnect::connect_state_event);
    connect(detect_button, &QPushButton::clicked, this, &MessageConnect::detect_controller);
    connect(dismiss_button, &QPushButton::clicked, this, &MessageConnect::handle_dismiss);

    traceText("CONNECT", "title", title->text());
    // The timer fires from the event loop, about 100 ms later, so the constructor has returned and
    // the page has a chance to appear before the search blocks the thread.
    if (autoDetect)
        QTimer::singleShot(kAutoDetectMs, this, &MessageConnect::detect_controller);
}

void MessageConnect::buildPortrait(QWidget *icon, QWidget *title)
{
    // Every spacer is also an item that the layout's spacing is added to, so the gaps stay
    // small enough for the clip, the log and both buttons to fit the panel's height.
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addSpacing(20);
    auto *head = new QHBoxLayout();
    head->addStretch();
    head->addWidget(icon);
    head->addSpacing(50);
    head->addWidget(title);
    head->addStretch();
    layout->addLayout(head);
    layout->addSpacing(10);
    auto *clipRow = new QHBoxLayout();
    clipRow->addStretch();
    video->setFixedSize(kPortraitClip, kPortraitClip);
    clipRow->addWidget(video);
    clipRow->addStretch();
    layout->addLayout(clipRow);
    layout->addSpacing(20);
    // The clip and the two buttons have fixed heights in this orientation, so the expanding log
    // takes the height that is left.
    layout->addWidget(log);
    layout->addWidget(detect_button);
    layout->addWidget(dismiss_button);
    layout->addSpacing(20);
}

// The stretch factors 1, 2, 1, 4, 1 share the width in ninths: two for the picture column, four
// for the log and buttons, one for each gap, as far as minimum sizes allow. Inside the right
// column 8, 1, 1 give the log about eight tenths of the height left after the spacers.
void MessageConnect::buildLandscape(QWidget *icon, QWidget *title)
{
    auto *layout = new QHBoxLayout(this);
    auto *left = new QVBoxLayout();
    left->addStretch();
    left->addWidget(icon, 0, Qt::AlignHCenter);
    left->addSpacing(20);
    left->addWidget(title);
    left->addStretch();
    left->addWidget(video);
    left->addStretch();
    auto *right = new QVBoxLayout();
    right->addSpacing(20);
    right->addWidget(log, 8);
    right->addSpacing(20);
    right->addWidget(detect_button, 1);
    right->addWidget(dismiss_button, 1);
    right->addSpacing(20);
    layout->addStretch(1);
    layout->addLayout(left, 2);
    layout->addStretch(1);
    layout->addLayout(right, 4);
    layout->addStretch(1);
}

// Changes the enabled flag and the style together, so a button never keeps the look of its former
// state.
void MessageConnect::setButton(QPushButton *button, bool enabled, const QString &style)
{
    button->setEnabled(enabled);
    set_widget_style(button, style);
}

void MessageConnect::appendLine(const QString &line)
{
    insertText(line + QLatin1Char('\n'));
}

// The search blocks the GUI thread and reaches the page by direct calls, so every change
// is painted at once rather than when the search returns.
void MessageConnect::insertText(const QString &text)
{
    // A separate cursor on the document leaves the operator's own cursor and selection alone, and
    // it can write although the widget is read-only for the user.
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    logChanged();
}

void MessageConnect::logChanged()
{
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    // repaint() draws immediately; update() would only queue a paint event, which waits until the
    // search gives the thread back.
    log->repaint();
    traceText("CONNECT", "log", log->toPlainText());
}

// The texts and buttons are set before the last call because that call does not return until the
// search is over, and the slots below run inside it. Both buttons go off first, and the slots
// decide which of them comes back.
void MessageConnect::detect_controller()
{
    log->clear();
    appendLine(QStringLiteral("Detecting COM ports:"));
    detect_button->setText(QStringLiteral("Detecting Controller"));
    setButton(detect_button, false, kDisabled);
    setButton(dismiss_button, false, kDisabled);
    log->repaint();
    comm->detectController();
}

// An empty list ends the search here, and this is the one place where a search gives the bypass
// button back. With ports listed, both buttons stay off until a result arrives.
void MessageConnect::new_comm_list(const QStringList &comm_list)
{
    if (comm_list.isEmpty()) {
        appendLine(QStringLiteral("No COM ports detected."));
        detect_button->setText(QStringLiteral("Detect Controller"));
        setButton(detect_button, true, kGreen);
        setButton(dismiss_button, true, kRed);
        return;
    }
    for (const QString &port : comm_list)
        appendLine(port);
    appendLine(QStringLiteral("Query COM ports:"));
    appendLine(QString());
}

// No line end is added: the sender decides where a line stops, so a port's name and its outcome
// can arrive in pieces and still share a line.
void MessageConnect::comm_open_event(const QString &text)
{
    insertText(text);
}

void MessageConnect::connect_state_event(CommResult result)
{
    switch (result) {
    case CommResult::SUCCESS: {
        detect_button->setText(QStringLiteral("Connected"));
        setButton(detect_button, false, kDisabled);
        setButton(dismiss_button, false, kDisabled);
        const Firmware::Version v = Firmware::getFirmwareVersion();
        insertText(QStringLiteral("Firmware Version %1.%2.%3\n").arg(v[0]).arg(v[1]).arg(v[2]));
        break;
    }
    case CommResult::BOOTLOADER:
    case CommResult::BOOTLOADER_STARTED:
        detect_button->setText(QStringLiteral("Firmware Update Starting..."));
        setButton(detect_button, false, kDisabled);
        setButton(dismiss_button, false, kDisabled);
        break;
    case CommResult::ERROR:
        detect_button->setText(QStringLiteral("Detect Controller"));
        log->clear();
        appendLine(QStringLiteral("Communication with controller lost."));
        break;
    // These results allow another search but leave the bypass button as it was, which is disabled
    // after detect_controller.
    case CommResult::FAIL:
    case CommResult::QMX2_PROGRAMMER:
    case CommResult::JDQ4_ADAPTER:
        detect_button->setText(QStringLiteral("Detect Controller"));
        setButton(detect_button, true, kGreen);
        break;
    }
    // Read back from the button after the switch, so the trace shows the final state: a FAIL gives
    // "Detect Controller (enabled)".
    traceText("CONNECT", "detect", detect_button->text() + (detect_button->isEnabled() ? QStringLiteral(" (enabled)")
                                                                                       : QStringLiteral(" (disabled)")));
}

void MessageConnect::handle_dismiss()
{
    ConfirmationBox box(this, QStringLiteral("Work Offline"),
                        QStringLiteral("Controller hardware is not connected.\nAre you sure you want to continue?"));
    if (box.getAnswer() != QMessageBox::Yes)
        return;
    // The offline state goes out before dismiss, so directly connected listeners already know of
    // it when the owner reacts to the page's end. Any answer other than Yes has returned above
    // with nothing changed.
    emit controller->hwEvents->mach_state(MachState::OFFLINE);
    emit dismiss();
}
