#include "core/link/CommandSet.h"

#include "core/AppLog.h"

CommandSet::CommandSet(QObject *parent)
    : QObject(parent)
{
}

void CommandSet::setFrameSink(FrameSink sink)
{
    m_sink = std::move(sink);
}

QByteArray CommandSet::buildFrame(const QByteArray &txData)
{
    const qsizetype total = txData.size() + 4;
    if (total > kMaxFrame)
        return {};
    QByteArray frame;
    frame.reserve(total);
    frame.append(char(MSG_START));
    frame.append(char(total & 0xFF));
    frame.append(char((total >> 8) & 0xFF));
    frame.append(txData);
    frame.append(char(MSG_END));
    return frame;
}

void CommandSet::_transmit(const QByteArray &txData)
{
    const QByteArray frame = buildFrame(txData);
    if (frame.isEmpty()) {
        LOG_ERROR() << QStringLiteral("Frame of %1 bytes is too long to send; dropped.").arg(txData.size() + 4);
        return;
    }
    if (m_sink)
        m_sink(frame);
}
