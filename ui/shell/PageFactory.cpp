#include "ui/shell/PageFactory.h"

#include "procedures/homing/HomingController.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/MessageArgs.h"
#include "ui/home/BrandingView.h"
#include "ui/home/HomePage.h"
#include "ui/job/FileManagerWidget.h"
#include "ui/job/RunPage.h"
#include "ui/shell/PageContract.h"
#include "ui/shell/standins/StandinPages.h"
#include "ui/procedures/MessageEasyAtcToolChange.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/MessageManualToolChange.h"
#include "ui/procedures/MessageProbingWizard.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"
#include "ui/procedures/MessageRecoverState.h"
#include "ui/procedures/MessageSpindleWarmup.h"
#include "ui/procedures/MessageToolSetterWizard.h"
#include "ui/system/DiagnosticsView.h"
#include "ui/settings/MessageWelcomeWizard.h"
#include "ui/settings/SettingsView.h"
#include "ui/system/MessageConnect.h"
#include "ui/system/MessageDisconnect.h"
#include "ui/system/MessageErrorLog.h"
#include "ui/system/MessageFirmware.h"
#include "ui/system/MessageMotorError.h"
#include "ui/system/MessageSoftwareUpdate.h"
#include "ui/system/RemoteDialog.h"
#include "ui/system/VersionWidget.h"

