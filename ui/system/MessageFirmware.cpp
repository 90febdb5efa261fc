/*
 * Drives a board's bootloader through a firmware update as a state machine. The constructor checks
 * the image and sends the erase; after that either a boot signal from HardwareEvents or an expired
 * deadline seen by tick() moves the update on. Erase, blank check, a program pass and a verify
 * pass follow one another with pauses between, and within a pass each block takes an address
 * exchange and then a data exchange. m_phase tells which reply is awaited, so one that does not
 * fit cannot advance the update. A failure ends the run, and Close is the way out in both cases.
 */
#include "ui/system/MessageFirmware.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/SystemIcon.h"
#include "ui/system/TestTrace.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The set-address command is followed by four address bytes, program and verify by one block of
// data; the others are sent alone.
const QByteArray kErase = QByteArrayLiteral("*e");
const QByteArray kBlankCheck = QByteArrayLiteral("*b");
const QByteArray kSetAddress = QByteArrayLiteral("*A");
const QByteArray kProgram = QByteArrayLiteral("*P");
const QByteArray kVerify = QByteArrayLiteral("*V");
const QByteArray kJump = QByteArrayLiteral("*J");

// The highest byte goes first: the shifts are 24, 16, 8 and 0, so 0x12345678 becomes 12 34 56 78
// whatever the byte order of the host.
QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * (3 - i))) & 0xFF);
    return out;
}

// Both factors are made unsigned before the multiplication, so an address in the upper half of the
// 32-bit range does not overflow a signed int. Block 0 lies at kFlashStart, block 2 two block
// sizes above it.
quint32 blockAddress(int block)
{
    return MessageFirmware::kFlashStart + quint32(block) * quint32(MessageFirmware::kBlockSize);
}
} // namespace

QString MessageFirmware::defaultImagePath()
{
    return Firmware::imagePath();
}

// The share of the image that lies before this block, so a pass starts at 0.0. It is rounded to a
// whole number first and then printed with one decimal: 12.4 reads "12.0" and 12.5 reads "13.0".
QString MessageFirmware::percentText(int block)
{
    const double share = double(block) * double(kBlockSize) / double(kImageSize) * 100.0;
    return QString::number(std::round(share), 'f', 1);
}

MessageFirmware::MessageFirmware(QWidget *parent, CommPort *comm_, HardwareEvents *hwEvents_)
    : MessageFirmware(parent, comm_, hwEvents_, Options{defaultImagePath(), nullptr})
{
}

MessageFirmware::MessageFirmware(QWidget *parent, CommPort *comm_, HardwareEvents *hwEvents_, const Options &options)
    : QWidget(parent)
    , comm(comm_)
    , hwEvents(hwEvents_)
    , m_clock(&Clock::or_system(options.clock))
    , m_imagePath(options.imagePath)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *layout = new QVBoxLayout(this);

    auto *title = new QLabel(QStringLiteral("Firmware Update"), this);
    title->setObjectName(QStringLiteral("FirmwareTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(systemIcon(QStringLiteral("res/firmware_update.png"), 100, this), 0, Qt::AlignHCenter);

    log = new QPlainTextEdit(this);
    log->setObjectName(QStringLiteral("Firmware"));
    // The transcript is the record of what was done to the board: nobody edits it.
    log->setReadOnly(true);
    log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A landscape screen has no room for 600 px of log below the title and picture.
    log->setMinimumSize(600, portrait ? 600 : 400);
    layout->addWidget(log);

    close_button = new ResizablePushButton(QStringLiteral("Close"), this);
    close_button->setMinimumHeight(40);
    close_button->setMaximumHeight(80);
    close_button->setMaxFontSize(28);
    close_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Stays disabled until finish() or fail(), so the page cannot be closed from here while the
    // flash is being written.
    close_button->setEnabled(false);
    set_widget_style(close_button, QStringLiteral("SettingsDisabled"));
    layout->addWidget(close_button);
    connect(close_button, &QPushButton::clicked, this, &MessageFirmware::close_handler);

    connect(hwEvents, &HardwareEvents::boot_erase_complete, this, &MessageFirmware::boot_erase_complete);
    connect(hwEvents, &HardwareEvents::boot_blank_ok, this, &MessageFirmware::boot_blank_ok);
    connect(hwEvents, &HardwareEvents::boot_blank_failed, this, &MessageFirmware::boot_blank_failed);
    connect(hwEvents, &HardwareEvents::boot_address_ok, this, &MessageFirmware::boot_address_ok);
    connect(hwEvents, &HardwareEvents::boot_address_fail, this, &MessageFirmware::boot_address_fail);
    connect(hwEvents, &HardwareEvents::boot_program_ok, this, &MessageFirmware::boot_program_ok);
    connect(hwEvents, &HardwareEvents::boot_program_fail, this, &MessageFirmware::boot_program_fail);
    connect(hwEvents, &HardwareEvents::boot_verify_ok, this, &MessageFirmware::boot_verify_ok);
    connect(hwEvents, &HardwareEvents::boot_verify_fail, this, &MessageFirmware::boot_verify_fail);

    // Deadlines are polled, so an expiry can be noticed up to about one tick period late.
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &MessageFirmware::tick);

    // Last in the constructor: the erase goes out from here, so the reply slots must be connected,
    // and a bad image leads straight to fail(), which uses the close button and the timer.
    start();
}

