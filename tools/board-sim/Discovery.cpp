/*
 * Plays the identity side of the simulated port in one of seven modes, chosen on the command line
 * and changed later by restarts. Program frames enter through onFrame, which answers them or hands
 * them back to the board's command table. Unframed bytes enter through onRaw, while in bootloader
 * mode the whole stream goes to onStream, a byte-by-byte state machine for star commands and their
 * payloads. A jump just records the wanted mode; restarted, called once the new pty is up, makes
 * the switch and drops half-read input. Meanwhile tick sends the unasked status reports.
 */
#include "tools/board-sim/Discovery.h"

#include "core/link/BootloaderProtocol.h"
#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/BootControls.h"

#include <QCommandLineParser>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {
// The flash runs from kFlashStart up to but not including kFlashEnd: 0x34000 = 212992 bytes,
// exactly 13 blocks of kBlockSize.
constexpr uint32_t kFlashStart = 0x0800C000;
constexpr uint32_t kFlashEnd = 0x08040000;
constexpr qsizetype kBlockSize = 16384;
constexpr int kUnreadLimit = 1024;
constexpr uint8_t kAdapterStatus = 2;

QByteArray bytesOf(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// These names are both the accepted values of --mode and the words in the log lines. A new mode
// needs a case here and an entry in the loop of readDiscoveryOptions.
const char *modeName(SimMode mode)
{
    switch (mode) {
    case SimMode::App: return "app";
    case SimMode::Bootloader: return "bootloader";
    case SimMode::TextFirmware: return "text-firmware";
    case SimMode::Adapter: return "adapter";
    case SimMode::Fixture: return "fixture";
    case SimMode::Silent: return "silent";
    case SimMode::Short: return "short";
    }
    return "?";
}

const QCommandLineOption kMode(QStringLiteral("mode"),
                               QStringLiteral("What answers: app, bootloader, text-firmware, adapter, fixture, "
                                              "silent or short (identity cut to 7 bytes)."),
                               QStringLiteral("MODE"), QStringLiteral("app"));
const QCommandLineOption kRestart(QStringLiteral("restart"),
                                  QStringLiteral("A bootloader jump (or \"*J\") restarts the board: the pty goes "
                                                 "and comes back at the same link. Without it jumps are ignored."));
const QCommandLineOption kRestartMs(QStringLiteral("restart-ms"), QStringLiteral("How long a restart takes."),
                                    QStringLiteral("N"), QStringLiteral("300"));
const QCommandLineOption kFlashed(QStringLiteral("flashed-version"),
                                  QStringLiteral("Firmware version after a flash and \"*J\"."), QStringLiteral("X.Y.Z"),
                                  QStringLiteral("1.6.3"));
const QCommandLineOption kIdentSplit(QStringLiteral("ident-split-ms"),
                                     QStringLiteral("Identity answers in two writes N ms apart."), QStringLiteral("N"),
                                     QStringLiteral("0"));
const QCommandLineOption kAsync(QStringLiteral("async-ms"),
                                QStringLiteral("Unasked status reports every N ms until switched off."),
                                QStringLiteral("N"), QStringLiteral("0"));
const QCommandLineOption kSwitches(QStringLiteral("switches"), QStringLiteral("The pendant adapter's switch word."),
                                   QStringLiteral("N"), QStringLiteral("0"));
} // namespace

void addDiscoveryOptions(QCommandLineParser &parser)
{
    parser.addOptions({kMode, kRestart, kRestartMs, kFlashed, kIdentSplit, kAsync, kSwitches});
}

// Parts are stored as they are read, so a failure can leave out half changed: "1.6.300" stores 1
// and 6, then fails because 300 does not fit a byte.
bool parseVersion(const QString &text, std::array<uint8_t, 3> &out)
{
    const QStringList v = text.split(QLatin1Char('.'));
    if (v.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint n = v[i].toUInt(&ok);
        if (!ok || n > 255)
            return false;
        out[size_t(i)] = uint8_t(n);
    }
    return true;
}

