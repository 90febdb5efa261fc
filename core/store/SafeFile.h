#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

// Writes a whole file so that a failed write never replaces the good one: the bytes go to
// a new file beside it, unbuffered; every write, the flush to the disk and the close are
// checked, and the size on disk compared, before the new file is renamed over the old.
// A full disk therefore leaves the old file as it was.
namespace SafeFile {

// The system calls the writer makes; tests put in ones that fail as a full disk does.
struct Ops {
    std::function<ssize_t(int fd, const char *data, size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> close;
    std::function<int(const char *from, const char *to)> rename;
};
Ops systemOps();
void setOps(const Ops &ops);
void resetOps();

// False, with the reason in `why`, when `path` was left as it was.
bool write(const QString &path, const QByteArray &bytes, QString *why = nullptr);

} // namespace SafeFile
