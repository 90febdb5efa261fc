/*
 * Holds the job's progress in two in-memory copies, each backed by its own settings store.
 * Start-up reads both and makes the newer one active. The setters change both copies, while a save
 * stamps the active one, hands a snapshot of it to a one-thread pool and then makes the other
 * active. The stores are therefore written in turn, off the calling thread.
 */
#include "core/state/RecoveryState.h"

#include "core/store/StoreErrors.h"
#include "core/store/StoreWriter.h"

#include <QDateTime>
#include <QSettings>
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
    // A missing time or line already shows as a failed conversion; the two strings have no such
    // flag, so they are checked for type and presence. One bad field drops the whole record, and
    // the defaults returned have last_time 0, which loses to a real timestamp.
    if (!okTime || !okLine || !state.canConvert<QString>() || !file.canConvert<QString>() ||
        !map.contains(QStringLiteral("last_state")) || !map.contains(QStringLiteral("last_file")))
        return info;
    info.last_time = time;
    info.last_line = line;
    info.last_state = state.toString();
    info.last_file = file.toString();
    return info;
}

QString storeName(const QString &id)
{
    return QStringLiteral("QMX-Recovery") + id;
}

} // namespace

Recovery::Recovery(const QString &id)
    : m_id(id)
{
    const QSettings store(QStringLiteral("Korvel"), storeName(id));
    if (store.contains(kKey))
        recovery = decode(store.value(kKey));
}

void Recovery::write(const QString &id, const RecoveryInfo &info)
{
    QVariantMap map;
    map.insert(QStringLiteral("last_time"), info.last_time);
    map.insert(QStringLiteral("last_state"), info.last_state);
    map.insert(QStringLiteral("last_line"), info.last_line);
    map.insert(QStringLiteral("last_file"), info.last_file);
    // A store of its own: QSettings objects are not shared between threads.
    QSettings store(QStringLiteral("Korvel"), storeName(id));
    QString why;
    // One record in two files: the operator is told of its loss once, not once per file.
    static const QString kErrorStore = QStringLiteral("QMX-Recovery");
    if (StoreWriter::setValue(store, kKey, map, &why))
        StoreErrors::instance().succeeded(kErrorStore);
    else
        StoreErrors::instance().failed(kErrorStore, QStringLiteral("the job recovery record"), why);
}

RecoveryState::RecoveryState(QObject *parent, WallClock clock)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : WallClock([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }))
{
    // The member initialisers in the header have loaded both stores by now. On a tie, such as 0
    // and 0 when neither was ever saved, A stays active.
    if (recov_b.recovery.last_time > recov_a.recovery.last_time)
        active_recov = &recov_b;
    // One writer keeps the saves in the order they were asked for.
    m_writer.setMaxThreadCount(1);
}

RecoveryState::~RecoveryState()
{
    // Quitting never loses the last record.
    wait_written();
}

void RecoveryState::save_state()
{
    active_recov->recovery.last_time = m_clock();
    // The lambda owns copies of the id and the record, so later setters can't change what is being
    // written.
    m_writer.start([id = active_recov->id(), info = active_recov->recovery] { Recovery::write(id, info); });
    active_recov = active_recov == &recov_a ? &recov_b : &recov_a;
}

void RecoveryState::wait_written()
{
    m_writer.waitForDone();
}

RecoveryInfo RecoveryState::get_state() const
{
    return active_recov->recovery;
}

void RecoveryState::set_file_name(const QString &filename)
{
    // Both copies take each value because save_state switches between them: a name set once is
    // carried by the next save to A and the next to B.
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
