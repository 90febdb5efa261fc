/*
 * Checks a chosen picture and copies it into the tools folder under its own file name. The name,
 * file kind, size and place are checked before the bytes are read and decoded, and those same
 * bytes are then written. The first failed check or step returns a title and text to show; success
 * returns the path of the copy.
 */
#include "ui/home/ToolPictureImport.h"

#include "core/store/SafeFile.h"
#include "core/tools/ToolPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace ToolPictureImport {

namespace {
Result refused(const QString &text)
{
    return {false, {}, QStringLiteral("Invalid File"), text};
}

bool lies_under(const QString &canonicalPath, const QString &root)
{
    // Resolved like the picture's path, so links in either cannot skew the comparison; a root that
    // does not exist gives an empty path and holds nothing.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return false;
    // The closing slash keeps sibling folders out: with root /media/usb, /media/usb2/a.png does
    // not match /media/usb/.
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonicalPath.startsWith(prefix);
}
} // namespace

bool hasPictureExtension(const QString &path)
{
    for (const char *ext : {".png", ".jpg", ".jpeg", ".gif"}) {
        if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

Result import(const QString &source, const QString &root, const QString &imagesDir)
{
    if (!hasPictureExtension(source))
        return refused(QStringLiteral("Only PNG, JPG, and GIF images are supported."));
    const QFileInfo info(source);
    if (info.isSymLink() || !info.isFile())
        return refused(QStringLiteral("The picture must be a plain file, not a link."));
    // A larger picture would never be shown: the tools folder's pictures are read only
    // below this size.
    if (info.size() >= ToolPicture::kMaxBytes)
        return refused(QStringLiteral("The picture must be smaller than 1 MB."));
    // isSymLink looks only at the last part of the path; resolving it all also exposes a linked
    // folder that leads out of the root.
    const QString canonical = info.canonicalFilePath();
    if (!root.isEmpty() && !lies_under(canonical, root))
        return refused(QStringLiteral("The picture must lie in the folder that was browsed."));

    if (!QDir().mkpath(imagesDir))
        return {false, {}, QStringLiteral("Error"), QStringLiteral("Could not create the tools folder.")};
    const QString destination = QDir(imagesDir).absoluteFilePath(info.fileName());
    // The picture already is the one in the tools folder, so there is nothing to copy. A
    // destination that does not exist yet has an empty canonical path.
    if (QFileInfo(destination).canonicalFilePath() == canonical)
        return {true, destination, {}, {}};

    QFile in(canonical);
    if (!in.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("The picture could not be read."));
    const QByteArray bytes = in.readAll();
    in.close();
    // The format is found from the content, so a text file renamed to .png is refused here.
    if (QImage::fromData(bytes).isNull())
        return refused(QStringLiteral("The file is not a readable picture."));

    // Never an empty picture over a good one when the disk is full; the operator is told
    // why, as an import of a program says it.
    SafeFile::Writer out(destination);
    if (!out.open() || !out.append(bytes) || !out.commit()) {
        const QString reason = out.operatorReason();
        return {false, {}, QStringLiteral("Error"),
                QStringLiteral("Could not copy the picture into the tools folder.")
                    + (reason.isEmpty() ? QString() : QStringLiteral("\n") + reason)};
    }
    // Ordinary rights, whatever the stick's file system claimed.
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile copied(destination);
    // ReadWrite keeps the content, where WriteOnly alone would empty the file. Failing to set the
    // time does not fail the import.
    if (copied.open(QIODevice::ReadWrite)) {
        copied.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        copied.close();
    }
    return {true, destination, {}, {}};
}

} // namespace ToolPictureImport
