#pragma once
// Helpers shared by the state and polling tests: a thread-safe record of the frames a
// CommandSet sends, read back as short tags.
#include "core/link/CommandSet.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

class FrameLog {
public:
    // Installs itself as the sink of `comm`.
    explicit FrameLog(CommandSet &comm)
    {
        comm.setFrameSink([this](const QByteArray &frame) {
            QMutexLocker lock(&m_mutex);
            m_tags.append(tag(frame));
        });
    }

    // "mdi:<text>" for an MDI line, else the decimal type byte ("176").
    static QString tag(const QByteArray &frame)
    {
        if (frame.size() < 5)
            return QStringLiteral("?");
        const quint8 type = quint8(frame.at(3));
        const QByteArray payload = frame.mid(4, frame.size() - 5);
        if (type == 64)
            return QStringLiteral("mdi:") + QString::fromUtf8(payload);
        return QString::number(type);
    }

    QStringList tags() const
    {
        QMutexLocker lock(&m_mutex);
        return m_tags;
    }
    QStringList take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_tags, {});
    }
    int count(const QString &t) const { return int(tags().count(t)); }

private:
    mutable QMutex m_mutex;
    QStringList m_tags;
};
