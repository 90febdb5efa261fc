/*
 * Builds the list of serial ports from Qt's port information, with USB ids where the system
 * reports them. In builds with QMX_TEST_HOOKS, an environment variable can replace that list: its
 * text is parsed into entries, and those whose path doesn't exist are then removed. Nothing is
 * kept between calls, so each one lists the ports anew.
 */
#include "core/link/PortEnumerator.h"

#include "core/AppLog.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace {
QList<SerialPortEntry> systemPorts()
{
    QList<SerialPortEntry> list;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry;
#ifdef Q_OS_WIN
        entry.name = info.portName();
#else
        entry.name = info.systemLocation();
#endif
        // An id the system doesn't report stays unset, which keeps it distinct from a real id of
        // 0.
        if (info.hasVendorIdentifier())
            entry.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            entry.productId = info.productIdentifier();
        list << entry;
    }
    return list;
}
} // namespace

QList<SerialPortEntry> PortEnumerator::ports() const
{
#ifdef QMX_TEST_HOOKS
    if (qEnvironmentVariableIsSet(kTestPortsVariable)) {
        // Like the system's list, only devices that are there: a board plugged in later
        // appears in a later search.
        QList<SerialPortEntry> present = parseTestPorts(qEnvironmentVariable(kTestPortsVariable));
        present.removeIf([](const SerialPortEntry &entry) { return !QFileInfo::exists(entry.name); });
        return present;
    }
#endif
    return systemPorts();
}

#ifdef QMX_TEST_HOOKS
QList<SerialPortEntry> PortEnumerator::parseTestPorts(const QString &entries)
{
    QList<SerialPortEntry> list;
    // An empty field succeeds and leaves the id unset; false means the text isn't hex or exceeds
    // 0xFFFF.
    const auto readId = [](const QString &text, std::optional<quint16> &id) {
        if (text.isEmpty())
            return true;
        bool ok = false;
        const uint value = text.toUInt(&ok, 16);
        if (!ok || value > 0xFFFF)
            return false;
        id = quint16(value);
        return true;
    };
    for (const QString &raw : entries.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed();
        // The ids are the last two fields; the path may hold colons of its own.
        const qsizetype pidColon = item.lastIndexOf(QLatin1Char(':'));
        // For "a:b:12:34" the colons found are at 6 and 3, so the path is "a:b". The check on
        // pidColon matters because Qt counts a negative start position from the end of the string.
        const qsizetype vidColon = pidColon > 0 ? item.lastIndexOf(QLatin1Char(':'), pidColon - 1) : -1;
        SerialPortEntry entry;
        if (vidColon <= 0 || !readId(item.mid(vidColon + 1, pidColon - vidColon - 1), entry.vendorId)
            || !readId(item.mid(pidColon + 1), entry.productId)) {
            LOG_WARNING() << QStringLiteral("%1: entry \"%2\" is not path:vid:pid").arg(QLatin1String(kTestPortsVariable), item);
            continue;
        }
        entry.name = item.left(vidColon);
        list << entry;
    }
    return list;
}
#endif
