#include "core/gcode/GcodeAnalysisFiles.h"

#include "core/AppLog.h"
#include "core/gcode/BlockCodec.h"
#include "core/gcode/ChunkFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace gcodefmt;

QString analysisDirectory(QString *error)
{
    const QString base = QDir::tempPath();
#ifdef Q_OS_UNIX
    const QString dir = base + QStringLiteral("/qmx-x-") + QString::number(geteuid());
    const QByteArray native = QFile::encodeName(dir);
    auto refuse = [&](const QString &why) {
        const QString text = QStringLiteral("Analysis folder %1 refused: %2").arg(dir, why);
        LOG_WARNING() << text;
        if (error)
            *error = text;
        return QString();
    };
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return refuse(QString::fromLocal8Bit(strerror(errno)));
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return refuse(QString::fromLocal8Bit(strerror(errno)));
        if (::lstat(native.constData(), &st) != 0)
            return refuse(QString::fromLocal8Bit(strerror(errno)));
    }
    // lstat does not follow links: a planted link is not a folder.
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("not a folder"));
    if (st.st_uid != geteuid())
        return refuse(QStringLiteral("owned by another user"));
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return refuse(QStringLiteral("cannot make it private"));
    return dir;
#else
    // The temporary directory is already per user here.
    const QString dir = base + QStringLiteral("/qmx-x");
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
        double t = 0;
        for (quint32 i = 0; i < r.itemsIn(c); ++i) {
            if (!(p = blockcodec::getTime(p, e, t, t)))
                return failWith(QStringLiteral("time chunk %1 damaged").arg(c));
            times.append(t);
        }
        if (p != e)
            return failWith(QStringLiteral("time chunk %1 damaged").arg(c));
    }
    return times;
}

AnalysedSource loadAnalysedSource(const QString &tag)
{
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
        if (path.isEmpty())
            return;
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".old"));
    }
}
