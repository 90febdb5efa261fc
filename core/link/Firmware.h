#pragma once
#include <QByteArray>
#include <QString>
#include <array>

// The one firmware version this program works with, the version of the last board
// identified, and the bytes that send a board to its bootloader.
namespace Firmware {

using Version = std::array<int, 3>; // major, minor, patch

inline constexpr Version kRequiredVersion{1, 6, 3};

// The image the board is flashed with: at least this many bytes, of which exactly these
// are written (13 blocks of 16,384).
inline constexpr qsizetype kImageSize = 16384 * 13;

// The packaged image, "fw/QMX-1.bin" among the resources (a test build may name another).
QString imagePath();
// Nothing when the image at `path` can be flashed; otherwise why not, as the operator
// reads it ("missing", "too short: 1000 bytes, 212992 needed").
QString imageProblem(const QString &path);

// Keeps the version of the last identity; [0, 0, 0] until the first.
void setFirmwareVersion(const Version &newVersion);
Version getFirmwareVersion();
// True when the stored version equals the required one in all three places; writes
// "Firmware is current [..]" or "Firmware version mismatch: [..]" to standard output.
bool checkFirmwareVersion();

// The exact gate: older and newer versions both fail it.
bool isRequiredVersion(const Version &version);
// "1.6.3"
QString versionText(const Version &version);
// "[1, 6, 3]"
QString bracketed(const Version &version);

// The two transmit items of the jump, in order: the unframed line of the older text
// firmware, then the type byte and command word the current firmware expects (to be framed).
QByteArray bootloaderJumpLine();
QByteArray bootloaderJumpCommand();

} // namespace Firmware
