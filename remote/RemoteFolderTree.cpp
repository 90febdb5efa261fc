/*
 * Turns a file or folder into nested JSON by recursion: node() writes one entry and calls itself
 * for each child of a real folder. The hidden paths are cleaned once at the start, so each entry
 * needs only a text comparison. One unreadable folder ends the whole walk, as the empty result
 * passes up through every level with the error text already set.
 */
#include "remote/RemoteFolderTree.h"

#include "remote/OrderedJson.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

QString modifiedText(const QFileInfo &info)
{
    return info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QByteArray> node(const QFileInfo &info, QString *error, const QStringList &hidden, qint64 &folders)
{
    // exists() follows links, so a link whose target is gone appears as the missing node, not
    // under its own name.
    if (!info.exists())
        return RemoteFolderTree::missing_node();
    OrderedJson json;
    json.add(QLatin1String("name"), info.fileName());
    if (!info.isDir()) {
        json.add(QLatin1String("size"), qint64(info.size()));
        json.add(QLatin1String("modified"), modifiedText(info));
        return json.text();
    }
    json.add(QLatin1String("size"), 0);
    json.add(QLatin1String("modified"), modifiedText(info));
    QByteArray children = "[";
    // isDir() follows links too, so a linked folder gets this far and keeps an empty children
    // list.
    if (!info.isSymLink()) {
        const QDir dir(info.filePath());
        // Listing a folder needs read permission, and reading its entries' details needs execute
        // permission.
        if (!info.isReadable() || !info.isExecutable()) {
            if (error)
                *error = QStringLiteral("cannot read folder %1").arg(info.filePath());
            return std::nullopt;
        }
        ++folders;
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        bool first = true;
        for (const QFileInfo &entry : entries) {
            // A hidden folder is skipped before the recursion, so nothing below it is read or
            // counted.
            if (!hidden.isEmpty() && hidden.contains(QDir::cleanPath(entry.absoluteFilePath())))
                continue;
            const std::optional<QByteArray> child = node(entry, error, hidden, folders);
            if (!child)
                return std::nullopt;
            if (!first)
                children += ',';
            children += *child;
            first = false;
        }
    }
    children += ']';
    json.addRaw(QLatin1String("children"), children);
    return json.text();
}

} // namespace

std::optional<QByteArray> RemoteFolderTree::get_file_structure(const QString &path, QString *error,
                                                               const QStringList &hidden, qint64 *folders)
{
    QStringList clean;
    for (const QString &h : hidden)
        clean << QDir::cleanPath(QFileInfo(h).absoluteFilePath());
    qint64 entered = 0;
    // The count includes the starting folder: a folder with two subfolders, each empty, gives 3
    // and reports 2. A plain file gives 0, which the max keeps from becoming -1.
    std::optional<QByteArray> tree = node(QFileInfo(path), error, clean, entered);
    // The folder itself is not one of its folders.
    if (folders)
        *folders = std::max<qint64>(0, entered - 1);
    return tree;
}

QByteArray RemoteFolderTree::missing_node()
{
    return OrderedJson()
        .add(QLatin1String("name"), QStringLiteral("Invalid path name"))
        .add(QLatin1String("size"), 0)
        .add(QLatin1String("modified"), QStringLiteral("?"))
        .text();
}
