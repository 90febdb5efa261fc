#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>

// The event bus: decodes the board's bytes into typed signals.
class HardwareEvents : public QObject {
    Q_OBJECT
public:
    explicit HardwareEvents(QObject *parent = nullptr);

    // Written from the GUI thread by direct connections during the board search,
    // read by the decoder in "HwEventThread".
    std::atomic<int> hardwareMode{0};
    std::atomic<bool> bootloader_mode{false};

public slots:
    void receiveData(const QByteArray &data);
    void set_hardware_type(int type);
    void set_bootloader_mode();

signals:
    void current_units(const QString &units);
    void status_received();
};
