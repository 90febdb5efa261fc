/*
 * Reads a count of thousandths of a degree from a file's first line and converts it to degrees,
 * printing the reason when that fails.
 */
#include "core/Raspi.h"

#include <QFile>
#include "core/NumberFormat.h"
#include <cstdio>

double get_cpu_temp(const QString &path)
{
#ifndef Q_OS_LINUX
    Q_UNUSED(path);
    return 0;
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("Error reading Raspi temperature: %s\n", qPrintable(file.errorString()));
        std::fflush(stdout);
        return 0;
    }
    const QByteArray line = file.readLine().trimmed();
    bool ok = false;
    const long long milli = line.toLongLong(&ok);
    // An empty file ends here too, as empty text is no number.
    if (!ok) {
        std::printf("Error reading Raspi temperature: invalid literal for int(): '%s'\n", line.constData());
        std::fflush(stdout);
        return 0;
    }
    // A line of 48312 gives 48.3.
    return round_decimals(static_cast<double>(milli) / 1000.0, 1);
#endif
}
