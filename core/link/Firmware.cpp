#include "core/link/Firmware.h"

#include "core/link/BootloaderProtocol.h"

#include <cstdio>
#include <mutex>

namespace Firmware {
namespace {
// Written by the search of the board link; the adapter link has a search of its own.
std::mutex g_mutex;
Version g_version{0, 0, 0};
} // namespace

void setFirmwareVersion(const Version &newVersion)
{
    std::lock_guard lock(g_mutex);
    g_version = newVersion;
}

Version getFirmwareVersion()
{
    std::lock_guard lock(g_mutex);
    return g_version;
}

bool checkFirmwareVersion()
{
    const Version version = getFirmwareVersion();
    const bool current = isRequiredVersion(version);
    std::printf("%s%s\n", current ? "Firmware is current " : "Firmware version mismatch: ",
                qPrintable(bracketed(version)));
    std::fflush(stdout);
    return current;
}

bool isRequiredVersion(const Version &version)
{
    return version == kRequiredVersion;
}

QString versionText(const Version &version)
{
    return QStringLiteral("%1.%2.%3").arg(version[0]).arg(version[1]).arg(version[2]);
}

QString bracketed(const Version &version)
{
    return QStringLiteral("[%1, %2, %3]").arg(version[0]).arg(version[1]).arg(version[2]);
}

QByteArray bootloaderJumpLine()
{
    return QByteArray(bootproto::kJumpLine.data(), qsizetype(bootproto::kJumpLine.size()));
}

QByteArray bootloaderJumpCommand()
{
    return char(bootproto::kJumpType) + QByteArray(bootproto::kJumpWord.data(), qsizetype(bootproto::kJumpWord.size()));
}

} // namespace Firmware