namespace PageFactory {

namespace {

// A function-local static exists from its first use, so a maker can be set during static
// initialization too. The reference lets the setter below assign to the same object that the
// create function calls.
ApplicationPageMaker &applicationMaker()
{
    static ApplicationPageMaker maker;
    return maker;
}

MessagePageMaker &messageMaker()
{
    static MessagePageMaker maker;
    return maker;
}

HomingRunMaker &homingMaker()
{
    static HomingRunMaker maker;
    return maker;
}

// Logs one line naming all missing members, for example "Homing run" with
// "signal:homing_fail(QString)". It neither deletes the object nor stops the caller. A null object
// is reported as lacking its whole list.
void checkContract(QObject *object, const QStringList &required, const QString &what)
{
    const QStringList absent = PageContract::missing(object, required);
    if (!absent.isEmpty())
        LOG_ERROR() << what << " lacks " << absent.join(QStringLiteral(", "));
}

// The program's own pages. A page that lands replaces its `standins` line here.
QWidget *programApplicationPage(ApplicationPages page, QWidget *parent, ControllerModel *controller)
{
    switch (page) {
    case ApplicationPages::MainPage:
        return new HomePage(parent, controller, &createVersionWidget);
    case ApplicationPages::SettingsPage:
        return new SettingsView(parent, controller);
    case ApplicationPages::RunPage:
        return new RunPage(parent, controller);
    case ApplicationPages::FilePage:
        return new FileManagerWidget(parent, controller);
    case ApplicationPages::DiagnosticPage:
        return new DiagnosticsView(parent, controller);
    // Pages still to land fall through to their stand-ins (never into a case above).
    default:
        return standinApplicationPage(page, parent, controller);
    }
}

QWidget *programMessagePage(MessageTypes type, QWidget *host, ControllerModel *controller, const QVariantList &args)
{
    // Arguments are read with `value(i)`, which yields an invalid QVariant past the end of the
    // list instead of asserting. For PROBING, a list holding just `true` would therefore read as
    // true, false. The host's own check of the list comes before this call.
    switch (type) {
    case MessageTypes::DISCONNECT:
        return new MessageDisconnect(host);
    case MessageTypes::CONNECT:
        return new MessageConnect(host, controller, true);
    case MessageTypes::ERROR:
        return new MessageErrorLog(host, controller);
    case MessageTypes::FIRMWARE:
        return new MessageFirmware(host, controller->comm, controller->hwEvents);
    case MessageTypes::MOTOR_ERROR:
        // The flags arrive packed in the first argument, so they are unpacked here and the page
        // gets them in its own type.
        return new MessageMotorError(host, controller, flagsArgument(args.value(0)));
    case MessageTypes::TOOL_SET_WIZARD:
        return new MessageToolSetterWizard(host, controller);
    case MessageTypes::RAPIDCHANGE_ATC_WIZARD:
        // A changer outside 1 to 4 is refused by the page's actions and never indexes a record.
        return new MessageRapidChangeAtcWizard(host, controller, args.value(0).toInt());
    case MessageTypes::PROBING:
        return new MessageProbingWizard(host, controller, args.value(0).toBool(), args.value(1).toBool());
    case MessageTypes::MANUAL_TOOL_CHANGE:
        return new MessageManualToolChange(host, controller);
    case MessageTypes::EASY_ATC_TOOL_CHANGE:
        return new MessageEasyAtcToolChange(host, controller);
    case MessageTypes::RECOVER_STATE:
        return new MessageRecoverState(host, controller);
    case MessageTypes::SPINDLE_WARMUP:
        return new MessageSpindleWarmup(host, controller);
    case MessageTypes::WELCOME_WIZARD:
        return new MessageWelcomeWizard(host, controller);
    case MessageTypes::HOMING:
        return new MessageHoming(host, controller, args.value(0).toString(), args.value(1).toInt());
    case MessageTypes::UPDATE:
        return new MessageSoftwareUpdate(host, controller);
    default:
        return standinMessagePage(type, host, controller, args);
    }
}

HomingRun programHomingRun(ControllerModel *controller)
{
    // The lambda keeps a bare pointer to the run, so `start` may be called only while `object` is
    // alive. Copying the HomingRun copies the pointer, not the run.
    auto *run = new HomingController(controller);
    return {run, [run](const QString &target) { run->start(target); }};
}

} // namespace

QWidget *createApplicationPage(ApplicationPages page, QWidget *parent, ControllerModel *controller)
{
    // The maker is tested on each call, so setting or clearing it takes effect with the next page;
    // pages already built stay as they are.
    QWidget *widget = applicationMaker() ? applicationMaker()(page, parent, controller)
                                         : programApplicationPage(page, parent, controller);
    checkContract(widget, PageContract::applicationPage(page), applicationPageName(page));
    return widget;
}

QWidget *createMessagePage(MessageTypes type, QWidget *host, ControllerModel *controller, const QVariantList &args)
{
    QWidget *widget = messageMaker() ? messageMaker()(type, host, controller, args)
                                     : programMessagePage(type, host, controller, args);
    // The type's name goes into the log text, so a lack can be traced to the message type even
    // when a replaced maker built the page.
    checkContract(widget, PageContract::messagePage(type), messageTypeName(type) + QStringLiteral(" page"));
    return widget;
}

HomingRun createHomingRun(ControllerModel *controller)
{
    // The check sees only the run's outcome signals. Whether `start` is filled is not tested, so a
    // replacement maker has to supply it.
    HomingRun run = homingMaker() ? homingMaker()(controller) : programHomingRun(controller);
    checkContract(run.object, PageContract::homingRun(), QStringLiteral("Homing run"));
    return run;
}

QWidget *createRemoteDialog(QWidget *parent)
{
    return new RemoteDialog(parent);
}

QWidget *createBrandingView(QWidget *parent, int height)
{
    return new BrandingView(parent, height);
}

QWidget *createVersionWidget(QWidget *parent, ControllerModel *controller)
{
    return new VersionWidget(parent, controller);
}

// Assigning an empty function makes the test in the matching create function fail, which brings
// the program's own switch back.
void setApplicationPageMaker(ApplicationPageMaker maker) { applicationMaker() = std::move(maker); }
void setMessagePageMaker(MessagePageMaker maker) { messageMaker() = std::move(maker); }
void setHomingRunMaker(HomingRunMaker maker) { homingMaker() = std::move(maker); }

// Has the signature of an ApplicationPageMaker, so besides serving the switch's `default` it can
// be installed as the maker for all application pages.
QWidget *standinApplicationPage(ApplicationPages page, QWidget *parent, ControllerModel *controller)
{
    return new standins::StandinApplicationPage(page, parent, controller);
}

QWidget *standinMessagePage(MessageTypes type, QWidget *host, ControllerModel *, const QVariantList &args)
{
    return new standins::StandinMessagePage(type, host, args);
}

// Returns the same pair as the program's run, under the same rule: `start` must not outlive
// `object`.
HomingRun standinHomingRun(ControllerModel *controller)
{
    auto *run = new standins::StandinHomingRun(controller);
    return {run, [run](const QString &target) { run->start(target); }};
}

} // namespace PageFactory