qint64 MessageFirmware::now() const
{
    return m_clock->now();
}

// There is one deadline at a time, and a new one replaces the old. At clock time 1000, arm(500)
// sets 1500. A running timer is left alone, since starting it again would only put off the next
// look at the clock.
void MessageFirmware::arm(int ms)
{
    m_deadline = now() + ms;
    if (!m_tick.isActive())
        m_tick.start();
}

void MessageFirmware::send(const QByteArray &bytes)
{
    comm->cp->transmit(bytes);
}

void MessageFirmware::addLog(const QString &text)
{
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    traceText("FIRMWARE", "log", log->toPlainText());
}

QString MessageFirmware::logText() const
{
    return log->toPlainText();
}

bool MessageFirmware::loadImage()
{
    // Checked before anything reaches the board: an erase followed by a short image
    // would leave a board with no firmware at all.
    QFile file(m_imagePath);
    QByteArray image;
    if (file.open(QIODevice::ReadOnly))
        image = file.readAll();
    // A file that cannot be opened leaves the array empty and fails this same check with 0 bytes.
    // fail() has already run when false is returned, so callers just return.
    if (image.size() < kImageSize) {
        addLog(QStringLiteral("Firmware image missing or too short.\n"));
        fail(QStringLiteral("image %1: %2 bytes, %3 needed").arg(m_imagePath).arg(image.size()).arg(kImageSize));
        return false;
    }
    // Bytes beyond the expected size are dropped, so a longer file does not change what is sent.
    m_image = image.left(kImageSize);
    return true;
}

void MessageFirmware::start()
{
    addLog(QStringLiteral("Firmware update required.\n"));
    addLog(QStringLiteral("Updated started:\n"));
    // Set before the image is checked, because a failed check clears it again through fail().
    auto_program = true;
    if (!loadImage())
        return;
    addLog(QStringLiteral("Erase..."));
    // The phase changes before the command is sent, so that the reply meets the phase that waits
    // for it.
    m_phase = Phase::Erasing;
    send(kErase);
    arm(kEraseMs);
}

// The pause uses the same deadline as the replies: when it runs out, tick() starts the stored
// stage. A reply repeated meanwhile finds the phase Pause and starts nothing.
void MessageFirmware::pauseThen(Stage next)
{
    m_phase = Phase::Pause;
    m_afterPause = next;
    arm(kPauseMs);
}

void MessageFirmware::runStage(Stage stage)
{
    switch (stage) {
    case Stage::BlankCheck:
        addLog(QStringLiteral("Blank Check..."));
        m_phase = Phase::BlankChecking;
        send(kBlankCheck);
        arm(kBlankCheckMs);
        break;
    case Stage::Program:
        startPass(Pass::Program);
        break;
    case Stage::Verify:
        startPass(Pass::Verify);
        break;
    case Stage::Finish:
        finish();
        break;
    }
}

