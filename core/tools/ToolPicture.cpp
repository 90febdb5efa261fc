/*
 * Decides which file stands for a tool's picture and reads it within a size cap. picture_path
 * turns the table's name into a checked canonical path or falls back to the default picture;
 * read_picture then applies the cap again to the bytes it gets, because the file may change
 * between the two calls.
 */
#include "core/tools/ToolPicture.h"

#include "core/ResourcePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ToolPicture {

namespace {
void setWhy(QString *why, const QString &text)
{
    if (why)
        *why = text;
}
} // namespace

QString default_picture()
{
    return resource_path(QStringLiteral("res/default_endmill.png"));
}

QString picture_path(const QString &image_path, const QString &images_dir, QString *why)
{
    setWhy(why, {});
    if (image_path.isEmpty())
        return default_picture();
    // Both sides are compared in canonical form; otherwise a link in the folder's own path would
    // make its pictures look as if they lay outside.
    const QString folder = QFileInfo(images_dir).canonicalFilePath();
    if (folder.isEmpty()) {
        setWhy(why, QStringLiteral("the tools folder does not exist"));
        return default_picture();
    }
    const QString candidate = QFileInfo(image_path).isAbsolute() ? image_path : QDir(folder).filePath(image_path);
    const QString canonical = QFileInfo(candidate).canonicalFilePath();
    if (canonical.isEmpty()) {
        setWhy(why, QStringLiteral("no such file"));
        return default_picture();
    }
    // The slash keeps out a neighbour with the same beginning: "/g/tools2/a.png" starts with
    // "/g/tools" but not with "/g/tools/".
    if (!canonical.startsWith(folder + QLatin1Char('/'))) {
        setWhy(why, QStringLiteral("not inside the tools folder"));
        return default_picture();
    }
    const QFileInfo resolved(canonical);
    if (!resolved.isFile()) {
        setWhy(why, QStringLiteral("not a regular file"));
        return default_picture();
    }
    if (resolved.size() >= kMaxBytes) {
        setWhy(why, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
        return default_picture();
    }
    return canonical;
}

QByteArray read_picture(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    // At most kMaxBytes are read, however large the file is; getting that many means it is at or
    // over the cap.
    QByteArray bytes = file.read(kMaxBytes);
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return {};
    }
    if (bytes.size() >= kMaxBytes) {
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
        return {};
    }
    return bytes;
}

} // namespace ToolPicture
