/*
 * Brings an update archive onto the machine, by download or from a chosen file, verifies it and
 * hands it to the updater. Both ways run a worker thread that writes to the path in m_archive,
 * report back through signals and meet in installArchive, which calls handOver if the verification
 * passes. The machine must be free both before the transfer starts and again at the hand-over. One
 * stack switches between the choice of method and a progress page with a log, a bar and one
 * button. The caption of that button is shared state: while it reads Cancel, a click stops the
 * transfer instead of closing the page.
 */
#include "ui/system/MessageSoftwareUpdate.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/Downloader.h"
#include "ui/system/FileCopier.h"
#include "ui/system/SoftwareUpdate.h"
#include "ui/system/TestTrace.h"
#include "ui/system/UpdateArchive.h"
#include "ui/system/UpdateServer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// These captions are compared as well as shown: setButton picks the style by them and close_dialog
// decides between cancelling and closing.
const QString kClose = QStringLiteral("Close");
const QString kCancel = QStringLiteral("Cancel");
// copyFail compares the reason it receives with this text, so it must stay equal to what
// FileCopier reports for a cancel; otherwise a cancel would open an error box.
const QString kCancelledByUser = QStringLiteral("Cancelled by user");

// The widget takes the row's width up to its own maximum; the blanks share the rest.
QHBoxLayout *centredRow(QWidget *widget)
{
    auto *row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(widget, 1);
    row->addStretch();
    return row;
}

QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("ConnectTitle"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(MessageSoftwareUpdate::kFontSize);
    label->setFont(font);
    return label;
}

} // namespace

// Builds both pages at once and shows the picker. The controller is only stored here;
// refuseWhileBusy copes with a null one later.
MessageSoftwareUpdate::MessageSoftwareUpdate(QWidget *parent, ControllerModel *controller_)
    : QWidget(parent)
    , controller(controller_)
{
    settings = new Settings(this);
    updater = new SoftwareUpdate(this);
    // Kept in a member so that the quit step can be replaced; handOver skips it when it is empty.
    quit_application = [] { QCoreApplication::quit(); };

    stack = new QStackedLayout(this);

    picker_page = new QWidget(this);
    auto *picker = new QVBoxLayout(picker_page);
    picker_title = title(QStringLiteral("Select Update Method:"), picker_page);
    picker->addLayout(centredRow(picker_title));
    picker->addStretch();
    // The buttons expand with the window but stop at 500 by 200 pixels; the stretches of
    // centredRow take up the width left over.
    const auto makeButton = [this](const char *icon, const QString &text, const char *style) {
        auto *button = new SvgButton(picker_page, resource_path(QString::fromLatin1(icon)), text);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setMaximumSize(500, 200);
        button->setMaxFontSize(kFontSize);
        button->setMaxIconSize(kIconSize);
        button->setObjectName(QString::fromLatin1(style));
        return button;
    };
    download_button = makeButton("res/cloud_download.svg", QStringLiteral("DOWNLOAD"), "JogButton");
    usb_button = makeButton("res/usb_key.svg", QStringLiteral("UPDATE FROM FILE"), "JogButton");
    cancel_button = makeButton("res/cancel.svg", QStringLiteral("CANCEL"), "KeyboardButtonRed");
    picker->addLayout(centredRow(download_button));
    picker->addSpacing(40);
    picker->addLayout(centredRow(usb_button));
    picker->addSpacing(40);
    picker->addLayout(centredRow(cancel_button));
    picker->addStretch();

    progress_page = new QWidget(this);
    auto *progress = new QVBoxLayout(progress_page);
    progress_title = title(QStringLiteral("Checking for Updates"), progress_page);
    progress->addLayout(centredRow(progress_title));
    log = new QPlainTextEdit(progress_page);
    log->setObjectName(QStringLiteral("Firmware"));
    log->setReadOnly(true);
    QFont logFont = log->font();
    // Evaluated from left to right in whole numbers: a size of 40 gives 120 / 4 = 30. Written as 3
    // / 4 first, the factor would be 0.
    logFont.setPixelSize(kFontSize * 3 / 4);
    log->setFont(logFont);
    progress->addWidget(log, 1);
    progress_bar = new QProgressBar(progress_page);
    progress_bar->setObjectName(QStringLiteral("StreamingProgress"));
    progress_bar->setValue(0);
    progress->addWidget(progress_bar);
    close_button = new ResizablePushButton(kClose, progress_page);
    close_button->setFixedSize(400, 100);
    close_button->setMaxFontSize(kFontSize);
    progress->addLayout(centredRow(close_button));

    stack->addWidget(picker_page);
    stack->addWidget(progress_page);
    stack->setCurrentWidget(picker_page);
    // The button starts as a disabled Close; setButton or enableButton switches it on later.
    setButton(kClose, false);

    connect(download_button, &QPushButton::clicked, this, &MessageSoftwareUpdate::handle_download);
    connect(usb_button, &QPushButton::clicked, this, &MessageSoftwareUpdate::handle_usb);
    connect(cancel_button, &QPushButton::clicked, this, &MessageSoftwareUpdate::close_dialog);
    connect(close_button, &QPushButton::clicked, this, &MessageSoftwareUpdate::close_dialog);
    connect(updater, &SoftwareUpdate::checkFinished, this, &MessageSoftwareUpdate::versionChecked);
}

