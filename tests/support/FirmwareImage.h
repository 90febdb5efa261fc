#pragma once
// The firmware image a test gives the program to flash: made here, written to a file of
// the test's own, and named to the program (test builds read QMX_TEST_FIRMWARE_IMAGE).
#include "core/link/Firmware.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace firmwareimage {

inline constexpr const char *kVariable = "QMX_TEST_FIRMWARE_IMAGE";

// Writes `size` bytes to `path`; true when written whole.
inline bool write(const QString &path, qsizetype size = Firmware::kImageSize)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, '\x5a')) == size;
}

// The image the program of this process takes for the rest of the test (none: `path`
// need not exist).
inline void use(const QString &path)
{
    qputenv(kVariable, path.toLocal8Bit());
}

inline void forget()
{
    qunsetenv(kVariable);
}

// The environment entry for a program run as its own process.
inline QString envEntry(const QString &path)
{
    return QString::fromLatin1(kVariable) + QLatin1Char('=') + path;
}

} // namespace firmwareimage
