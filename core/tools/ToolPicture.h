#pragma once
#include <QString>

// Which file a tool's picture is read from. The tool table is outside input (the remote
// client writes it too): a picture is read only from a regular file inside the tools
// folder, below the size cap; anything else shows the default picture.
namespace ToolPicture {

// Pictures are read whole into memory and sent to remote clients in base64, within the
// 2 MiB a client's outgoing queue may hold.
inline constexpr qint64 kMaxBytes = 1024 * 1024;

// The packaged default picture, "res/default_endmill.png".
QString default_picture();

// The canonical path of `image_path` (a full path, or a name inside `images_dir`) when
// it lies inside `images_dir` once links are resolved, is a regular file and is smaller
// than kMaxBytes; otherwise default_picture(). `why`, when given, says why the picture
// was refused (empty for an empty `image_path` or an accepted one).
QString picture_path(const QString &image_path, const QString &images_dir, QString *why = nullptr);

// Reads a picture file chosen by picture_path: its bytes, or an empty array with the
// reason in `error`. A file that grew past kMaxBytes since it was judged is refused.
QByteArray read_picture(const QString &path, QString *error = nullptr);

} // namespace ToolPicture
