#include "core/store/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {
namespace {

std::mutex g_opsMutex;

Ops &currentOps()
{
    static Ops ops = systemOps();
    return ops;
}

Ops opsNow()
{
    std::lock_guard lock(g_opsMutex);
    return currentOps();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool failed(QString *why, const QString &what, int error)
{
    if (why)
        *why = error ? QStringLiteral("%1: %2").arg(what, errnoText(error)) : what;
    return false;
}

// The new file's time is always later than the one it replaces: readers that go by the
// file's time and size (settings stores) then never miss a change made within the same
// millisecond.
void laterThanOld(int fd, const QByteArray &oldPath)
{
    struct stat old {};
    if (::stat(oldPath.constData(), &old) != 0)
        return;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return;
    const auto ms = [](const struct timespec &t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    if (ms(now.st_mtim) > ms(old.st_mtim))
        return;
    const qint64 next = ms(old.st_mtim) + 1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = next / 1000;
    times[1].tv_nsec = (next % 1000) * 1000000;
    ::futimens(fd, times);
}

} // namespace

Ops systemOps()
{
    return {[](int fd, const char *data, size_t size) { return ::write(fd, data, size); },
            [](int fd) { return ::fsync(fd); }, [](int fd) { return ::close(fd); },
            [](const char *from, const char *to) { return std::rename(from, to); }};
}

void setOps(const Ops &ops)
{
    std::lock_guard lock(g_opsMutex);
    currentOps() = ops;
}

void resetOps()
{
    setOps(systemOps());
}

bool write(const QString &path, const QByteArray &bytes, QString *why)
{
    const Ops ops = opsNow();
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp =
        target + ".saving." + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(target.constData(), &old) == 0)
        mode = old.st_mode & 07777;

    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return failed(why, QStringLiteral("Cannot create %1").arg(QFile::decodeName(temp)), errno);
    const auto drop = [&](const QString &what, int error) {
        ::unlink(temp.constData());
        return failed(why, what, error);
    };

    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ops.write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ops.close(fd);
            return drop(QStringLiteral("Cannot write %1").arg(path), error);
        }
        done += n;
    }
    laterThanOld(fd, target);
    if (ops.fsync(fd) != 0) {
        const int error = errno;
        ops.close(fd);
        return drop(QStringLiteral("Cannot write %1").arg(path), error);
    }
    if (ops.close(fd) != 0)
        return drop(QStringLiteral("Cannot write %1").arg(path), errno);
    // What is on the disk is what was meant, to the byte.
    if (QFileInfo(QFile::decodeName(temp)).size() != bytes.size())
        return drop(QStringLiteral("Cannot write %1: the new file is short").arg(path), 0);
    if (ops.rename(temp.constData(), target.constData()) != 0)
        return drop(QStringLiteral("Cannot replace %1").arg(path), errno);
    // The rename itself reaches the disk with its folder.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace SafeFile
