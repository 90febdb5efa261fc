#pragma once
// Helpers shared by the settings tests: a clean main store and a catcher for log warnings.
#include "core/settings/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QtGlobal>

inline QSettings rawStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(Settings::kOrganization),
                     QLatin1String(Settings::kApplication));
}

inline void clearStore()
{
    QSettings store = rawStore();
    store.clear();
    store.sync();
}

// Makes the next store object read the file as a later run of the program would,
// so values come back in the file's own form (mostly text), not as cached.
inline void reloadStoreFromDisk()
{
    QString path;
    {
        QSettings store = rawStore();
        store.sync();
        path = store.fileName();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    clearStore();
    // A trailing comment line changes the size, so the cached copy is dropped.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes + "\n; reloaded\n");
    file.close();
}

// Collects the warnings logged while it lives.
class WarningCatcher {
public:
    WarningCatcher()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningCatcher::handler);
    }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    const QStringList &lines() const { return s_lines; }
    void clear() { s_lines.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        if (type == QtWarningMsg)
            s_lines.append(msg);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};
