/*
 * Logs every failed save but signals each pair of store and thing once, until a success of that
 * store clears its pairs.
 */
#include "core/store/StoreErrors.h"

#include "core/AppLog.h"

StoreErrors &StoreErrors::instance()
{
    static StoreErrors errors;
    return errors;
}

QString StoreErrors::text(const QString &store, const QString &what, const QString &why)
{
    return QStringLiteral("Not saved: %1 (%2).\n%3\nThe last saved copy is kept.").arg(what, store, why);
}

void StoreErrors::failed(const QString &store, const QString &what, const QString &why)
{
    LOG_ERROR() << QStringLiteral("Not saved: %1 (%2): %3").arg(what, store, why);
    {
        std::lock_guard lock(m_mutex);
        const QString key = store + QLatin1Char('\n') + what;
        if (m_told.contains(key))
            return;
        m_told.insert(key);
    }
    // Emitted with the lock released, so a receiver called directly may report to this object
    // again without deadlock.
    emit save_failed(text(store, what, why));
}

void StoreErrors::succeeded(const QString &store)
{
    std::lock_guard lock(m_mutex);
    // The newline closes the store's name, so a success of "A" does not clear entries of "AB".
    const QString prefix = store + QLatin1Char('\n');
    for (auto it = m_told.begin(); it != m_told.end();) {
        if (it->startsWith(prefix))
            it = m_told.erase(it);
        else
            ++it;
    }
}
