#include "core/link/CommPort.h"

#include "core/AppLog.h"
#include "core/link/CommProcess.h"

CommPort::CommPort(QObject *parent)
    : CommandSet(parent)
    , cp(new CommProcess(this))
{
    qRegisterMetaType<CommResult>("CommResult");
    setFrameSink([proc = cp](const QByteArray &frame) { proc->transmit(frame); });
    connect(cp, &CommProcess::comm_error, this, &CommPort::comm_error_handler, Qt::QueuedConnection);
    connect(cp, &CommProcess::port_closed, this, &CommPort::port_closed_handler, Qt::QueuedConnection);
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

void CommPort::port_closed_handler(quint32 tag)
{
    // A close asked for directly on the link (the firmware page after a flash) has
    // really closed the port, so the next search may open it again. A report about
    // an earlier open is ignored: a newer search may hold the port by now.
    if (tag == cp->openTag())
        serialConnectState = false;
}