bool readDiscoveryOptions(const QCommandLineParser &parser, DiscoveryOptions &out, QString &error)
{
    const QString mode = parser.value(kMode);
    bool found = false;
    for (SimMode m : {SimMode::App, SimMode::Bootloader, SimMode::TextFirmware, SimMode::Adapter, SimMode::Fixture,
                      SimMode::Silent, SimMode::Short}) {
        if (mode == QLatin1String(modeName(m))) {
            out.mode = m;
            found = true;
        }
    }
    if (!found) {
        error = QStringLiteral("--mode must be app, bootloader, text-firmware, adapter, fixture, silent or short");
        return false;
    }
    if (!parseVersion(parser.value(kFlashed), out.flashedVersion)) {
        error = QStringLiteral("--flashed-version must be X.Y.Z");
        return false;
    }
    out.restart = parser.isSet(kRestart);
    out.restartMs = parser.value(kRestartMs).toInt();
    out.identSplitMs = parser.value(kIdentSplit).toInt();
    out.asyncMs = parser.value(kAsync).toInt();
    out.switches = uint16_t(parser.value(kSwitches).toUInt());
    return true;
}

// The flash starts filled with 0xFF, the same as after an erase, so a blank check succeeds before
// anything is programmed.
Discovery::Discovery(BoardSim &sim, const DiscoveryOptions &options)
    : m_sim(sim)
    , m_opt(options)
    , m_mode(options.mode)
    , m_flash(kFlashEnd - kFlashStart, char(0xFF))
{
}

// With a split set, a 7-byte answer goes out as 3 bytes, then 4. The sleep blocks this thread in
// between, and an answer under 2 bytes is sent whole because it has no two halves.
void Discovery::answerIdent(const QByteArray &answer)
{
    if (m_opt.identSplitMs <= 0 || answer.size() < 2) {
        m_sim.writeRaw(answer);
        return;
    }
    const qsizetype half = answer.size() / 2;
    m_sim.writeRaw(answer.left(half));
    ::usleep(useconds_t(m_opt.identSplitMs) * 1000);
    m_sim.writeRaw(answer.mid(half));
}

// The current mode stays in force until restarted() runs, so input that arrives between the jump
// and the restart is still handled the old way.
void Discovery::jump(SimMode to, const char *why)
{
    m_sim.logLine(QByteArray("{\"t\":") + QByteArray::number(m_sim.elapsedMs()) + ",\"jump\":\"" + why
                  + "\",\"to\":\"" + modeName(to) + "\",\"restart\":" + (m_opt.restart ? "true" : "false") + "}");
    if (m_opt.restart)
        m_restartTo = to;
}

void Discovery::restarted()
{
    if (!m_restartTo)
        return;
    m_mode = *m_restartTo;
    m_restartTo.reset();
    // Input cut off by the restart must not join up with the first bytes from the new pty, for
    // example as a payload still being collected.
    m_line.clear();
    m_star = m_inText = false;
    m_collecting = 0;
    m_payload.clear();
    BoardState &s = m_sim.state();
    s.asyncReports = true;
    s.plannerFill = 0;
    // The new version shows only if a block was programmed since the bootloader was last entered,
    // as entering it clears m_programmed below. The flash contents themselves outlive the restart.
    if (m_mode == SimMode::App && m_programmed)
        s.version = m_opt.flashedVersion;
    if (m_mode == SimMode::Bootloader)
        m_programmed = false;
    m_sim.logLine(QByteArray("{\"t\":") + QByteArray::number(m_sim.elapsedMs()) + ",\"restarted\":\""
                  + modeName(m_mode) + "\"}");
}

// True means the frame is used up, even when nothing was sent; false lets the board's own table
// answer it.
bool Discovery::onFrame(uint8_t type, const QByteArray &payload)
{
    switch (m_mode) {
    case SimMode::App:
        // Identity is answered here only when it must be split; otherwise it falls through to the
        // board's table. The model is sent counting from zero, so model 1 with version 1.6.3 gives
        // the payload 0, 1, 6, 3.
        if (type == bootproto::kIdentType && m_opt.identSplitMs > 0) {
            QByteArray p;
            p.append(char(m_sim.state().model - 1));
            for (uint8_t v : m_sim.state().version)
                p.append(char(v));
            answerIdent(boardFrame(bootproto::kIdentType, p));
            return true;
        }
        // A jump frame with any other payload is swallowed without an answer.
        if (type == bootproto::kJumpType) {
            if (payload == bytesOf(bootproto::kJumpWord))
                jump(SimMode::Bootloader, "word");
            return true;
        }
        // The two switches only note the new state here and then fall through, so the board's
        // table sees these commands too.
        if (type == sim::CMD_ENABLE_ASYNC)
            m_sim.state().asyncReports = true;
        if (type == sim::CMD_DISABLE_ASYNC)
            m_sim.state().asyncReports = false;
        return false; // the board's own table answers the rest
    case SimMode::Short:
        if (type == bootproto::kIdentType) {
            QByteArray p;
            p.append(char(m_sim.state().model - 1));
            for (uint8_t v : m_sim.state().version)
                p.append(char(v));
            // The complete frame is built first and then loses its last byte, so what arrives is a
            // correct beginning that never completes.
            answerIdent(boardFrame(bootproto::kIdentType, p).left(bootproto::kIdentFrameLength - 1));
            return true;
        }
        return false;
    case SimMode::Adapter:
        if (type == bootproto::kIdentType)
            answerIdent(boardFrame(bootproto::kIdentType, bytesOf(bootproto::kAdapterName)));
        if (type == kAdapterStatus) {
            QByteArray p;
            // The count grows by 4 with each status request and is sent low byte first: the 65th
            // answer carries 260 as 04 01 00 00. The switch word follows in the same byte order.
            m_encoder += 4;
            for (int i = 0; i < 4; ++i)
                p.append(char((uint32_t(m_encoder) >> (8 * i)) & 0xFF));
            p.append(char(m_opt.switches & 0xFF));
            p.append(char(m_opt.switches >> 8));
            m_sim.writeRaw(boardFrame(kAdapterStatus, p));
        }
        return true;
    case SimMode::Fixture:
        if (type == bootproto::kIdentType)
            answerIdent(boardFrame(bootproto::kIdentType, bytesOf(bootproto::kProgrammerName)));
        return true;
    case SimMode::TextFirmware:
    case SimMode::Bootloader:
    case SimMode::Silent:
        return true; // none of them speaks frames
    }
    return true;
}

