#include "core/store/StoreWriter.h"

#include "core/store/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

namespace StoreWriter {
namespace {

constexpr const char *kStagingInfix = ".staging.";

bool failed(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// The text Qt wrote holds every plain key it was given and ends with its last line: a
// write cut short by a full disk shows as a missing key or a missing end.
bool complete(const QByteArray &text, const QStringList &keys)
{
    if (keys.isEmpty())
        return true;
    if (text.isEmpty() || !text.endsWith('\n'))
        return false;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    for (const QString &key : keys) {
        if (!plain.match(key).hasMatch())
            continue;
        const QByteArray line = key.toLatin1() + '=';
        if (!text.startsWith(line) && !text.contains('\n' + line))
            return false;
    }
    return true;
}

} // namespace

bool setValue(QSettings &store, const QString &key, const QVariant &value, QString *why)
{
    return setValues(store, {{key, value}}, why);
}

bool setValues(QSettings &store, const QList<std::pair<QString, QVariant>> &values, QString *why)
{
    const QString path = store.fileName();
    if (!QFileInfo(path).isAbsolute()) {
        // Not a file (the registry): Qt's own write is all there is.
        for (const auto &[key, value] : values)
            store.setValue(key, value);
        store.sync();
        return store.status() == QSettings::NoError || failed(why, QStringLiteral("Cannot write %1").arg(path));
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failed(why, QStringLiteral("Cannot create the folder of %1").arg(path));

    // A name of its own each time: Qt keeps what it read of a file by its name.
    const QString staging =
        path + QLatin1String(kStagingInfix) + QString::number(QRandomGenerator::global()->generate(), 16);
    QStringList keys;
    bool written = false;
    {
        QSettings out(staging, store.format());
        // The file's own keys: a store opened by name also reads the fallback files.
        const QSettings own(path, store.format());
        for (const QString &k : own.allKeys())
            out.setValue(k, own.value(k));
        for (const auto &[key, value] : values)
            out.setValue(key, value);
        keys = out.allKeys();
        out.sync();
        written = out.status() == QSettings::NoError;
    }
    QByteArray text;
    QFile in(staging);
    if (written && in.open(QIODevice::ReadOnly))
        text = in.readAll();
    in.close();
    QFile::remove(staging);
    const bool ini = store.format() == QSettings::IniFormat
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
                     || store.format() == QSettings::NativeFormat
#endif
        ;
    if (!written || (keys.size() > 0 && text.isEmpty()) || (ini && !complete(text, keys)))
        return failed(why, QStringLiteral("Cannot write %1: the disk may be full").arg(path));
    if (!SafeFile::write(path, text, why))
        return false;
    // The file is newer than what `store` read: it reads it again.
    store.sync();
    return true;
}

int removeTemporaries(const QString &folder)
{
    int removed = SafeFile::removeTemporaries(folder);
    // The staging copy, Qt's lock beside it and the new file Qt writes it through.
    static const QRegularExpression own(QStringLiteral("^.+\\.staging\\.[0-9a-f]+(\\.lock|\\.[A-Za-z0-9]{6})?$"));
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (own.match(name).hasMatch() && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

} // namespace StoreWriter