// Only the first address is sent from here; replies carry the pass on. boot_address_ok calls
// writeBlock, the program or verify reply calls blockDone, and that sets the next address until
// kBlockCount is reached.
void MessageFirmware::startPass(Pass pass)
{
    // The image is read again for each pass, as the board sees it written and compared.
    if (!loadImage())
        return;
    m_pass = pass;
    m_block = 0;
    setAddress(m_block);
}

void MessageFirmware::setAddress(int block)
{
    // The status fields hold 0 while an answer is awaited, 1 after an acceptance and -1 after a
    // refusal.
    address_status = 0;
    m_phase = Phase::SettingAddress;
    send(kSetAddress);
    send(bigEndian(blockAddress(block)));
    arm(kReplyMs);
}

void MessageFirmware::writeBlock()
{
    const bool program = m_pass == Pass::Program;
    addLog((program ? QStringLiteral("Programming...") : QStringLiteral("Verifying...")) + percentText(m_block)
           + QStringLiteral("%\n"));
    m_phase = Phase::Writing;
    send(program ? kProgram : kVerify);
    (program ? program_status : verify_status) = 0;
    // Both passes send the same slice of the image: block 3 starts at byte 3 * kBlockSize. In the
    // verify pass the board compares it instead of writing it.
    send(m_image.mid(m_block * kBlockSize, kBlockSize));
    arm(kReplyMs);
}

void MessageFirmware::blockDone()
{
    // Counts up before comparing: with 4 blocks, finishing block 2 asks for the address of block
    // 3, and finishing block 3 ends the pass.
    if (++m_block < kBlockCount) {
        setAddress(m_block);
        return;
    }
    if (m_pass == Pass::Program) {
        addLog(QStringLiteral("\nProgram completed successfully.\n\n"));
        pauseThen(Stage::Verify);
    } else {
        addLog(QStringLiteral("\nVerify completed successfully.\n\n"));
        pauseThen(Stage::Finish);
    }
}

// The board has not been told to start the new firmware yet; that happens when Close is pressed.
void MessageFirmware::finish()
{
    auto_program = false;
    m_phase = Phase::Finished;
    m_tick.stop();
    addLog(QStringLiteral("Firmware updated successfully.\n\n"));
    addLog(QStringLiteral("Click Close to continue."));
    close_button->setEnabled(true);
    set_widget_style(close_button, QStringLiteral("Settings"));
    close_button->scale();
    LOG_INFO() << "Firmware updated.";
}

// The reason goes to the application log only. Callers write the operator's line into the page's
// log themselves before calling.
void MessageFirmware::fail(const QString &reason)
{
    // Nothing is retried; Close leads out of the page (to a new search), so the operator
    // is never left on a page that nothing else can replace.
    auto_program = false;
    m_phase = Phase::Failed;
    m_tick.stop();
    close_button->setEnabled(true);
    set_widget_style(close_button, QStringLiteral("Settings"));
    close_button->scale();
    LOG_ERROR() << QStringLiteral("Firmware update failed: %1").arg(reason);
}

QString MessageFirmware::passName() const
{
    return m_pass == Pass::Program ? QStringLiteral("programming") : QStringLiteral("verifying");
}

// One timer serves the reply timeouts, the pauses and the delay before closing; the phase decides
// what an expired deadline means.
void MessageFirmware::tick()
{
    if (now() < m_deadline)
        return;
    switch (m_phase) {
    case Phase::Erasing:
        addLog(QStringLiteral("Timeout.\n"));
        fail(QStringLiteral("no answer to the erase"));
        break;
    case Phase::BlankChecking:
        addLog(QStringLiteral("Timeout.\n"));
        fail(QStringLiteral("no answer to the blank check"));
        break;
    case Phase::Writing:
        addLog(QStringLiteral("Timeout.\n"));
        fail(QStringLiteral("no answer to %1 block %2").arg(passName()).arg(m_block));
        break;
    case Phase::SettingAddress:
        addLog(QStringLiteral("Timeout\n"));
        // Base 16 without padding: an address of 0x1000 is shown as "0x1000", in lower case where
        // letters occur.
        addLog(QStringLiteral("Set address 0x%1 failed.").arg(blockAddress(m_block), 0, 16));
        fail(QStringLiteral("no answer to setting address 0x%1").arg(blockAddress(m_block), 0, 16));
        break;
    case Phase::Pause:
        // A stage that talks to the board arms a new deadline, and finish() stops the timer, so
        // the expired one does not fire again.
        runStage(m_afterPause);
        break;
    case Phase::Closing:
        // The phase is settled and the timer stopped before dismiss goes out, so the signal is not
        // repeated by a later tick.
        m_phase = Phase::Closed;
        m_tick.stop();
        emit dismiss();
        break;
    // Nothing is awaited in these phases. The timer was stopped on the way in, and a tick that
    // still arrives just stops it again.
    case Phase::Finished:
    case Phase::Failed:
    case Phase::Closed:
        m_tick.stop();
        break;
    }
}