void Discovery::onRaw(const QByteArray &bytes)
{
    if (m_mode != SimMode::TextFirmware)
        return; // the current firmware ignores unframed bytes
    for (char c : bytes) {
        m_line.append(c);
        if (c == '\n') {
            onTextLine(m_line);
            m_line.clear();
        } else if (m_line.size() > 256) {
            // A line that passes 256 bytes without a line feed is dropped, which bounds the
            // buffer; the next byte starts a new line.
            m_line.clear();
        }
    }
}

void Discovery::onTextLine(const QByteArray &line)
{
    // The line still carries its line feed and the comparison is exact, so extra characters before
    // or after a request make it go unanswered.
    if (line == bytesOf(bootproto::kTextIdentRequest))
        answerIdent(bytesOf(bootproto::kTextFirmwarePrefix) + " QMX-1 v1.2.0\n");
    else if (line == bytesOf(bootproto::kJumpLine))
        jump(SimMode::Bootloader, "line");
}

bool Discovery::owesOutput() const
{
    return m_mode == SimMode::App && m_opt.asyncMs > 0 && m_sim.state().asyncReports;
}

void Discovery::tick(qint64 nowMs)
{
    if (!owesOutput()) {
        // While no reports are due the timer follows the clock, so the first report comes a full
        // period after they are switched on, not at once.
        m_lastAsync = nowMs;
        return;
    }
    if (nowMs - m_lastAsync >= m_opt.asyncMs) {
        // The timer is reset before the unread check, so a report held back is skipped for a whole
        // period and not retried on the next pass.
        m_lastAsync = nowMs;
        // Nobody reads the port: a report would only back up in the line, where the
        // byte counts can no longer see it (the kernel shows only its first 4 KB).
        if (m_sim.unreadBytes() >= kUnreadLimit)
            return;
        // The remainder keeps X within 500 of zero: 499.5 moved on by 1 becomes 0.5.
        if (m_wander != 0)
            m_sim.state().position[0] = std::fmod(m_sim.state().position[0] + m_wander, 500.0f);
        m_sim.sendReport(sim::STATUS_LITE);
    }
}

// --- bootloader ---

void Discovery::onStream(const QByteArray &bytes)
{
    BootControls::instance().received(bytes);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_collecting) {
            // Payload bytes bypass bootByte, so an asterisk inside a block is data. With 1 of 4
            // bytes held and 10 arriving, take is 3 and i ends at 2; the loop's own increment then
            // moves to the first byte after the payload.
            const qsizetype take = std::min(m_need - m_payload.size(), bytes.size() - i);
            m_payload.append(bytes.constData() + i, take);
            i += take - 1;
            if (m_payload.size() == m_need)
                bootPayloadDone();
            continue;
        }
        bootByte(bytes[i]);
    }
}

