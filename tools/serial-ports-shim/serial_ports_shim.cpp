// A stand-in for the system's serial port list, preloaded (LD_PRELOAD) into a program
// built without test seams, so that it finds a simulated board as it would find a board
// on the USB bus. The ports come from QMX_SHIM_SERIAL_PORTS ("path:vid:pid", hex ids,
// separated by commas); nothing else of the program is touched.
#include <QList>
#include <QSerialPortInfo>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

// The serial library's own description of one port, as its list builds it.
class QSerialPortInfoPrivate {
public:
    QString portName;
    QString device;
    QString description;
    QString manufacturer;
    QString serialNumber;
    quint16 vendorIdentifier = 0;
    quint16 productIdentifier = 0;
    bool hasVendorIdentifier = false;
    bool hasProductIdentifier = false;
};

// Named as the library's own list builders are, so it may build entries as they do.
QList<QSerialPortInfo> availablePortsByFiltersOfDevices(bool &ok)
{
    ok = true;
    QList<QSerialPortInfo> list;
    const QStringList entries = qEnvironmentVariable("QMX_SHIM_SERIAL_PORTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QStringList fields = entry.trimmed().split(QLatin1Char(':'));
        if (fields.size() != 3)
            continue;
        QSerialPortInfoPrivate port;
        port.device = fields[0];
        port.portName = fields[0].section(QLatin1Char('/'), -1);
        port.vendorIdentifier = quint16(fields[1].toUInt(&port.hasVendorIdentifier, 16));
        port.productIdentifier = quint16(fields[2].toUInt(&port.hasProductIdentifier, 16));
        const QSerialPortInfo info(port);
        // A library whose layout differs would hand the program garbage: stop at once.
        if (info.systemLocation() != port.device || info.vendorIdentifier() != port.vendorIdentifier
            || info.productIdentifier() != port.productIdentifier) {
            std::fprintf(stderr, "serial ports shim: the serial library's port layout is not the expected one\n");
            std::abort();
        }
        list << info;
    }
    return list;
}

QList<QSerialPortInfo> QSerialPortInfo::availablePorts()
{
    bool ok = false;
    return availablePortsByFiltersOfDevices(ok);
}
