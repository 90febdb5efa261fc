#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The remote client's folder tree: one node per entry, keys in the client's order
// (name, size, modified, children). Linked folders are shown but never entered, so the
// walk stays inside the folder and cannot loop.
class RemoteFolderTree {
public:
    // The node of `path` as JSON text, or none with `error` set when a folder on the way
    // cannot be read.
    static std::optional<QByteArray> get_file_structure(const QString &path, QString *error = nullptr);

    // The node of a path that does not exist.
    static QByteArray missing_node();
};
