#include "core/state/RecoveryState.h"

#include <QDateTime>
#include <QVariantMap>

namespace {

const QString kKey = QStringLiteral("recovery_info");

// A record that can't be read back whole is treated as never written.
RecoveryInfo decode(const QVariant &value)
{
    RecoveryInfo info;
    if (value.typeId() != QMetaType::QVariantMap)
        return info;
    const QVariantMap map = value.toMap();
    bool okTime = false, okLine = false;
    const double time = map.value(QStringLiteral("last_time")).toDouble(&okTime);
    const int line = map.value(QStringLiteral("last_line")).toInt(&okLine);
    const QVariant state = map.value(QStringLiteral("last_state"));
    const QVariant file = map.value(QStringLiteral("last_file"));
    if (!okTime || !okLine || !state.canConvert<QString>() || !file.canConvert<QString>() ||
        !map.contains(QStringLiteral("last_state")) || !map.contains(QStringLiteral("last_file")))
        return info;
    info.last_time = time;
    info.last_line = line;
    info.last_state = state.toString();
    info.last_file = file.toString();
    return info;
}

} // namespace

Recovery::Recovery(const QString &id)
    : m_store(std::make_unique<QSettings>(QStringLiteral("Korvel"), QStringLiteral("QMX-Recovery") + id))
{
    if (m_store->contains(kKey))
        recovery = decode(m_store->value(kKey));
}

void Recovery::write()
{
    QVariantMap map;
    map.insert(QStringLiteral("last_time"), recovery.last_time);
    map.insert(QStringLiteral("last_state"), recovery.last_state);
    map.insert(QStringLiteral("last_line"), recovery.last_line);
    map.insert(QStringLiteral("last_file"), recovery.last_file);
    m_store->setValue(kKey, map);
    m_store->sync();
}

RecoveryState::RecoveryState(QObject *parent, WallClock clock)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : WallClock([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }))
{
    if (recov_b.recovery.last_time > recov_a.recovery.last_time)
        active_recov = &recov_b;
}

void RecoveryState::save_state()
{
    active_recov->recovery.last_time = m_clock();
    active_recov->write();
    active_recov = active_recov == &recov_a ? &recov_b : &recov_a;
}

RecoveryInfo RecoveryState::get_state() const
{
    return active_recov->recovery;
}

void RecoveryState::set_file_name(const QString &filename)
{
    recov_a.recovery.last_file = filename;
    recov_b.recovery.last_file = filename;
}

void RecoveryState::set_line_number(int linenum)
{
    recov_a.recovery.last_line = linenum;
    recov_b.recovery.last_line = linenum;
}

void RecoveryState::set_state(const QString &state)
{
    recov_a.recovery.last_state = state;
    recov_b.recovery.last_state = state;
}
