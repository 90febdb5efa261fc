/*
 * Show, update, dismiss and error-text requests become closures that submit runs one after
 * another, so no operation starts while another is changing the page. At most one page is on view,
 * and showNow decides from the ranks and the machine's state whether a request waits, is dropped,
 * replaces that page or just updates it. Requests held back sit in m_waiting until the rest timer
 * finds they may open. Pages are built by PageFactory and reached by method name, and closing one
 * may start a follow-up, such as the offer to home once motor errors are cleared.
 */
#include "ui/shell/MessageView.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/MachState.h"
#include "core/link/CommPort.h"
#include "core/state/HardwareState.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/MessageBox.h"
#include "ui/shell/BoardSearch.h"
#include "core/MessageArgs.h"
#include "ui/shell/PageFactory.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace {

bool isText(const QVariant &v) { return v.typeId() == QMetaType::QString; }

// Enums, doubles and booleans do not count as integers here, so a wizard card passed as an enum is
// not mistaken for a step number in applyUpdate.
bool isInteger(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// An exact match of the stored type, not a test for convertibility: applyUpdate picks a page
// method by type, and a value that merely converts would take the wrong branch.
template <typename T>
bool isA(const QVariant &v)
{
    return v.typeId() == qMetaTypeId<T>();
}

// [graph index, status text, colour name], as an AxisStatus or a three-element list.
std::optional<AxisStatus> axisStatusArgument(const QVariant &v)
{
    if (isA<AxisStatus>(v))
        return v.value<AxisStatus>();
    if (v.typeId() == QMetaType::QVariantList) {
        const QVariantList list = v.toList();
        // A list such as [2, "text", "red"] becomes AxisStatus{2, "text", "red"}; a list of
        // another length, or with a double as its index, yields nothing.
        if (list.size() == 3 && isInteger(list[0]) && isText(list[1]) && isText(list[2]))
            return AxisStatus{list[0].toInt(), list[1].toString(), list[2].toString()};
    }
    return std::nullopt;
}

} // namespace

MessageView::MessageView(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), m_controller(controller), m_dialogs(kitDialogs()), m_delayed(qtDelayedCall())
{
    registerMessageArgTypes();
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_restCheck.setInterval(200);
    // Goes through submit so that a tick arriving while a follow-up's dialog is open queues behind
    // the running operation instead of opening a page in the middle of it. The timer is started
    // only when showNow puts a page in m_waiting.
    connect(&m_restCheck, &QTimer::timeout, this, [this] { submit([this] { releaseWaiting(); }); });
}

MessageView::Dialogs MessageView::kitDialogs()
{
    Dialogs dialogs;
    dialogs.inform = [](QWidget *parent, const QString &title, const QString &text) {
        MessageBox(parent, title, text);
    };
    // Only Yes agrees; whatever else the box returns counts as a refusal.
    dialogs.ask = [](QWidget *parent, const QString &title, const QString &text) {
        ConfirmationBox box(parent, title, text);
        return box.getAnswer() == QMessageBox::Yes;
    };
    return dialogs;
}

// A smaller number is more urgent. A request ranked behind the page on view is dropped, an equal
// or more urgent one replaces it: CONNECT (1) closes a HOMING page (5), PROBING (5) also does, but
// HOMING is dropped under CONNECT.
int MessageView::message_priority(MessageTypes type)
{
    switch (type) {
    case MessageTypes::FIRMWARE: return 0;
    case MessageTypes::CONNECT: return 1;
    case MessageTypes::DISCONNECT:
    case MessageTypes::UPDATE: return 2;
    case MessageTypes::MOTOR_ERROR: return 3;
    case MessageTypes::ERROR: return 4;
    case MessageTypes::HOMING:
    case MessageTypes::PROBING:
    case MessageTypes::RAPIDCHANGE_ATC_WIZARD: return 5;
    case MessageTypes::MANUAL_TOOL_CHANGE:
    case MessageTypes::EASY_ATC_TOOL_CHANGE:
    case MessageTypes::TOOL_SET_WIZARD:
    case MessageTypes::SPINDLE_WARMUP:
    case MessageTypes::RECOVER_STATE: return 6;
    case MessageTypes::WELCOME_WIZARD: return 7;
    }
    return 7;
}

bool MessageView::unasked(MessageTypes type)
{
    // A motor error is no message but a fault of the machine: its page still ends a
    // procedure's run (the stop bar keeps the stops on view beneath it).
    return type == MessageTypes::ERROR || type == MessageTypes::WELCOME_WIZARD;
}