// This body runs before the base class deletes the child objects, which is the last moment at
// which a running thread can be taken out of the page's ownership.
MessageSoftwareUpdate::~MessageSoftwareUpdate()
{
    // A transfer outlives the page only as long as it takes to notice its cancel flag.
    releaseThread(m_downloader);
    releaseThread(m_copier);
}

// Lets a running transfer end by itself without blocking the GUI thread. The thread is asked to
// cancel, cut off from the page's slots and made parentless, because destroying a QThread that
// still runs aborts the program. It then deletes itself once finished. A null pointer needs
// nothing, and a thread that is not running stays a child and goes with the page.
void MessageSoftwareUpdate::releaseThread(QThread *thread)
{
    if (!thread || !thread->isRunning())
        return;
    if (auto *download = qobject_cast<Downloader *>(thread))
        download->cancel();
    if (auto *copy = qobject_cast<FileCopier *>(thread))
        copy->cancel();
    thread->disconnect(this);
    thread->setParent(nullptr);
    // Together with the check below this may request the deletion twice, which Qt allows: the
    // first deferred delete removes the other.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // It may have ended before the connection was made.
    if (thread->isFinished())
        thread->deleteLater();
}

// The whole text must match, so "1.12.3" passes while "1.2", "1.2.3-b" and "../1.2.3" do not. At
// most nine digits per part keep each number within a 32-bit int.
bool MessageSoftwareUpdate::isVersionText(const QString &text)
{
    static const QRegularExpression version(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}")));
    return version.match(text).hasMatch();
}

// The switch to MB/s comes strictly above 1048576 bytes: 1572864 gives "1.50 MB/s", exactly
// 1048576 still gives "1024.00 KB/s".
QString MessageSoftwareUpdate::speedText(double bytesPerSecond)
{
    if (bytesPerSecond > 1048576.0)
        return QString::number(bytesPerSecond / 1048576.0, 'f', 2) + QStringLiteral(" MB/s");
    return QString::number(bytesPerSecond / 1024.0, 'f', 2) + QStringLiteral(" KB/s");
}

QString MessageSoftwareUpdate::logText() const
{
    return log->toPlainText();
}

// Both kinds of transfer write to the same archive path, so the callers use this to keep a second
// one from starting. A pointer that is null counts as not running.
bool MessageSoftwareUpdate::transferRunning() const
{
    return (m_downloader && m_downloader->isRunning()) || (m_copier && m_copier->isRunning());
}

