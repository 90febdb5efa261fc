/*
 * Decides where an analysis keeps its files on disk, and reads and writes the small info and time
 * files there. A path request goes through get_temp_path() to analysisDirectory(), which on Unix
 * checks the folders again at each call and, on first use, locks the program's own folder and
 * clears out those of ended programs. saveGcodeInfo() records the analysis id, and getTimingInfo()
 * passes that id on when it opens the time list, so that both files have to come from one
 * analysis. The folder state sits in globals behind one mutex.
 */
#include "core/gcode/GcodeAnalysisFiles.h"

#include "core/AppLog.h"
#include "core/gcode/BlockCodec.h"
#include "core/gcode/ChunkFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <memory>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace gcodefmt;

namespace {
#ifdef Q_OS_UNIX
// Guards the folder variables below. analysisDirectory() holds it while it calls the helpers here,
// so a helper that locked it again would deadlock.
std::mutex g_dirMutex;
// Given by the program that started this process (a streamer reads its parent's files).
QString g_givenDir;
// This program's own folder under the user's, and the lock that tells it is in use.
QString g_ownDir;
// Kept open on purpose: the lock lasts as long as this descriptor, and the system drops it when
// the process ends, even by a kill.
int g_lockFd = -1;
// The process g_ownName was made for. After a fork the child sees another pid and makes a name of
// its own instead of using its parent's folder.
pid_t g_ownPid = 0;
QString g_ownName;

// Logs the refusal, fills `error` when given, and returns the empty string that callers pass
// straight on as their own result.
QString refuseDir(const QString &dir, const QString &why, QString *error)
{
    const QString text = QStringLiteral("Analysis folder %1 refused: %2").arg(dir, why);
    LOG_WARNING() << text;
    if (error)
        *error = text;
    return QString();
}

// A private folder of this user at `dir`, created when missing; empty when refused.
QString privateFolder(const QString &dir, QString *error, bool *created = nullptr)
{
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return refuseDir(dir, QString::fromLocal8Bit(strerror(errno)), error);
        // EEXIST is accepted because another process may have made the folder since the first
        // lstat. The second lstat then fetches what is really there, and the checks below apply to
        // it too.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return refuseDir(dir, QString::fromLocal8Bit(strerror(errno)), error);
        if (created)
            *created = true;
        if (::lstat(native.constData(), &st) != 0)
            return refuseDir(dir, QString::fromLocal8Bit(strerror(errno)), error);
    }
    // lstat does not follow links: a planted link is not a folder.
    if (!S_ISDIR(st.st_mode))
        return refuseDir(dir, QStringLiteral("not a folder"), error);
    if (st.st_uid != geteuid())
        return refuseDir(dir, QStringLiteral("owned by another user"), error);
    // 077 picks out the group and other bits: 0755 & 077 is 055, so the mode is cut to 0700, while
    // 0700 & 077 is 0 and nothing is changed.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return refuseDir(dir, QStringLiteral("cannot make it private"), error);
    return dir;
}

// Shared by lockFolder() and sweepStale(); with differing names a sweep would no longer find the
// locks it has to test.
constexpr const char *kLockName = "lock";

// Locks the folder as this program's for as long as it runs. The lock file is made and
// locked under another name first, so no sweep ever finds it unlocked.
bool lockFolder(const QString &dir)
{
    const QByteArray lock = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(kLockName));
    const QByteArray made = lock + ".new-" + QByteArray::number(::getpid());
    const int fd = ::open(made.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The lock belongs to the open file, not to its name, so it survives the rename. LOCK_NB turns
    // a lock held elsewhere into a failure instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(made.constData(), lock.constData()) != 0) {
        ::unlink(made.constData());
        ::close(fd);
        return false;
    }
    // The old descriptor goes only after the new lock is held. In a forked child this closes the
    // child's copy alone; the parent still has the file open and keeps its lock.
    if (g_lockFd >= 0)
        ::close(g_lockFd);
    g_lockFd = fd;
    return true;
}