bool MessageView::procedurePage(MessageTypes type)
{
    // Tied to the numbers in message_priority: moving a procedure to another rank, or another page
    // to 5 or 6, changes which pages make the unasked ones wait.
    const int rank = message_priority(type);
    return rank == 5 || rank == 6;
}

bool MessageView::machineAtRest() const
{
    // With no controller or gate there is no machine to wait for, so pages may open.
    if (!m_controller || !m_controller->gate)
        return true;
    const MachineGate *gate = m_controller->gate;
    // A hold outweighs the state: an IDLE machine held by something is not at rest.
    if (gate->held())
        return false;
    switch (gate->machState()) {
    case MachState::IDLE:
    case MachState::NONE:
    case MachState::OFFLINE:
    case MachState::TIMEOUT:
    case MachState::ESTOP:
    case MachState::MOTOR_ERROR:
    case MachState::SPINDLE_ERROR:
        return true;
    // A state not listed above counts as moving, so a newly added one keeps pages waiting until it
    // is put in the list.
    default:
        return false;
    }
}

bool MessageView::mustWait(MessageTypes type) const
{
    // Only the unasked types can wait; the others are shown or dropped at once. A type already on
    // view does not wait either, because its request is merely an update.
    if (!unasked(type) || current_message == type)
        return false;
    if (current_message && procedurePage(*current_message))
        return true;
    // The homing the operator agreed to starts shortly and must show its page.
    if (m_homingAgreed)
        return true;
    // The error log is not lost under a more urgent page (a drive fault's): it follows it.
    if (type == MessageTypes::ERROR && current_message && message_priority(*current_message) < message_priority(type))
        return true;
    return !machineAtRest();
}

void MessageView::releaseWaiting()
{
    if (m_waiting.isEmpty()) {
        m_restCheck.stop();
        return;
    }
    // A copy of the keys, so the loop below can take entries out of m_waiting while it walks the
    // list.
    QList<MessageTypes> types = m_waiting.keys();
    std::sort(types.begin(), types.end(),
              [](MessageTypes a, MessageTypes b) { return message_priority(a) < message_priority(b); });
    // Testing the most urgent type decides for all of them: if it must wait, everything stays and
    // the timer tries again at its next tick.
    if (mustWait(types.first()))
        return;
    // Stopped before the pages are shown, because showNow may put a type back in m_waiting and
    // restart the timer; stopping it afterwards would strand that page. With ERROR (4) and
    // WELCOME_WIZARD (7) both waiting, the log opens and the wizard is then dropped, as 7 is
    // greater than 4.
    m_restCheck.stop();
    // Most urgent first; a less urgent one then meets the page shown as any request does.
    for (MessageTypes type : types)
        showNow(type, m_waiting.take(type));
}

void MessageView::submit(std::function<void()> operation)
{
    m_pending.append(std::move(operation));
    // A nested call, from a page's signal or from a dialog's event loop, only queues its operation
    // and returns before it has run; the outer loop picks it up in order of arrival. Callers must
    // not count on the effect being there on return.
    if (m_busy)
        return;
    m_busy = true;
    while (!m_pending.isEmpty()) {
        // Taken off the list before it runs, since the operation may itself append to m_pending.
        auto next = m_pending.takeFirst();
        next();
    }
    m_busy = false;
}

void MessageView::show_message(const QVariantList &request)
{
    if (request.isEmpty()) {
        LOG_WARNING() << "Message request without a type ignored.";
        return;
    }
    const QVariant typeArg = request.at(0);
    MessageTypes type;
    // Accepts the enum itself or a plain integer from 1 to 15, so 0 and 16 are refused. The upper
    // bound has to follow the enum when a type is added.
    if (isA<MessageTypes>(typeArg))
        type = typeArg.value<MessageTypes>();
    else if (isInteger(typeArg) && typeArg.toInt() >= 1 && typeArg.toInt() <= 15)
        type = static_cast<MessageTypes>(typeArg.toInt());
    else {
        LOG_WARNING() << "Message request of unknown type ignored: " << describeArgument(typeArg);
        return;
    }
    // No arguments and an empty list are different requests: for UPDATE the first starts a check,
    // the second does nothing. An argument that is not a list is logged and treated as none.
    std::optional<QVariantList> args;
    if (request.size() > 1) {
        const QVariant a = request.at(1);
        if (a.typeId() == QMetaType::QVariantList)
            args = a.toList();
        else if (a.typeId() == QMetaType::QStringList)
            args = QVariant(a.toStringList()).toList();
        else if (a.isValid())
            LOG_WARNING() << messageTypeName(type) << " request arguments are not a list: " << describeArgument(a);
    }
    submit([this, type, args] { showNow(type, args); });
}

