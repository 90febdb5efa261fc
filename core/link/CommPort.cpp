#include "core/link/CommPort.h"

#include "core/AppLog.h"
#include "core/link/CommProcess.h"

CommPort::CommPort(QObject *parent)
    : CommandSet(parent)
    , cp(new CommProcess(this))
{
    setFrameSink([proc = cp](const QByteArray &frame) { proc->transmit(frame); });
    connect(cp, &CommProcess::comm_error, this, &CommPort::comm_error_handler, Qt::QueuedConnection);
}

CommPort::~CommPort() = default;

void CommPort::closeSerialPort()
{
    cp->closeSerialPort();
    serialConnectState = false;
}

bool CommPort::openSerialPort(const QString &port)
{
    return cp->openSerialPort(port);
}

void CommPort::comm_error_handler()
{
    if (serialConnectState) {
        LOG_ERROR() << "Comm error detected.";
        emit connect_state(CommResult::ERROR);
    }
    closeSerialPort();
}
