#pragma once
#include <QList>
#include <QString>
#include <optional>

// One serial port as the system lists it.
struct SerialPortEntry {
    QString name; // what the link opens: the device path, or "COMn" on Windows
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
};

// Lists the computer's serial ports in the serial library's order. Tests put a fixed
// list in its place.
class PortEnumerator {
public:
    virtual ~PortEnumerator() = default;
    virtual QList<SerialPortEntry> ports() const;

#ifdef QMX_TEST_HOOKS
    // Test builds only: when QMX_TEST_PORTS is set, its entries ("path:vid:pid", hex ids,
    // separated by commas) replace the system's list, so the whole program can be run
    // against simulated boards.
    static constexpr const char *kTestPortsVariable = "QMX_TEST_PORTS";
    // Entries that can't be read are left out with a warning; "path::" has no ids.
    static QList<SerialPortEntry> parseTestPorts(const QString &entries);
#endif
};