// The slot for a page's own dismiss() signal; it closes whichever page is on view when the
// operation runs.
void MessageView::dismiss_message()
{
    dismiss_message_of(std::nullopt);
}

void MessageView::dismiss_message_of(std::optional<MessageTypes> only)
{
    // Checked when it runs: a page that replaced the one meant in the meantime stays.
    submit([this, only] {
        if (!only || current_message == *only)
            dismissNow();
    });
}

void MessageView::add_error(const QString &text)
{
    submit([this, text] {
        // The log keeps the text whether or not a page is open, and an error page built later is
        // filled from it. This method does not open the page itself.
        error_log += text;
        if (current_message == MessageTypes::ERROR)
            refillErrorPage();
        else if (m_waiting.contains(MessageTypes::ERROR) || mustWait(MessageTypes::ERROR))
            // The page would wait for the machine to rest: the text is read meanwhile.
            emit notice(text.trimmed());
    });
}

void MessageView::clear_error_log()
{
    submit([this] {
        error_log.clear();
        if (current_message == MessageTypes::ERROR)
            clearErrorPage();
    });
}

bool MessageView::hasConstructorArgs(MessageTypes type, const std::optional<QVariantList> &args) const
{
    // Counts the arguments without checking their types. A HOMING request with one argument, like
    // the {1} sent when a run ends, can therefore update an open page but cannot open a new one.
    const qsizetype count = args ? args->size() : 0;
    switch (type) {
    case MessageTypes::HOMING:
    case MessageTypes::PROBING:
        return count >= 2;
    case MessageTypes::RAPIDCHANGE_ATC_WIZARD:
    case MessageTypes::MOTOR_ERROR:
        return count >= 1;
    default:
        return true;
    }
}

void MessageView::showNow(MessageTypes type, const std::optional<QVariantList> &args)
{
    // The update page covers PAUSE, CANCEL and ABORT, and its hand-over quits the program:
    // it opens only on a machine at rest (or with none).
    if (type == MessageTypes::UPDATE && current_message != type && m_controller && m_controller->gate &&
        !m_controller->gate->mayLeave(QStringLiteral("Updating the software")))
        return;
    // Tested before the ranks, so an unasked page that meets a running procedure is kept for later
    // instead of being dropped.
    if (mustWait(type)) {
        // The latest arguments: the page opens on what is true when it opens.
        m_waiting.insert(type, args);
        m_restCheck.start();
        return;
    }
    if (current_widget && current_message != type) {
        if (message_priority(type) > message_priority(*current_message))
            return;
        // Also runs the old page's follow-up, which may ask the operator something, before the new
        // page is built. It leaves current_widget null, which leads into the building branch
        // below.
        dismissNow();
    }

    bool justBuilt = false;
    if (!current_widget) {
        if (!hasConstructorArgs(type, args)) {
            LOG_WARNING() << messageTypeName(type) << " request without the page's arguments; no page shown.";
            return;
        }
        QWidget *page = PageFactory::createMessagePage(type, this, m_controller, args.value_or(QVariantList()));
        if (!page)
            return;
        // Connected by signature text because the factory returns a plain QWidget; a page must
        // declare dismiss() exactly so, or its closing goes unheard.
        connect(page, SIGNAL(dismiss()), this, SLOT(dismiss_message()));
        m_layout->addWidget(page);
        page->show();
        current_widget = page;
        current_message = type;
        // Tells applyUpdate that the arguments have already gone to the page's constructor.
        justBuilt = true;
        if (type == MessageTypes::ERROR)
            callPage("addText", Q_ARG(QString, error_log));
    }

    applyUpdate(type, args, justBuilt);
    if (current_widget)
        emit show_event();
}

