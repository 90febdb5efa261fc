#pragma once
#include <QString>
#include <array>
#include <vector>

// A triangle mesh as read from an STL file: each distinct vertex once, faces by index.
struct StlMesh {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<quint32, 3>> faces;
    bool operator==(const StlMesh &) const = default;
};

// Reads a binary or an ASCII STL file. A missing, truncated or malformed file gives false
// with the reason in `error`; the mesh is then left empty. Stored normals are ignored.
bool readStl(const QString &path, StlMesh &mesh, QString *error = nullptr);
bool parseStl(const QByteArray &bytes, StlMesh &mesh, QString *error = nullptr);
