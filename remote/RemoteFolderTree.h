#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The remote client's folder tree: one node per entry, keys in the client's order
// (name, size, modified, children). Linked folders are shown but never entered, so the
// walk stays inside the folder and cannot loop.
class RemoteFolderTree {
public:
    // The node of `path` as JSON text, or none with `error` set when a folder on the way
    // cannot be read. Entries at the full paths of `hidden` (the program's own folders,
    // which clients may not change) are left out. `folders`, when given, gets the number of
    // folders below `path` the walk went into (as far as it came when it failed).
    static std::optional<QByteArray> get_file_structure(const QString &path, QString *error = nullptr,
                                                        const QStringList &hidden = {}, qint64 *folders = nullptr);

    // The node of a path that does not exist.
    static QByteArray missing_node();
};
