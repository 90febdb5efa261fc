/*
 * Keeps the last reported board version behind a mutex, judges versions against the required one,
 * and supplies what a flash needs: the image path, a check of that image and the jump bytes. A
 * version goes in through setFirmwareVersion, and checkFirmwareVersion reads it back through
 * getFirmwareVersion before passing it to isRequiredVersion. The remaining functions do not touch
 * the stored version.
 */
#include "core/link/Firmware.h"

#include "core/ResourcePath.h"
#include "core/link/BootloaderProtocol.h"

#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace Firmware {
namespace {
// Written by the search of the board link; the adapter link has a search of its own.
std::mutex g_mutex;
// All zeros cannot equal 1.6.3, so a check made before any version is stored reports a mismatch.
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
    // One copy serves both the verdict and the printed text, so they agree even if another thread
    // stores a new version in between.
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

QString imagePath()
{
#ifdef QMX_TEST_HOOKS
    if (const QString path = qEnvironmentVariable("QMX_TEST_FIRMWARE_IMAGE"); !path.isEmpty())
        return path;
#endif
    return resource_path(QStringLiteral("fw/QMX-1.bin"));
}

QString imageProblem(const QString &path)
{
    const QFileInfo image(path);
    if (!image.isFile() || !image.isReadable())
        return QStringLiteral("missing");
    // Only a lower bound: 212,991 bytes fail, 212,992 pass, and a longer file passes too.
    if (image.size() < kImageSize)
        return QStringLiteral("too short: %1 bytes, %2 needed").arg(image.size()).arg(kImageSize);
    return {};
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
