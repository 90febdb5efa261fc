#pragma once
#include "core/MessageTypes.h"
#include "ui/shell/ApplicationPages.h"

#include <QVariantList>
#include <functional>

class QObject;
class QWidget;
class ControllerModel;

// The one place where the shell builds the pages, dialogs and runs of later subsystems.
// Each maker below names one class, and the shell reaches it only through the members
// listed in PageContract.
namespace PageFactory {

// The five application pages, built with the page stack as parent.
QWidget *createApplicationPage(ApplicationPages page, QWidget *parent, ControllerModel *controller);

// The page of a message type, built with the host as parent. `args` is the request's
// argument list; the host checks that it holds the constructor arguments first
// (HOMING: axis or "all", board model; PROBING: skip tool selection, rotary mode;
// RAPIDCHANGE_ATC_WIZARD: tool changer; MOTOR_ERROR: the five flags).
QWidget *createMessagePage(MessageTypes type, QWidget *host, ControllerModel *controller, const QVariantList &args);

// A new homing run: the object (signals `homing_success()` and `homing_fail(QString)`),
// a child of the controller, and how to start it with a target ("all", "X", ...).
struct HomingRun {
    QObject *object = nullptr;
    std::function<void(const QString &target)> start;
};
HomingRun createHomingRun(ControllerModel *controller);

// The remote-access dialog (shown without blocking by the caller).
QWidget *createRemoteDialog(QWidget *parent);

// The landscape status bar's logo and version badge.
QWidget *createBrandingView(QWidget *parent, int height);
QWidget *createVersionWidget(QWidget *parent, ControllerModel *controller);

// Test seams: replace a maker for the rest of the run (an empty function restores the
// program's own).
using ApplicationPageMaker = std::function<QWidget *(ApplicationPages, QWidget *, ControllerModel *)>;
using MessagePageMaker = std::function<QWidget *(MessageTypes, QWidget *, ControllerModel *, const QVariantList &)>;
using HomingRunMaker = std::function<HomingRun(ControllerModel *)>;
void setApplicationPageMaker(ApplicationPageMaker maker);
void setMessagePageMaker(MessagePageMaker maker);
void setHomingRunMaker(HomingRunMaker maker);

} // namespace PageFactory