// The type of the first argument selects the page's method, and later arguments are not read here.
// A type with no branch for the page is ignored without a log entry.
void MessageView::applyUpdate(MessageTypes type, const std::optional<QVariantList> &args, bool justBuilt)
{
    // Handled ahead of the empty check below, since a missing argument list has a meaning here. A
    // text as first argument names the version to force.
    if (type == MessageTypes::UPDATE) {
        if (!args) {
            callShownPageLater([this] { callPage("check_update"); });
        } else if (!args->isEmpty() && isText(args->at(0))) {
            const QString version = args->at(0).toString();
            callShownPageLater([this, version] { callPage("force_update", Q_ARG(QString, version)); });
        }
        return;
    }

    if (!args || args->isEmpty())
        return;
    const QVariant first = args->at(0);

    switch (type) {
    case MessageTypes::HOMING:
        // A new homing page took these arguments in its constructor, so applying the first again
        // would read it as an update. The other pages below do get their first argument applied
        // straight after being built.
        if (justBuilt)
            return;
        if (isInteger(first)) {
            callPage("set_action", Q_ARG(int, first.toInt()));
        } else if (isText(first)) {
            std::printf("Homing message: %s\n", qPrintable(first.toString()));
            std::fflush(stdout);
            callPage("set_message", Q_ARG(QString, first.toString()));
        } else if (const auto status = axisStatusArgument(first)) {
            callPage("set_axis_status", Q_ARG(AxisStatus, *status));
        }
        break;
    case MessageTypes::PROBING:
        if (isA<ProbingWizardCards>(first))
            callPage("show_card", Q_ARG(ProbingWizardCards, first.value<ProbingWizardCards>()));
        break;
    case MessageTypes::MANUAL_TOOL_CHANGE:
        if (isText(first)) {
            callPage("update_msg", Q_ARG(QString, first.toString()));
        } else if (isA<ManualToolChangeCards>(first)) {
            callPage("show_card", Q_ARG(ManualToolChangeCards, first.value<ManualToolChangeCards>()));
        } else if (isA<TaggedValue>(first)) {
            const auto pair = first.value<TaggedValue>();
            // [x, y, z]: a position that also carries A gives its first three.
            if (pair.tag == QLatin1String("target"))
                callPage("update_target", Q_ARG(QList<double>, doublesArgument(pair.value).mid(0, 3)));
            else if (pair.tag == QLatin1String("pos"))
                callPage("update_position", Q_ARG(QList<double>, doublesArgument(pair.value).mid(0, 3)));
        } else if (isInteger(first)) {
            callPage("set_checked", Q_ARG(int, first.toInt()));
        }
        break;
    case MessageTypes::EASY_ATC_TOOL_CHANGE:
        if (isText(first)) {
            callPage("update_msg", Q_ARG(QString, first.toString()));
        } else if (isA<EasyAtcToolChangeCards>(first)) {
            callPage("show_card", Q_ARG(EasyAtcToolChangeCards, first.value<EasyAtcToolChangeCards>()));
        } else if (isA<TaggedValue>(first)) {
            const auto pair = first.value<TaggedValue>();
            if (pair.tag == QLatin1String("check"))
                callPage("set_checked", Q_ARG(QString, pair.value.toString()));
            else if (pair.tag == QLatin1String("action"))
                callPage("set_action", Q_ARG(QString, pair.value.toString()));
        }
        break;
    case MessageTypes::RECOVER_STATE:
        if (isText(first))
            callPage("update_msg", Q_ARG(QString, first.toString()));
        else if (isInteger(first))
            callPage("set_checked", Q_ARG(int, first.toInt()));
        break;
    default:
        break;
    }
}

void MessageView::callShownPageLater(std::function<void()> call)
{
    // Remembers the page on view now, so the call cannot land on a successor, even one of the same
    // type. The QPointer turns null if the page is destroyed first.
    QPointer<QWidget> page = current_widget;
    m_delayed(100, page, [this, page, call = std::move(call)] {
        // The page may have been replaced or dismissed in the meantime.
        if (page && page == current_widget)
            call();
    });
}

bool MessageView::callPage(const char *method, QGenericArgument arg)
{
    if (!current_widget)
        return false;
    // The method is looked up by name at run time and must be a slot or otherwise invokable with
    // the argument type named in Q_ARG. Renaming one in a page still compiles here, and shows up
    // only as the logged error and a false result.
    const bool ok = QMetaObject::invokeMethod(current_widget, method, Qt::DirectConnection, arg);
    if (!ok)
        LOG_ERROR() << current_widget->metaObject()->className() << " has no " << method << " for "
                    << (arg.name() ? arg.name() : "no argument");
    return ok;
}

void MessageView::refillErrorPage()
{
    clearErrorPage();
    callPage("addText", Q_ARG(QString, error_log));
}

void MessageView::clearErrorPage()
{
    if (!current_widget)
        return;
    // A page that offers no object under `log` gives null here and is left as it is.
    if (QObject *log = current_widget->property("log").value<QObject *>())
        QMetaObject::invokeMethod(log, "clear", Qt::DirectConnection);
}

