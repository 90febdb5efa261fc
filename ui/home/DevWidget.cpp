/*
 * Builds a column of service buttons and carries out their actions. Each button's click runs one
 * slot, and the slots that end the program first check the machine state, ask the user and consult
 * the gate. Running a process, quitting and restarting go through the replaceable functions run,
 * quit and restart, which the constructor fills with the real ones.
 */
#include "ui/home/DevWidget.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizablePushButton.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QVBoxLayout>

DevWidget::DevWidget(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), controller(controller), comm(controller->comm), gate(controller->gate), settings(controller->settings)
{
    run = [](const QString &program, const QStringList &args) {
        return runProcess(program, args, kKillRunnerTimeoutMs);
    };
    quit = [] { QCoreApplication::quit(); };
    // arguments() starts with the program's own name, so mid(1) passes on just the real arguments.
    // The new copy is launched before this one is asked to quit, so the two may overlap briefly.
    restart = [] {
        QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
        QCoreApplication::quit();
    };

    auto *layout = new QVBoxLayout(this);
    betaButton = new ResizableCheckButton(QStringLiteral("Beta Updates"));
    updateButton = new ResizablePushButton(QStringLiteral("Force Software Update"));
    killButton = new ResizablePushButton(QStringLiteral("Kill Application Runner"));
    quitButton = new ResizablePushButton(QStringLiteral("Quit"));
    firmwareButton = new ResizablePushButton(QStringLiteral("Force firmware update"));
    for (ResizablePushButton *button : {updateButton, killButton, quitButton, firmwareButton}) {
        button->setObjectName(QStringLiteral("Settings"));
        button->setMaxFontSize(32);
    }
    betaButton->setObjectName(QStringLiteral("Settings"));
    betaButton->setMaxFontSize(32);
    for (QWidget *w : std::initializer_list<QWidget *>{betaButton, updateButton, killButton, quitButton, firmwareButton}) {
        layout->addSpacing(40);
        layout->addWidget(w);
    }
    layout->addStretch();

    // Every construction stores the beta choice as off, so a choice made here does not carry over
    // to the next time the widget is built.
    settings->save_beta_updates(false);
    connect(betaButton, &ResizableCheckButton::clicked, this, &DevWidget::toggle_beta_updates);
    connect(updateButton, &QPushButton::clicked, this, &DevWidget::handle_force_update);
    connect(killButton, &QPushButton::clicked, this, &DevWidget::kill_runner);
    connect(quitButton, &QPushButton::clicked, this, &DevWidget::quit_application);
    connect(firmwareButton, &QPushButton::clicked, this, &DevWidget::firmware_update);
}

bool DevWidget::isVersionText(const QString &text)
{
    // Static, so the pattern is compiled once. The anchors reject partial matches: 1.2 and 1.2.3b
    // both fail.
    static const QRegularExpression version(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    return version.match(text).hasMatch();
}

void DevWidget::toggle_beta_updates()
{
    settings->save_beta_updates(betaButton->isChecked());
}

void DevWidget::handle_force_update()
{
    const auto [text, accepted] = KeyboardDialog::getString(this, QStringLiteral("Version"),
                                                            QStringLiteral("Enter version number to download:"));
    // Cancelling ends quietly, while a malformed version gets an error box; neither sends an
    // update message.
    if (!accepted)
        return;
    // The text names the archive fetched from the update server: nothing but a version.
    if (!isVersionText(text)) {
        MessageBox(this, QStringLiteral("Error"),
                   QStringLiteral("Invalid version number.\nEnter it as three numbers, for example 1.2.3."));
        return;
    }
    controller->display_message(MessageTypes::UPDATE, QVariantList{text});
}

void DevWidget::kill_runner()
{
    const ProcessResult result = run(QStringLiteral("sudo"), {QStringLiteral("sh"), kKillRunnerScript});
    // Without a started process there is no output to log. A script that started is logged
    // whatever its outcome, since nothing else in the result is looked at.
    if (!result.started)
        return;
    LOG_INFO() << QString::fromUtf8(result.output);
}

bool DevWidget::machineAtRest(const QString &action)
{
    const MachState state = controller->state->mach_state;
    // OFFLINE and NONE count as rest too, so quitting and firmware updates are not refused here
    // for lack of a connected board. In other states the action is put into the message, as in
    // "Machine is busy, cannot quit."
    if (state == MachState::IDLE || state == MachState::OFFLINE || state == MachState::NONE)
        return true;
    MessageBox(this, QStringLiteral("Error"), QStringLiteral("Machine is busy, cannot %1.").arg(action));
    return false;
}

void DevWidget::quit_application()
{
    // A program streaming while the board reports IDLE holds the machine too.
    if (!machineAtRest(QStringLiteral("quit")) || !gate->mayLeave(QStringLiteral("Quitting")))
        return;
    ConfirmationBox box(this, QStringLiteral("Quit"), QStringLiteral("Quit the application?"));
    // The gate is asked a second time because a job may have started while the confirmation was
    // open; the first answer is out of date by then.
    if (box.getAnswer() != QMessageBox::Yes || !gate->mayLeave(QStringLiteral("Quitting")))
        return;
    quit();
}

void DevWidget::firmware_update()
{
    if (!machineAtRest(QStringLiteral("update firmware")))
        return;
    ConfirmationBox box(this, QStringLiteral("Firmware Update"),
                        QStringLiteral("Restart the controller into its bootloader and install the firmware?"));
    if (box.getAnswer() != QMessageBox::Yes)
        return;
    // The restart follows only a jump the gate accepted. If it refuses, the program keeps running
    // and no restart is announced.
    if (!gate->bootloaderJump())
        return;
    MessageBox(this, QStringLiteral("Restart"), QStringLiteral("Application will now restart to install firmware."));
    app_restart();
}

void DevWidget::app_restart()
{
    restart();
}

void DevWidget::handle_serial_num(const QString &serial)
{
    MessageBox(this, QStringLiteral("Serial Number"), QStringLiteral("Serial num %1").arg(serial));
}
