#pragma once
#include <QString>
#include <QStringList>

// The bounds every new folder in the G-code folder keeps, whoever makes it (the panel's
// NEW DIR, a remote client's new folder or the folders above its upload): the folder
// trees read so deep and so many folders and no more, and a full disk fails every save.
// Nothing here walks a folder tree: the caller knows how many folders there are.
namespace FolderBounds {

inline constexpr int kMaxDepth = 16;
inline constexpr int kMaxFolders = 10000;
// Room a new folder or an upload leaves on the disk, in bytes and, where the disk has a
// table of them, in entries (a full table fails every save as a full disk does).
inline constexpr qint64 kFreeMarginBytes = 64 * 1024 * 1024;
inline constexpr qint64 kFreeMarginInodes = 1024;

// The folders of `folder` that do not exist yet, the outermost first: what making it with
// its parents creates.
QStringList missing(const QString &folder);

// Bytes the program may still write where `path` is or would be (0 when unknown).
qint64 freeBytes(const QString &path);
// Entries (files, folders) that may still be made there; -1 when the disk sets no bound.
qint64 freeInodes(const QString &path);

// The reason told to whoever asked, when `folder` may not be made with its missing
// parents under `root` (which holds `folders` folders now); empty when it may.
QString refusal(const QString &root, const QString &folder, qint64 folders);

// The same reason texts, one by one.
QString tooDeep();
QString tooMany();
QString diskFull();

} // namespace FolderBounds