// After a success the page leaves in two steps, with dismiss following from tick() once the delay
// is over; after a failure it leaves at once. In other phases a call does nothing.
void MessageFirmware::close_handler()
{
    if (m_phase == Phase::Finished) {
        // Disabled before anything is sent, so a second click cannot queue another jump.
        close_button->setEnabled(false);
        set_widget_style(close_button, QStringLiteral("SettingsDisabled"));
        send(kJump);
        // The jump is queued ahead of the close, so the board hears it before the port goes.
        comm->closeSerialPort();
        m_phase = Phase::Closing;
        // finish() stopped the timer, and arming starts it again for this last wait.
        arm(kCloseMs);
    } else if (m_phase == Phase::Failed) {
        // No jump into a firmware that may be half written; the port is released so the
        // search that follows the page finds whatever the board now is.
        close_button->setEnabled(false);
        set_widget_style(close_button, QStringLiteral("SettingsDisabled"));
        comm->closeSerialPort();
        m_phase = Phase::Closed;
        emit dismiss();
    }
}

void MessageFirmware::boot_erase_complete()
{
    addLog(QStringLiteral("Complete\n"));
    if (m_phase == Phase::Erasing)
        pauseThen(Stage::BlankCheck);
}

void MessageFirmware::boot_blank_ok()
{
    addLog(QStringLiteral("Complete\n"));
    if (m_phase == Phase::BlankChecking)
        pauseThen(Stage::Program);
}

void MessageFirmware::boot_blank_failed()
{
    // A refusal that comes after the timeout finds the phase Failed and is dropped, so the failure
    // is not reported twice.
    if (m_phase != Phase::BlankChecking)
        return;
    addLog(QStringLiteral("FAILED!\n"));
    fail(QStringLiteral("the flash is not blank after the erase"));
}

void MessageFirmware::boot_address_ok()
{
    // Only an awaited answer may start a write; a late or repeated one would otherwise send the
    // block's data a second time.
    if (m_phase != Phase::SettingAddress)
        return;
    address_status = 1;
    writeBlock();
}

void MessageFirmware::boot_address_fail()
{
    if (m_phase != Phase::SettingAddress)
        return;
    address_status = -1;
    addLog(QStringLiteral("Set address 0x%1 failed.").arg(blockAddress(m_block), 0, 16));
    fail(QStringLiteral("address 0x%1 refused").arg(blockAddress(m_block), 0, 16));
}

void MessageFirmware::boot_program_ok()
{
    // Both passes share the phase Writing, so the pass is checked as well: a leftover program
    // reply must not count as a verified block.
    if (m_phase != Phase::Writing || m_pass != Pass::Program)
        return;
    program_status = 1;
    blockDone();
}

void MessageFirmware::boot_program_fail()
{
    if (m_phase != Phase::Writing || m_pass != Pass::Program)
        return;
    program_status = -1;
    addLog(QStringLiteral(" Program failed.\n"));
    fail(QStringLiteral("programming block %1 refused").arg(m_block));
}

void MessageFirmware::boot_verify_ok()
{
    if (m_phase != Phase::Writing || m_pass != Pass::Verify)
        return;
    verify_status = 1;
    blockDone();
}

void MessageFirmware::boot_verify_fail()
{
    if (m_phase != Phase::Writing || m_pass != Pass::Verify)
        return;
    verify_status = -1;
    addLog(QStringLiteral(" Verify failed.\n"));
    // m_block still names the block that differs, since only blockDone() moves it on.
    fail(QStringLiteral("block %1 differs from the image").arg(m_block));
}
