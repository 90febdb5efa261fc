/*
 * Judges whether a folder may be made, without making it. refusal tests depth, then folder count,
 * then room on the disk, and returns the first reason that applies. The path may not exist yet, so
 * the disk is asked through its nearest existing ancestor.
 */
#include "core/store/FolderBounds.h"

#include "core/store/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>

namespace FolderBounds {

// Walks upward, so with only /g there, /g/a/b is found first and /g/a is then put before it.
QStringList missing(const QString &folder)
{
    QStringList out;
    QString at = QDir::cleanPath(folder);
    // A dangling link is no folder to make: it counts as there (making through it fails).
    while (!at.isEmpty() && at != QLatin1String("/") && !QFileInfo::exists(at) && !QFileInfo(at).isSymLink()) {
        out.prepend(at);
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        // A slash at index 0 means the parent is the root, which left(0) would turn into an empty
        // string.
        at = slash == 0 ? QStringLiteral("/") : at.left(slash);
    }
    return out;
}

namespace {
// The nearest folder of `path` that exists: where a file at `path` would take its room.
QString existingAbove(const QString &path)
{
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(at) && at != QLatin1String("/")) {
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
    }
    return at;
}
} // namespace

qint64 freeBytes(const QString &path)
{
    const QStorageInfo storage(existingAbove(path));
    return storage.isValid() ? std::max<qint64>(0, storage.bytesAvailable()) : 0;
}

qint64 freeInodes(const QString &path)
{
    struct statvfs fs {};
    // A filesystem reporting no inode total has no fixed table; a failed call also gives -1, and
    // refusal then skips the entry test.
    if (::statvfs(QFile::encodeName(existingAbove(path)).constData(), &fs) != 0 || fs.f_files == 0)
        return -1;
    return qint64(fs.f_favail);
}

QString tooDeep()
{
    return QStringLiteral("Folders go at most %1 levels deep").arg(kMaxDepth);
}

QString tooMany()
{
    return QStringLiteral("The G-code folder holds %1 folders, the most it may").arg(QLocale(QLocale::English).toString(kMaxFolders));
}

QString diskFull()
{
    return SafeFile::operatorReason(ENOSPC, QString());
}

QString refusal(const QString &root, const QString &folder, qint64 folders)
{
    const QString relative = QDir(QDir::cleanPath(root)).relativeFilePath(QDir::cleanPath(folder));
    if (relative.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() > kMaxDepth)
        return tooDeep();
    const qsizetype adding = missing(folder).size();
    // With 9,999 folders, one missing folder gives 10,000 and passes; two give 10,001 and are
    // refused. A folder that exists adds nothing and passes even at the limit.
    if (adding > 0 && folders + adding > kMaxFolders)
        return tooMany();
    const qint64 inodes = adding > 0 ? freeInodes(folder) : -1;
    if (freeBytes(folder) < kFreeMarginBytes || (inodes >= 0 && inodes < adding + kFreeMarginInodes))
        return diskFull();
    return QString();
}

} // namespace FolderBounds
