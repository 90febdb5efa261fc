#include "core/link/CommProcess.h"

CommProcess::CommProcess(QObject *parent)
    : QObject(parent)
{
}

CommProcess::~CommProcess() = default;

void CommProcess::shutdown() {}

bool CommProcess::openSerialPort(const QString &)
{
    return false;
}

void CommProcess::closeSerialPort() {}

void CommProcess::transmit(const QByteArray &) {}

QString CommProcess::streamerSocketPath() const
{
    return {};
}
