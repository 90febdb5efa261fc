#pragma once
#include "core/link/CommResult.h"
#include "core/link/CommandSet.h"

#include <QStringList>
#include <atomic>

class CommProcess;

// The command interface to the board. Commands never block; answers arrive as
// HardwareEvents signals. The board search reports through this object's own signals.
class CommPort : public CommandSet {
    Q_OBJECT
public:
    explicit CommPort(QObject *parent = nullptr);
    ~CommPort() override;

    CommProcess *cp = nullptr;
    std::atomic<bool> serialConnectState{false};
    QStringList commList;

    void closeSerialPort();
    bool openSerialPort(const QString &port);

public slots:
    // The child lost the port: reports ERROR when the link was in use, then closes.
    void comm_error_handler();
    void port_closed_handler(quint32 tag);

signals:
    void connect_state(CommResult result);
    void new_comm_list(const QStringList &ports);
    void comm_open_result(const QString &text);
    void bootloader_detected();
    void hardware_type(int type);
};