// The folders of programs that ended (killed, or quit) and the files of the single shared
// folder older builds wrote; never a folder whose program still holds its lock.
void sweepStale(const QString &userDir, const QString &own)
{
    QDir user(userDir);
    for (const QString &name : user.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        if (name == own || !name.startsWith(QLatin1String("run-")))
            continue;
        const QString dir = userDir + QLatin1Char('/') + name;
        const QByteArray lock = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(kLockName));
        const int fd = ::open(lock.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue; // being made, or not ours to judge
        // Getting the lock shows that its holder has gone. It stays held during the removal and is
        // dropped by the close below.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            LOG_INFO() << "Removing the analysis folder of a program that ended:" << dir;
            QDir(dir).removeRecursively();
        }
        ::close(fd);
    }
    // Matches names such as gcode.nfo and gcode.nfo.old lying directly in the user's folder;
    // gcode.nfo.new would stay.
    static const QRegularExpression legacy(QStringLiteral("^[^/]+\\.(nfo|lines|time|blk|modal)(\\.old)?$"));
    for (const QString &name : user.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (legacy.match(name).hasMatch())
            QFile::remove(userDir + QLatin1Char('/') + name);
    }
}
#endif
} // namespace

// A folder set here takes precedence in later analysisDirectory() calls, and an empty string
// brings the program's own folder back. Outside Unix the call has no effect.
void useAnalysisDirectory(const QString &dir)
{
#ifdef Q_OS_UNIX
    std::lock_guard lock(g_dirMutex);
    g_givenDir = dir;
#else
    Q_UNUSED(dir);
#endif
}

QString analysisDirectory(QString *error)
{
    const QString base = QDir::tempPath();
#ifdef Q_OS_UNIX
    std::lock_guard lock(g_dirMutex);
    // A given folder passes the same checks but is neither locked nor swept here.
    if (!g_givenDir.isEmpty())
        return privateFolder(g_givenDir, error);
    const QString userDir = privateFolder(base + QStringLiteral("/qmx-x-") + QString::number(geteuid()), error);
    if (userDir.isEmpty())
        return QString();
    // Each running program has a folder of its own: two copies of the program never read
    // or overwrite each other's analysis.
    if (g_ownPid != ::getpid() || g_ownName.isEmpty()) {
        g_ownPid = ::getpid();
        // The mask keeps 48 random bits, which is 12 hex digits with zero padding, so a later
        // process that gets the same pid still gets another folder name.
        g_ownName = QStringLiteral("run-%1-%2")
                        .arg(g_ownPid)
                        .arg(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0'));
    }
    const QString dir = userDir + QLatin1Char('/') + g_ownName;
    bool created = false;
    if (privateFolder(dir, error, &created).isEmpty())
        return QString();
    // True at first use, and again when the folder was deleted while the program ran, because its
    // lock file went with it. g_ownDir is set only once the lock is held, so a failed first
    // attempt is repeated at the next call.
    if (created || dir != g_ownDir) {
        if (!lockFolder(dir))
            return refuseDir(dir, QStringLiteral("cannot lock it"), error);
        g_ownDir = dir;
        sweepStale(userDir, g_ownName);
    }
    return dir;
#else
    // The temporary directory is already per user here.
    const QString dir = base + QStringLiteral("/qmx-x-") + QString::number(QCoreApplication::applicationPid());
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("Cannot create %1").arg(dir);
        return QString();
    }
    return dir;
#endif
}

QString get_temp_path(const QString &filename)
{
    const QString dir = analysisDirectory();
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + filename;
}

quint64 newAnalysisId()
{
    // Zero is drawn again, so it never serves as an id.
    quint64 id = 0;
    while (id == 0)
        id = QRandomGenerator::global()->generate64() ^ quint64(QDateTime::currentMSecsSinceEpoch());
    return id;
}

namespace {
bool failed(const ChunkFileWriter &w, bool *diskFull)
{
    if (diskFull)
        *diskFull = w.diskFull();
    return false;
}
} // namespace

bool saveGcodeInfo(const GcodeInfo &info, const QString &tag, const AnalysedSource &source, bool *diskFull)
{
    if (diskFull)
        *diskFull = false;
    ChunkFileWriter w;
    if (!w.open(get_temp_path(tag + QStringLiteral(".nfo")), "INFO", info.analysisId, 0, 1))
        return failed(w, diskFull);
    // Payload layout: the fixed InfoPayload, the source's size and modification time as two
    // qint64, then its path in UTF-8 up to the end. The path has no length field, so data added
    // after it would be read as part of the path by loadAnalysedSource().
    InfoPayload p{};
    p.valid = info.valid ? 1 : 0;
    p.chunkSize = quint32(info.chunk_size);
    p.sourceLineCount = quint64(info.sourceLineCount);
    p.processedLineCount = quint64(info.processedLineCount);
    p.blockCount = quint64(info.blockCount);
    QByteArray payload(reinterpret_cast<const char *>(&p), sizeof p);
    const qint64 size = source.size, modified = source.modified;
    payload.append(reinterpret_cast<const char *>(&size), sizeof size);
    payload.append(reinterpret_cast<const char *>(&modified), sizeof modified);
    payload.append(source.path.toUtf8());
    if (!w.writeChunk(payload.constData(), payload.size(), 1, 0) || !w.finish())
        return failed(w, diskFull);
    return true;
}