void Discovery::bootByte(char c)
{
    // An open text line comes before the star check, so an asterisk inside it is plain text. The
    // line ends at its line feed or is dropped once it passes 64 bytes.
    if (m_inText) {
        m_line.append(c);
        if (c == '\n') {
            m_inText = false;
            if (m_line == bytesOf(bootproto::kTextIdentRequest)) {
                logBoot("\"ident\"");
                answerIdent(bytesOf(bootproto::kBootloaderIdent));
            }
            m_line.clear();
        } else if (m_line.size() > 64) {
            m_inText = false;
            m_line.clear();
        }
        return;
    }
    // Whatever follows an asterisk is taken as the command letter, even another asterisk: in "**e"
    // the second one is an unknown command and the e is ignored.
    if (m_star) {
        m_star = false;
        bootCommand(c);
        return;
    }
    if (c == '*')
        m_star = true;
    else if (c == '$') {
        m_inText = true;
        m_line = "$";
    }
    // Anything else (the program's frames) means nothing to the bootloader.
}

void Discovery::bootCommand(char letter)
{
    logBoot(QByteArray("\"") + letter + "\"");
    switch (letter) {
    case 'e':
        // The erase takes effect before the reply is chosen, so an injected refusal or silence
        // still leaves the flash erased.
        m_flash.fill(char(0xFF));
        BootControls::instance().flashChanged(m_flash);
        bootAnswer('e', 'E', 'e');
        break;
    case 'b':
        // Blank means that each byte is 0xFF. A genuine refusal goes straight to bootReply, so the
        // injected faults are consulted only for steps that succeeded.
        if (m_flash.count(char(0xFF)) == m_flash.size())
            bootAnswer('b', 'B', 'b');
        else
            bootReply('b');
        break;
    case 'A':
        // From here onStream gathers the next m_need bytes and then calls bootPayloadDone; no
        // reply goes out before that.
        m_collecting = 'A';
        m_need = 4;
        m_payload.clear();
        break;
    case 'P':
    case 'V':
        m_collecting = letter;
        m_need = kBlockSize;
        m_payload.clear();
        break;
    case 'J':
        jump(SimMode::App, "*J");
        break;
    default:
        break;
    }
}

void Discovery::bootPayloadDone()
{
    const char what = m_collecting;
    m_collecting = 0;
    // Taken from the address set earlier, so it means something only while m_addressOk holds; the
    // 'A' branch doesn't use it.
    const qsizetype offset = qsizetype(m_address) - qsizetype(kFlashStart);
    if (what == 'A') {
        // The address arrives high byte first: 08 01 00 00 is 0x08010000, which is offset 0x4000.
        // The casts to uint8_t stop bytes above 0x7F from being sign-extended.
        m_address = (uint32_t(uint8_t(m_payload[0])) << 24) | (uint32_t(uint8_t(m_payload[1])) << 16)
                    | (uint32_t(uint8_t(m_payload[2])) << 8) | uint32_t(uint8_t(m_payload[3]));
        // A whole block must fit, so the highest accepted address is 0x0803C000. Alignment to a
        // block is not required.
        m_addressOk = m_address >= kFlashStart && m_address + kBlockSize <= kFlashEnd;
        logBoot("\"address\",\"addr\":\"" + QByteArray::number(m_address, 16) + "\"");
        if (m_addressOk)
            bootAnswer('A', 'A', 'a');
        else
            bootReply('a');
    } else if (what == 'P') {
        if (m_addressOk) {
            // The address does not move on afterwards: a following 'V' checks this same block, and
            // the next block needs its own 'A'.
            m_flash.replace(offset, kBlockSize, m_payload);
            m_programmed = true;
            BootControls::instance().flashChanged(m_flash);
            bootAnswer('P', 'P', 'p');
        } else {
            bootReply('p');
        }
    } else if (what == 'V') {
        if (m_addressOk && m_flash.mid(offset, kBlockSize) == m_payload)
            bootAnswer('V', 'V', 'v');
        else
            bootReply('v');
    }
    m_payload.clear();
}

// No letter from the controls means silence: nothing goes to the port and just the log shows that
// the command was handled.
void Discovery::bootAnswer(char command, char ok, char refused)
{
    if (const std::optional<char> letter = BootControls::instance().reply(command, ok, refused))
        bootReply(*letter);
    else
        logBoot(QByteArray("\"silent\",\"to\":\"") + command + "\"");
}

void Discovery::bootReply(char letter)
{
    m_sim.writeRaw(QByteArray("*") + letter);
}

void Discovery::logBoot(const QByteArray &what)
{
    // The text is pasted into the JSON as it is, so callers bring their own quotes and may add
    // further fields, as the address step does.
    m_sim.logLine("{\"t\":" + QByteArray::number(m_sim.elapsedMs()) + ",\"boot\":" + what + "}");
}
