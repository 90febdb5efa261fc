/*
 * Builds new contents in a randomly named file beside the target and renames it into place, so the
 * target's name leads to either the old bytes or the new. A Writer is used as open, then append as
 * often as needed, then commit. Every false from these comes through fail, which removes the new
 * file and keeps the reason. The write, fsync, close and rename calls go through a replaceable
 * table, and separate helpers name upload files and sweep leftovers by name.
 */
#include "core/store/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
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

// Callers hold g_opsMutex, since the reference leads to the shared table.
Ops &currentOps()
{
    static Ops ops = systemOps();
    return ops;
}

// Returns a copy, so the lock is not held during slow calls such as fsync.
Ops opsNow()
{
    std::lock_guard lock(g_opsMutex);
    return currentOps();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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
    // Reached when the new time is in the same millisecond as the old or before it, as after a
    // clock set back. An old time of 1000.2509 s counts as 1000250 ms, so the new file gets
    // 1000251 ms: 1000 s and 251000000 ns.
    const qint64 next = ms(old.st_mtim) + 1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time alone; only the modification time is set.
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

Writer::Writer(const QString &path) : m_path(path) {}

Writer::~Writer()
{
    abandon();
}

// Ends the writer and returns false so that callers can return its result directly. An error of 0
// marks a failure that did not come from the system, and `what` is then the whole reason.
bool Writer::fail(QString *why, const QString &what, int error)
{
    m_failed = true;
    m_error = error;
    m_why = error ? QStringLiteral("%1: %2").arg(what, errnoText(error)) : what;
    if (m_fd >= 0) {
        opsNow().close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(m_temp.constData());
        // An empty name means there is nothing left to remove, so the destructor's abandon does
        // not unlink again.
        m_temp.clear();
    }
    if (why)
        *why = m_why;
    return false;
}

bool Writer::open(QString *why)
{
    const QByteArray target = QFile::encodeName(m_path);
    m_temp = target + kTemporaryInfix + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    mode_t mode = 0644;
    struct stat old {};
    // The new file asks for the permission bits of the one it replaces, subject to the umask; 0644
    // is for a target that does not exist.
    if (::stat(target.constData(), &old) == 0)
        mode = old.st_mode & 07777;
    // O_EXCL refuses a name already taken, so a clash fails here instead of overwriting another
    // file.
    m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (m_fd < 0) {
        // Saved first, because the calls below may change errno.
        const int error = errno;
        const QString name = QFile::decodeName(m_temp);
        m_temp.clear(); // not ours to remove
        return fail(why, QStringLiteral("Cannot create %1").arg(name), error);
    }
    return true;
}

bool Writer::append(const char *data, qsizetype size, QString *why)
{
    if (m_fd < 0)
        return fail(why, m_failed ? m_why : QStringLiteral("Cannot write %1: not open").arg(m_path), m_error);
    const Ops ops = opsNow();
    qsizetype done = 0;
    while (done < size) {
        // A write may take only part: if 6 of 10 bytes go, the next round sends 4 from offset 6. A
        // signal's interruption is simply retried.
        const ssize_t n = ops.write(m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so it is reported as a full disk.
        if (n <= 0)
            return fail(why, QStringLiteral("Cannot write %1").arg(m_path), n < 0 ? errno : ENOSPC);
        done += n;
    }
    m_written += size;
    return true;
}

bool Writer::commit(QString *why)
{
    if (m_fd < 0)
        return fail(why, m_failed ? m_why : QStringLiteral("Cannot write %1: not open").arg(m_path), m_error);
    const Ops ops = opsNow();
    const QByteArray target = QFile::encodeName(m_path);
    // Comes after the last write, which would reset the time, and before the fsync, so that the
    // time is flushed too.
    laterThanOld(m_fd, target);
    if (ops.fsync(m_fd) != 0)
        return fail(why, QStringLiteral("Cannot write %1").arg(m_path), errno);
    const int fd = m_fd;
    // Given up before the close, so that fail does not close the same descriptor again if the
    // close reports an error.
    m_fd = -1;
    if (ops.close(fd) != 0)
        return fail(why, QStringLiteral("Cannot write %1").arg(m_path), errno);
    // What is on the disk is what was meant, to the byte.
    if (QFileInfo(QFile::decodeName(m_temp)).size() != m_written)
        return fail(why, QStringLiteral("Cannot write %1: the new file is short").arg(m_path), 0);
    if (ops.rename(m_temp.constData(), target.constData()) != 0)
        return fail(why, QStringLiteral("Cannot replace %1").arg(m_path), errno);
    // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
    // it.
    m_temp.clear();
    // The rename itself reaches the disk with its folder.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that can't be opened does not fail the commit, as the new file is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Does nothing after a commit or a failure, since both leave no descriptor and no temporary name;
// this lets the destructor call it unconditionally.
void Writer::abandon()
{
    if (m_fd >= 0) {
        opsNow().close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(m_temp.constData());
        m_temp.clear();
    }
}

QString Writer::operatorReason() const
{
    return SafeFile::operatorReason(m_error, m_why);
}

QString operatorReason(int error, const QString &fallback)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("No space left on the panel's storage");
    if (error == EROFS)
        return QStringLiteral("The panel's storage is read-only");
    return fallback;
}

bool write(const QString &path, const QByteArray &bytes, QString *why)
{
    Writer writer(path);
    return writer.open(why) && writer.append(bytes, why) && writer.commit(why);
}

bool isTemporaryName(const QString &fileName)
{
    static const QRegularExpression saving(QStringLiteral("^.+\\.saving\\.[0-9a-f]+$"));
    static const QRegularExpression upload(QStringLiteral("^\\..+\\.upload-[0-9a-f]+$"));
    return saving.match(fileName).hasMatch() || upload.match(fileName).hasMatch();
}

// For /g/part.nc and a random 0x12ab34 this gives /g/.part.nc.upload-0012ab34, a form
// isTemporaryName recognises.
QString uploadTemporary(const QString &target)
{
    const QFileInfo info(target);
    return QStringLiteral("%1/.%2%3%4")
        .arg(info.absolutePath(), info.fileName(), QLatin1String(kUploadInfix))
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

int removeTemporaries(const QString &folder)
{
    // Upload names are left out here; removeTemporariesBelow takes both kinds.
    static const QRegularExpression own(QStringLiteral("^.+\\.saving\\.[0-9a-f]+$"));
    const QDir dir(folder);
    int removed = 0;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (own.match(name).hasMatch() && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

int removeTemporariesBelow(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    int removed = 0;
    // Links are not followed: only what lies in the folder itself is swept.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink() && isTemporaryName(info.fileName()) && QFile::remove(path))
            ++removed;
    }
    return removed;
}

} // namespace SafeFile
