/*
 * Shows the program's version and an icon that follows a background check for a newer one.
 * check_software gives each check its own thread and worker, and the worker's result comes back to
 * handle_software_result in the GUI thread, which picks the icon. m_thread marks a check as under
 * way and holds off a second one. Once an update has been found, a tap on the icon offers the
 * download page instead of checking again.
 */
#include "ui/system/VersionWidget.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "ui/kit/ClickableLabel.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/system/ClickableSvgWidget.h"
#include "ui/system/SoftwareCheckWorker.h"
#include "ui/system/TestTrace.h"
#include "ui/system/UpdateServer.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>

VersionWidget::VersionWidget(QWidget *parent, ControllerModel *controller_)
    : QWidget(parent)
    , controller(controller_)
{
    // The result crosses from the worker's thread in a queued signal, which copies its argument
    // through the meta-type system.
    qRegisterMetaType<SoftwareVersionResult>();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    version_label = new ClickableLabel(
        this, QStringLiteral("Version ") + SoftwareUpdate::versionText(SoftwareUpdate::currentVersion()));
    version_label->setObjectName(QStringLiteral("MenuBar"));
    version_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    version_label->setAlignment(Qt::AlignVCenter);
    layout->addWidget(version_label, 0, Qt::AlignVCenter);
    // Raised here, in the GUI thread: each listener gets it as from any page.
    connect(version_label, &ClickableLabel::dev_mode, this, [this] {
        if (controller && controller->hwEvents)
            emit controller->hwEvents->activate_dev_mode();
    });

    status_icon = new ClickableSvgWidget(this);
    status_icon->setContentsMargins(5, 0, 5, 0);
    if (ControllerModel::screen_orientation == ScreenOrientation::LANDSCAPE) {
        // The extra 10 makes up for the margins of 5 on the left and right: 50 wide by 40 high
        // leaves a square of 40 for the picture.
        status_icon->setFixedSize(kLandscapeIconSide + 10, kLandscapeIconSide);
    } else {
        status_icon->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The banner gives no height of its own; the icon is as tall as the logo beside it.
        status_icon->setMinimumSize(60, 50);
    }
    layout->addWidget(status_icon);
    connect(status_icon, &ClickableSvgWidget::clicked, this, &VersionWidget::check_software);

    // Comes last because it changes the icon at once, so status_icon must exist by now.
    check_software();
}

VersionWidget::~VersionWidget()
{
    // A check still under way is told to stop and waited for: its thread must not
    // outlive what it reports to without being cleaned up.
    if (m_thread) {
        QThread *thread = m_thread;
        // False while the start delay is still running; the thread then has nothing to wait for
        // and is just deleted.
        if (thread->isRunning()) {
            thread->requestInterruption();
            // Ends the thread's event loops, including a nested one in which a check is waiting
            // for its reply.
            thread->quit();
            thread->wait();
        }
        // The thread has stopped, so its worker may be deleted from here. If the worker has
        // already deleted itself, the QPointer is null and the delete does nothing.
        delete m_worker.data();
        delete thread;
    }
}

void VersionWidget::showIcon(const QString &resource)
{
    m_shown = resource;
    status_icon->load(resource_path(resource));
    status_icon->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
    status_icon->update();
    traceText("VERSION", "icon", resource);
}

void VersionWidget::check_software()
{
    if (update_available) {
        offerDownloadPage();
        return;
    }
    // Also true during the start delay, since m_thread is set before the thread starts, so
    // repeated taps do not pile up checks.
    if (m_thread)
        return;

    showIcon(checking_icon);
    auto *thread = new QThread();
    thread->setObjectName(QStringLiteral("VersionCheck"));
    // Has no parent, because moveToThread refuses an object that has one; the connections below
    // and the destructor see to its deletion.
    auto *worker = new SoftwareCheckWorker();
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &SoftwareCheckWorker::run);
    // The worker lives in the other thread, so this slot runs queued in the GUI thread and may
    // touch widgets. The same signal also ends the thread and deletes the worker, which therefore
    // has to emit result for a check to be cleaned up.
    connect(worker, &SoftwareCheckWorker::result, this, &VersionWidget::handle_software_result);
    connect(worker, &SoftwareCheckWorker::result, thread, &QThread::quit);
    connect(worker, &SoftwareCheckWorker::result, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_thread = thread;
    m_worker = worker;
    // The timer is tied to this widget, so it does not fire once the widget is gone.
    QTimer::singleShot(kStartDelayMs, this, [this] {
        if (m_thread)
            m_thread->start();
    });
}

void VersionWidget::handle_software_result(SoftwareVersionResult result)
{
    // The thread ends and deletes itself; a tap may start the next check at once.
    m_thread = nullptr;
    m_worker = nullptr;
    switch (result) {
    case SoftwareVersionResult::Error:
        showIcon(error_icon);
        break;
    case SoftwareVersionResult::UpdateAvailable:
        // Not reset anywhere in this class, so the badge stays on the update icon until the
        // program ends or other code clears the flag.
        update_available = true;
        showIcon(update_icon);
        break;
    case SoftwareVersionResult::Current:
        showIcon(current_icon);
        break;
    }
}

void VersionWidget::offerDownloadPage()
{
    ConfirmationBox box(this, QStringLiteral("Update Available"),
                        QStringLiteral("An update is available.  Would you like to visit the download page?"));
    if (box.getAnswer() != QMessageBox::Yes)
        return;
    // The panel has no browser to show it in.
    if (!controller || controller->calvera_hmi)
        return;
    // The settings are read at the moment of the tap, so an address changed since the check is the
    // one used.
    const QUrl page = UpdateServer::downloadPageUrl(Settings());
    if (!page.isValid()) {
        LOG_WARNING() << QStringLiteral("No download page address set.");
        return;
    }
    QDesktopServices::openUrl(page);
}
