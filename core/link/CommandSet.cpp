/*
 * Turns command numbers and payloads into frames and hands them to a sink in the caller's thread.
 * Ordinary commands pass through _transmit; the stop commands take sendUrgent, which prefers a
 * sink of their own. A mutex ties cycle starts to the running count of stream-buffer requests, so
 * callers can tell which reports came later.
 */
#include "core/link/CommandSet.h"

#include "core/AppLog.h"
#include "core/link/CommandPayload.h"

#include <cmath>

SettingValue SettingValue::fromVariant(const QVariant &value)
{
    // Integers are widened to 64 bits first, so the constructor's range check sees the full value:
    // 3000000000 becomes Invalid instead of wrapping. Text is not parsed, even when it holds
    // digits.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return SettingValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return SettingValue(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return SettingValue(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return SettingValue(value.toDouble());
    default:
        return SettingValue(Kind::Invalid,
                            QStringLiteral("a value of type %1 is no setting value")
                                .arg(QLatin1String(value.isValid() ? value.typeName() : "none")));
    }
}

CommandSet::CommandSet(QObject *parent)
    : QObject(parent)
{
}

void CommandSet::setFrameSink(FrameSink sink, FrameSink urgentSink)
{
    // No lock guards the sinks, so both must be in place before another thread sends.
    m_sink = std::move(sink);
    m_urgentSink = std::move(urgentSink);
}

QByteArray CommandSet::buildFrame(const QByteArray &txData)
{
    // The length counts the whole frame: start byte, two length bytes and end byte add 4. Type 3
    // alone gives 01 05 00 03 FF.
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
    // Empty can only mean refused, as even an empty txData yields four bytes.
    if (frame.isEmpty()) {
        LOG_ERROR() << QStringLiteral("Frame of %1 bytes is too long to send; dropped.").arg(txData.size() + 4);
        return;
    }
    if (m_sink)
        m_sink(frame);
}

void CommandSet::sendType(quint8 type)
{
    _transmit(QByteArray(1, char(type)));
}

void CommandSet::sendUrgent(quint8 type)
{
    if (!m_urgentSink) {
        sendType(type);
        return;
    }
    // A lone type byte makes a five-byte frame, so the length limit cannot be hit here.
    m_urgentSink(buildFrame(QByteArray(1, char(type))));
}

bool CommandSet::axisOk(const char *method, quint8 axis) const
{
    if (axis <= 3)
        return true;
    LOG_ERROR() << QStringLiteral("%1: axis %2 does not exist; not sent").arg(QLatin1String(method)).arg(axis);
    return false;
}

bool CommandSet::finiteOk(const char *method, std::initializer_list<float> values) const
{
    for (float v : values) {
        if (!std::isfinite(v)) {
            LOG_ERROR() << QStringLiteral("%1: value %2 is not a finite number; not sent")
                               .arg(QLatin1String(method))
                               .arg(static_cast<double>(v));
            return false;
        }
    }
    return true;
}

// ---- run control and overrides ----

void CommandSet::requestAbort() { sendUrgent(3); }
void CommandSet::requestFeedHold() { sendUrgent(4); }
void CommandSet::requestCycleStop() { sendUrgent(5); }
void CommandSet::requestCycleStart() { sendType(6); }

quint64 CommandSet::requestCycleStartFenced()
{
    // Held across both sends and the count, so no other fenced start can slip between them. With 4
    // requests counted before, this returns 5.
    const std::lock_guard lock(m_orderMutex);
    sendType(6);
    sendType(213);
    return ++m_bufferRequests;
}

quint64 CommandSet::requestCycleStartFencedByNext()
{
    const std::lock_guard lock(m_orderMutex);
    sendType(6);
    // Names the next request without counting it: calls with no request in between return the same
    // number.
    return m_bufferRequests + 1;
}

quint64 CommandSet::streamBufferRequests() const
{
    const std::lock_guard lock(m_orderMutex);
    return m_bufferRequests;
}
void CommandSet::increaseFeedOverride() { sendType(20); }
void CommandSet::decreaseFeedOverride() { sendType(21); }
void CommandSet::increaseSpindleOverride() { sendType(26); }
void CommandSet::decreaseSpindleOverride() { sendType(27); }
void CommandSet::resetOverrides() { sendType(22); }

// ---- link control ----

void CommandSet::enableAsync() { sendType(8); }
void CommandSet::disableAsync() { sendType(9); }