std::optional<GcodeInfo> loadGcodeInfo(const QString &tag, QString *error)
{
    ChunkFileReader r;
    QByteArray payload;
    if (!r.open(get_temp_path(tag + QStringLiteral(".nfo")), "INFO", 0) || r.chunkCount() != 1 || r.totalItems() != 1
        || !r.readChunk(0, payload) || payload.size() < qsizetype(sizeof(InfoPayload) + 2 * sizeof(qint64))) {
        // An empty reader error means that the file could be read but its chunk count, item count
        // or payload size was wrong.
        if (error)
            *error = r.errorString().isEmpty() ? QStringLiteral("info file damaged") : r.errorString();
        return std::nullopt;
    }
    InfoPayload p{};
    std::memcpy(&p, payload.constData(), sizeof p);
    GcodeInfo info;
    info.valid = p.valid == 1;
    info.chunk_size = int(p.chunkSize);
    info.sourceLineCount = qint64(p.sourceLineCount);
    info.processedLineCount = qint64(p.processedLineCount);
    info.blockCount = qint64(p.blockCount);
    info.analysisId = r.analysisId();
    return info;
}

std::optional<QList<double>> getTimingInfo(const QString &tag, QString *error)
{
    auto failWith = [&](const QString &why) -> std::optional<QList<double>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QString why;
    const auto info = loadGcodeInfo(tag, &why);
    if (!info)
        return failWith(why);
    if (!info->valid)
        return failWith(QStringLiteral("no completed analysis"));
    ChunkFileReader r;
    if (!r.open(get_temp_path(tag + QStringLiteral(".time")), "TIME", 0, info->analysisId))
        return failWith(r.errorString());
    // Checked before the reserve below, so the count in the file cannot ask for more room than the
    // recorded program needs. A shorter list is accepted.
    if (r.totalItems() > quint64(info->processedLineCount))
        return failWith(QStringLiteral("time list longer than the program"));
    QList<double> times;
    times.reserve(qsizetype(r.totalItems()));
    QByteArray payload;
    for (qsizetype c = 0; c < r.chunkCount(); ++c) {
        if (!r.readChunk(c, payload))
            return failWith(r.errorString().isEmpty() ? QStringLiteral("time chunk damaged") : r.errorString());
        const char *p = payload.constData();
        const char *e = p + payload.size();
        // Each time is decoded from the one before it, starting at 0 in every chunk, so a chunk
        // can be read without its predecessors.
        double t = 0;
        for (quint32 i = 0; i < r.itemsIn(c); ++i) {
            if (!(p = blockcodec::getTime(p, e, t, t)))
                return failWith(QStringLiteral("time chunk %1 damaged").arg(c));
            times.append(t);
        }
        // The items must use up the payload exactly; bytes left over mean damage just as missing
        // ones do.
        if (p != e)
            return failWith(QStringLiteral("time chunk %1 damaged").arg(c));
    }
    return times;
}

AnalysedSource loadAnalysedSource(const QString &tag)
{
    // Returned as it stands on failure: with an empty path and size -1,
    // GcodeBlockIterator::lineText() finds no usable source.
    AnalysedSource source;
    ChunkFileReader r;
    QByteArray payload;
    constexpr qsizetype kFixed = qsizetype(sizeof(InfoPayload) + 2 * sizeof(qint64));
    if (!r.open(get_temp_path(tag + QStringLiteral(".nfo")), "INFO", 0) || r.chunkCount() != 1 || !r.readChunk(0, payload)
        || payload.size() < kFixed)
        return source;
    std::memcpy(&source.size, payload.constData() + sizeof(InfoPayload), sizeof source.size);
    std::memcpy(&source.modified, payload.constData() + sizeof(InfoPayload) + sizeof source.size, sizeof source.modified);
    source.path = QString::fromUtf8(payload.constData() + kFixed, payload.size() - kFixed);
    return source;
}

void removeAnalysisFiles(const QString &tag)
{
    for (const char *ext : {".nfo", ".lines", ".time", ".blk", ".modal"}) {
        const QString path = get_temp_path(tag + QLatin1String(ext));
        // A refused folder would refuse the remaining names as well, so the loop ends here.
        if (path.isEmpty())
            return;
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".old"));
    }
}
