#pragma once
#include <QString>

// Brings a tool's picture into the tools folder. The picture usually comes from a USB
// stick, so it is taken only when it is a plain file (no link) inside the folder the
// operator browsed, and really is a picture; the copy gets ordinary permissions.
namespace ToolPictureImport {

struct Result {
    bool ok = false;
    QString path;  // the picture's path in the tools folder
    QString title; // of the message when refused
    QString text;
};

// `root`: the folder the picker was confined to; empty when the platform's own dialog
// chose the file (no confinement to check).
Result import(const QString &source, const QString &root, const QString &imagesDir);

bool hasPictureExtension(const QString &path);

} // namespace ToolPictureImport