void MessageSoftwareUpdate::appendLog(const QString &text)
{
    log->appendPlainText(text);
    // Set after the append, since the maximum grows with the text; this keeps the newest line in
    // view.
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    traceText("UPDATE", "log", text);
}

void MessageSoftwareUpdate::repaintLog()
{
    // Paints at once instead of at the next pass of the event loop, so the new lines show before
    // the work that follows.
    log->repaint();
}

// The caption chooses the style only while the button is enabled; a disabled Cancel looks like any
// other disabled button.
void MessageSoftwareUpdate::setButton(const QString &text, bool enabled)
{
    close_button->setText(text);
    close_button->setEnabled(enabled);
    if (!enabled)
        set_widget_style(close_button, QStringLiteral("JogButtonDisabled"));
    else if (text == kCancel)
        set_widget_style(close_button, QStringLiteral("KeyboardButtonRed"));
    else
        set_widget_style(close_button, QStringLiteral("JogButton"));
}

void MessageSoftwareUpdate::enableButton()
{
    // Keeps the caption, and with it the meaning of a click.
    setButton(close_button->text(), true);
}

// Returns true when the update must not go on; the refusal is then already logged and shown, and
// the caller just returns. Without a controller, state or gate there is no verdict to ask for, and
// the answer is false.
bool MessageSoftwareUpdate::refuseWhileBusy()
{
    // The hand-over quits the program: never while the machine runs or holds a job.
    const HardwareState *state = controller ? controller->state : nullptr;
    if (!state || !controller->gate)
        return false;
    // A program streaming while the board reports IDLE holds the machine too.
    const GateVerdict v = controller->gate->leaveVerdict(QStringLiteral("Updating the software"));
    if (v.allowed)
        return false;
    // The verdict's text may span lines; they are joined so that it stays one log entry.
    LOG_WARNING() << QStringLiteral("Update refused: %1").arg(QString(v.why).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    stack->setCurrentWidget(progress_page);
    appendLog(QStringLiteral("Update refused: the machine must be idle or offline."));
    enableButton();
    return true;
}

// Starts a check and returns; the result arrives later in versionChecked. m_checking covers the
// whole span from here to that slot, including the delay before the request goes out.
void MessageSoftwareUpdate::check_update()
{
    if (transferRunning() || m_checking) {
        LOG_INFO() << QStringLiteral("Update check skipped: a check or an update transfer is running.");
        return;
    }
    // A second request while this one runs must not start over.
    m_checking = true;
    log->clear();
    appendLog(QStringLiteral("Contacting Server..."));
    if (settings->get_beta_updates())
        appendLog(QStringLiteral("USING BETA UPDATES!"));
    repaintLog();
    // Neither the pause nor the network wait holds the operator's input: the page can be
    // left at any time (which drops the check), and nothing waits in a nested loop.
    enableButton();
    // With the page as context object, the timer is dropped if the page is destroyed during the
    // delay.
    QTimer::singleShot(kCheckDelayMs, this, [this] { updater->startCheck(kCheckTimeoutSeconds); });
}

// Ends a check: a failure or an up-to-date version just enables the button, a newer version asks
// the operator and may go on to force_update.
void MessageSoftwareUpdate::versionChecked(bool ok)
{
    // Cleared before any return, or no later check could start.
    m_checking = false;
    if (!ok) {
        appendLog(QStringLiteral("Failed."));
        enableButton();
        return;
    }
    const QList<int> latest = updater->getLatestVersion();
    const QList<int> own = updater->getCurrentVersion();
    appendLog(QStringLiteral("Success."));
    appendLog(QStringLiteral("Available version ") + SoftwareUpdate::versionText(latest));
    appendLog(QStringLiteral("Current version ") + SoftwareUpdate::versionText(own));
    if (!SoftwareUpdate::isNewer(latest, own)) {
        appendLog(QStringLiteral("Software is up-to-date."));
        enableButton();
        return;
    }
    appendLog(QStringLiteral("New version available."));
    // The question runs its own event loop, in which this page may be deleted. The guarded pointer
    // then turns null, and the local answer is all that may be used until it has been tested.
    QPointer<MessageSoftwareUpdate> self(this);
    bool yes = false;
    {
        // Owned by the window, so the page may go while the question is open.
        ConfirmationBox box(window(), QStringLiteral("Confirm Update"),
                            QStringLiteral("New software is available.\nWould you like to update?"));
        yes = box.getAnswer() == QMessageBox::Yes;
    }
    if (!self)
        return;
    if (yes)
        force_update(SoftwareUpdate::versionText(latest));
    else
        enableButton();
}

void MessageSoftwareUpdate::handle_download()
{
    stack->setCurrentWidget(progress_page);
}

// Sets folder even when it fails. The isDir test comes first because mkdir reports failure for a
// folder that exists; mkdir also creates just the last level, so the parent must be there.
bool MessageSoftwareUpdate::prepareFolder(QString &folder)
{
    folder = UpdateArchive::updateFolder();
    if (QFileInfo(folder).isDir() || QDir().mkdir(folder))
        return true;
    // The caller may still be on the picker page, where the log line would go unseen.
    stack->setCurrentWidget(progress_page);
    LOG_ERROR() << QStringLiteral("Could not create the update folder ") + folder;
    appendLog(QStringLiteral("Could not create the update folder %1.").arg(folder));
    enableButton();
    return false;
}

// The name is fixed whatever the source or version, so there is one archive at a time and a new
// one takes the place of the old.
QString MessageSoftwareUpdate::targetFile(const QString &folder) const
{
    return QDir(folder).filePath(QString::fromLatin1(UpdateArchive::kFileName));
}

// Downloads the given version. The checks run in order: no other transfer, machine free, valid
// version, folder present, usable address. Each failure returns before the existing archive is
// touched.
void MessageSoftwareUpdate::force_update(const QString &version)
{
    if (transferRunning()) {
        LOG_WARNING() << QStringLiteral("Update request ignored: an update transfer is running.");
        return;
    }
    if (refuseWhileBusy())
        return;
    stack->setCurrentWidget(progress_page);
    // The text names the file fetched from the server: three numbers, nothing else,
    // checked before any request.
    if (!isVersionText(version)) {
        LOG_WARNING() << QStringLiteral("Update refused: invalid version number.");
        appendLog(QStringLiteral("Invalid version number: ") + version);
        enableButton();
        return;
    }
    QString folder;
    if (!prepareFolder(folder))
        return;
    // The version goes into the file name as it stands: 2.10.4 asks for a name ending in
    // "2.10.4.tar.gz".
    const QUrl address = UpdateServer::fileUrl(*settings, QStringLiteral("QMX1.%1.tar.gz").arg(version));
    if (!address.isValid()) {
        appendLog(QStringLiteral("The update server address is not an https:// address."));
        enableButton();
        return;
    }
    m_archive = targetFile(folder);
    // Removes the archive of an earlier update, so that a file found here later comes from this
    // download.
    UpdateArchive::remove(m_archive);

    // The check at the top has shown that this thread is not running, so deleting it is allowed;
    // on the first download the pointer is null and nothing happens.
    delete m_downloader.data();
    auto *download = new Downloader(this, address, m_archive, clock);
    connect(download, &Downloader::setTotalProgress, this, &MessageSoftwareUpdate::setFileSize);
    // QProgressBar ignores values beyond its maximum, so the total has to arrive through
    // setFileSize before the progress values do.
    connect(download, &Downloader::setCurrentProgress, progress_bar, &QProgressBar::setValue);
    connect(download, &Downloader::setCurrentSpeed, this, &MessageSoftwareUpdate::updateSpeed);
    connect(download, &Downloader::success, this, &MessageSoftwareUpdate::downloadComplete);
    connect(download, &Downloader::fail, this, &MessageSoftwareUpdate::downloadFail);
    m_downloader = download;

    appendLog(QStringLiteral("Starting download..."));
    repaintLog();
    // From here a click cancels. The slots for success and failure turn the button back into
    // Close.
    setButton(kCancel, true);
    download->start();
}

// Lets the operator choose a file and passes it to take_update_file. Leaving the dialog without a
// choice changes nothing on the page.
void MessageSoftwareUpdate::handle_usb()
{
    if (transferRunning())
        return;
    QPointer<MessageSoftwareUpdate> self(this);
    QString path;
#ifdef Q_OS_LINUX
    {
        FilePickerDialog picker(window(), true);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The picker takes 90 % of the free screen width and 80 % of its height: 1728 by 864 on an
        // area of 1920 by 1080.
        picker.setSize(int(area.width() * 0.9), int(area.height() * 0.8));
        const auto [chosen, ok] = picker.getFile(QStringLiteral("Import"), QStringLiteral("Select update file"), usb_root,
                                                 {QStringLiteral("*.tar.gz")});
        if (!ok)
            return;
        path = chosen;
    }
#else
    {
        QFileDialog dialog(window(), QStringLiteral("Open Update File"));
        dialog.setObjectName(QStringLiteral("FileDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().constFirst();
    }
#endif
    // The page may have been deleted while the dialog was open, so self is tested before any
    // member is used.
    if (!self || path.isEmpty())
        return;
    take_update_file(path);
}

// Repeats the transfer check of handle_usb, since one may have started while the dialog was open.
// The ending is compared with regard to case, so "update.TAR.GZ" is turned down.
void MessageSoftwareUpdate::take_update_file(const QString &path)
{
    if (transferRunning())
        return;
    if (!path.endsWith(QLatin1String("tar.gz"))) {
        MessageBox(window(), QStringLiteral("Error"), QStringLiteral("Invalid update file.\n"));
        return;
    }
    if (refuseWhileBusy())
        return;
    QString folder;
    if (!prepareFolder(folder))
        return;
    // The archive there stays until the copy has replaced it whole.
    m_archive = targetFile(folder);

    stack->setCurrentWidget(progress_page);
    log->clear();
    appendLog(QStringLiteral("Copying update file: ") + QFileInfo(path).fileName());
    repaintLog();
    setButton(kCancel, true);

    // Not running, as checked above, so the previous copier can be deleted directly.
    delete m_copier.data();
    auto *copy = new FileCopier(this, path, m_archive);
    connect(copy, &FileCopier::setTotalProgress, this, &MessageSoftwareUpdate::setFileSize);
    connect(copy, &FileCopier::setCurrentProgress, progress_bar, &QProgressBar::setValue);
    connect(copy, &FileCopier::success, this, &MessageSoftwareUpdate::copyComplete);
    connect(copy, &FileCopier::fail, this, &MessageSoftwareUpdate::copyFail);
    m_copier = copy;
    copy->start();
}

// Serves the cancel button of the picker as well as the button of the progress page. On the picker
// the caption tested here is Close, so the page is dismissed.
void MessageSoftwareUpdate::close_dialog()
{
    if (close_button->text() == kCancel) {
        appendLog(QStringLiteral("Cancelling..."));
        // The caption stays Cancel but a second click is blocked. The page remains open until the
        // thread reports its end and a slot restores Close.
        close_button->setEnabled(false);
        if (m_downloader)
            m_downloader->cancel();
        if (m_copier)
            m_copier->cancel();
        return;
    }
    emit dismiss();
}

// Called with the total of either transfer. It sets the range of the bar and opens the log lines
// for the run.
void MessageSoftwareUpdate::setFileSize(int size)
{
    appendLog(QStringLiteral("File size: %1").arg(size));
    // Must be the last line added here: updateSpeed rewrites the last line of the log, and only if
    // it starts with "Speed: ".
    appendLog(QStringLiteral("Speed: 0 KB/s"));
    // A range of 0 to 0 would draw a busy bar.
    progress_bar->setMaximum(qMax(size, 1));
    repaintLog();
}

void MessageSoftwareUpdate::updateSpeed(double speed)
{
    // Rewritten in place; a line added since (a cancel) is never overwritten.
    QTextCursor cursor(log->document()->lastBlock());
    if (!cursor.block().text().startsWith(QLatin1String("Speed: ")))
        return;
    // The cursor starts at the beginning of the line, so this selects all of it and the insert
    // replaces it. Going around appendLog keeps the log from growing with each speed report.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("Speed: ") + speedText(speed));
}

// The button is back to Close before the archive is verified, so installArchive can simply return
// after a refusal and the operator can still leave.
void MessageSoftwareUpdate::downloadComplete()
{
    setButton(kClose, true);
    progress_bar->setValue(progress_bar->maximum());
    appendLog(QStringLiteral("Download complete"));
    installArchive();
}

void MessageSoftwareUpdate::copyComplete()
{
    setButton(kClose, true);
    progress_bar->setValue(progress_bar->maximum());
    appendLog(QStringLiteral("Copy complete."));
    installArchive();
}

// Decides whether the received archive may be used. One that fails the check against the public
// key is deleted, so it does not stay where the updater would be started on it; the reason goes to
// both the application log and the page. The check is called directly from the slot, so the page
// does not react until it returns.
void MessageSoftwareUpdate::installArchive()
{
    const UpdateArchive::Verdict verdict = UpdateArchive::verify(m_archive, UpdateArchive::publicKeyPath());
    if (!verdict.ok) {
        LOG_WARNING() << QStringLiteral("Update refused, ") + verdict.reason + QStringLiteral(": ") + m_archive;
        appendLog(QStringLiteral("Update refused: ") + verdict.reason + QLatin1Char('.'));
        if (UpdateArchive::remove(m_archive))
            appendLog(QStringLiteral("The update file was deleted."));
        else
            appendLog(QStringLiteral("The update file could not be deleted."));
        return;
    }
    LOG_INFO() << QStringLiteral("Update file verified: ") + m_archive;
    appendLog(QStringLiteral("Update file verified."));
    handOver();
}

// Last step for a verified archive. If the machine has become busy, the archive stays in its
// folder and nothing is started.
void MessageSoftwareUpdate::handOver()
{
    // The machine may have started while the archive came in.
    if (refuseWhileBusy())
        return;
#ifdef Q_OS_LINUX
    const QString program = UpdateArchive::updaterPath();
    // Started directly, no shell in between, and not waited for.
    if (!QProcess::startDetached(program, QStringList(), QFileInfo(program).absolutePath())) {
        LOG_ERROR() << QStringLiteral("Could not start the updater ") + program;
        appendLog(QStringLiteral("Could not start the updater."));
        return;
    }
    LOG_INFO() << QStringLiteral("Updater started; quitting.");
    appendLog(QStringLiteral("Starting updater..."));
    // Reached only once the updater has started; after a failed start the program keeps running.
    if (quit_application)
        quit_application();
#else
    // On other systems nothing is launched: the folder with the archive is opened for the operator
    // and the program goes on.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_archive).absolutePath()));
#endif
}

// The signal carries no reason, so a failure always leaves the same text in the log.
void MessageSoftwareUpdate::downloadFail()
{
    progress_bar->setValue(progress_bar->minimum());
    setButton(kClose, true);
    appendLog(QStringLiteral("Download failed"));
}

// A cancel by the operator is not an error and gets just a log line; any other reason is logged
// and also shown in a box.
void MessageSoftwareUpdate::copyFail(const QString &reason)
{
    progress_bar->setValue(progress_bar->minimum());
    setButton(kClose, true);
    if (reason == kCancelledByUser) {
        appendLog(QStringLiteral("Copy aborted."));
        return;
    }
    appendLog(QStringLiteral("Copy failed: ") + reason);
    // Plain text format shows the reason literally, even if it holds characters that look like
    // markup, as a file name can.
    MessageBox(window(), QStringLiteral("Error"), QStringLiteral("Could not copy update file.\n") + reason, Qt::PlainText);
}
