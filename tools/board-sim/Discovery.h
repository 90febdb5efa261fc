#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

class BoardSim;
class QCommandLineParser;

// What answers on the port: the board's current firmware, its bootloader, its older
// text firmware, one of the look-alike devices with the board's USB ids, a device that
// never answers, or a board whose identity answer is cut short.
enum class SimMode { App, Bootloader, TextFirmware, Adapter, Fixture, Silent, Short };

struct DiscoveryOptions {
    SimMode mode = SimMode::App;
    // A jump restarts the board: the pty goes away and a new one appears at the same
    // link restartMs later, in the other mode. Without it jumps are logged and ignored.
    bool restart = false;
    int restartMs = 300;
    // Firmware version after "*J" once the bootloader has programmed a block.
    std::array<uint8_t, 3> flashedVersion{1, 6, 3};
    // Identity answers in two writes this many ms apart (0: one write).
    int identSplitMs = 0;
    // Unasked status reports every N ms until the program switches them off (0: none).
    int asyncMs = 0;
    // The pendant adapter's switch word.
    uint16_t switches = 0;
};

void addDiscoveryOptions(QCommandLineParser &parser);
// False with a message when an option can't be read.
bool readDiscoveryOptions(const QCommandLineParser &parser, DiscoveryOptions &out, QString &error);
bool parseVersion(const QString &text, std::array<uint8_t, 3> &out);

// The identity side of the simulated device: answers to the identity requests, the
// bootloader jump both ways, the bootloader's own command set and the pendant adapter.
class Discovery {
public:
    Discovery(BoardSim &sim, const DiscoveryOptions &options);

    SimMode mode() const { return m_mode; }
    // The bootloader reads the byte stream itself: no frames there.
    bool takesStream() const { return m_mode == SimMode::Bootloader; }
    void onStream(const QByteArray &bytes);
    // A program frame; true when it is handled here and the board's table must not see it.
    bool onFrame(uint8_t type, const QByteArray &payload);
    void onRaw(const QByteArray &bytes);
    // Called on every pass of the simulator's loop.
    void tick(qint64 nowMs);
    // Unasked reports are still due: the board is not idle.
    bool owesOutput() const;

    // A jump asked for a restart into this mode; BoardSim performs it between reads.
    bool restartPending() const { return m_restartTo.has_value(); }
    int restartMs() const { return m_opt.restartMs; }
    // Unasked status reports every `ms` from now on (0: none).
    void setAsyncMs(int ms) { m_opt.asyncMs = ms; }
    // Each unasked status report moves X on by `mm` first, so every one carries news.
    void setWander(float mm) { m_wander = mm; }
    // Called once the new pty is up.
    void restarted();

private:
    void answerIdent(const QByteArray &answer);
    void jump(SimMode to, const char *why);
    void onTextLine(const QByteArray &line);
    void bootByte(char c);
    void bootCommand(char letter);
    void bootPayloadDone();
    void bootReply(char letter);
    // The success reply `ok` to `command`, unless a test asked for `refused` or silence.
    void bootAnswer(char command, char ok, char refused);
    void logBoot(const QByteArray &what);

    BoardSim &m_sim;
    DiscoveryOptions m_opt;
    float m_wander = 0;
    SimMode m_mode;
    std::optional<SimMode> m_restartTo;
    QByteArray m_line;      // unframed text until its line feed
    qint64 m_lastAsync = 0;
    qint32 m_encoder = 0;

    // Bootloader state.
    bool m_star = false;    // an asterisk waits for its letter
    bool m_inText = false;  // a "$..." line is being read
    char m_collecting = 0;  // 'A', 'P' or 'V' while its bytes arrive
    qsizetype m_need = 0;
    QByteArray m_payload;
    uint32_t m_address = 0;
    bool m_addressOk = false;
    bool m_programmed = false;
    QByteArray m_flash;
};