void MessageView::dismissNow()
{
    if (!current_widget)
        return;
    // Guarded because the follow-up may open a dialog that runs its own event loop, during which
    // the page could be destroyed.
    QPointer<QWidget> page = current_widget;
    const MessageTypes type = *current_message;
    // Cut first, so that a second dismiss() from this page cannot queue a dismissal that would
    // then close its successor.
    disconnect(page, SIGNAL(dismiss()), this, SLOT(dismiss_message()));

    // Runs while current_widget and current_message are still set, so the page stays in place
    // behind a question; requests made meanwhile wait in the queue.
    runFollowUp(type);

    if (page) {
        m_layout->removeWidget(page);
        page->hide();
        // Deleted later rather than now, because the dismissal may have come from the page's own
        // signal, with its code still on the call stack.
        page->deleteLater();
    }
    current_widget = nullptr;
    current_message.reset();
    emit dismiss_event();
}

void MessageView::runFollowUp(MessageTypes type)
{
    if (type == MessageTypes::FIRMWARE) {
        m_delayed(100, this, [this] { start_board_search(m_controller); });
        return;
    }
    if (type != MessageTypes::MOTOR_ERROR)
        return;

    // X, Y1, Y2 and Z; the rotary axis does not stop a homing of the machine.
    const auto &flags = m_controller->state->motor_errors;
    bool errorLeft = false;
    // Stops at four flags or at the end of a shorter list. Flags of 0, 0, 0, 0, 1 thus leave
    // errorLeft false and lead to the homing question.
    for (int i = 0; i < 4 && i < static_cast<int>(flags.size()); ++i)
        errorLeft = errorLeft || flags[i];
    if (errorLeft) {
        m_dialogs.inform(this, QStringLiteral("Errors"),
                         QStringLiteral("Motor errors not cleared.\nRed axis labels indicate an error.\n"
                                        "Click on the label to clear the error manually."));
        return;
    }
    if (m_dialogs.ask(this, QStringLiteral("Home"), QStringLiteral("Errors Cleared.\nHome the Machine?"))) {
        // Raised for the half second before the run starts, so that mustWait holds back an unasked
        // page that would otherwise take the view. It is lowered again before delayed_homing makes
        // its own checks.
        m_homingAgreed = true;
        m_delayed(500, this, [this] {
            m_homingAgreed = false;
            delayed_homing();
        });
    }
}

void MessageView::delayed_homing()
{
    // Homing with nobody watching a page would move the machine unattended: it needs the
    // board connected and idle now, not just when the question was answered.
    const bool connected = m_controller->comm->serialConnectState;
    // Nor under a page that would keep its own page, and its ABORT, from showing.
    const bool covered = current_message && message_priority(*current_message) < message_priority(MessageTypes::HOMING);
    // A page ranked 0 to 4 counts as covering, since showNow would drop the homing page's request
    // beneath it. An ERROR page (4) on view therefore ends in the box and no motion.
    if (!connected || covered || m_controller->state->mach_state != MachState::IDLE) {
        m_dialogs.inform(this, QStringLiteral("Homing Error"), QStringLiteral("Machine not ready"));
        return;
    }
    const PageFactory::HomingRun run = PageFactory::createHomingRun(m_controller);
    if (!run.object)
        return;
    // Kept until success or failure, when dropHomingRun disposes of it. The signals are connected
    // before start, so a failure reported from within start still reaches its handler.
    homing_controller = run.object;
    connect(run.object, SIGNAL(homing_success()), this, SLOT(handle_homing_success()));
    connect(run.object, SIGNAL(homing_fail(QString)), this, SLOT(handle_homing_failure(QString)));
    run.start(QStringLiteral("all"));
}

void MessageView::dropHomingRun()
{
    if (homing_controller) {
        // Called from handlers of the run's own signals, so the object is silenced at once but
        // deleted only when control is back in the event loop.
        disconnect(homing_controller, nullptr, this, nullptr);
        homing_controller->deleteLater();
    }
    homing_controller = nullptr;
}

void MessageView::handle_homing_success()
{
    dropHomingRun();
    // The page's ABORT becomes CLOSE: nothing is left to abort.
    m_controller->display_message(MessageTypes::HOMING, QVariantList{1});
    m_controller->gate->sysModeExit();
}

void MessageView::handle_homing_failure(const QString &text)
{
    dropHomingRun();
    // On a homing page already open, the integer 1 reaches set_action, just as it does after a
    // success.
    m_controller->display_message(MessageTypes::HOMING, QVariantList{1});
    // A start refused while something else holds the machine entered no mode: nothing to leave.
    if (!m_controller->gate->held())
        m_controller->gate->sysModeExit();
    // Told last, so the page is updated and the mode left before the box can hold things up.
    m_dialogs.inform(this, QStringLiteral("Homing Error"), text);
}
