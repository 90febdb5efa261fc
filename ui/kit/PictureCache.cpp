/*
 * Serves scaled pictures from memory and has files decoded in the background. picture() compares
 * the file's stamp with the cached one, calls decode() if they differ, and answers at once with
 * what it has. The worker hands back a Decoded value, and the finished handler stores it in
 * m_entries and emits ready() so that the caller asks again. The entries and counters have no
 * lock: they are touched in the cache's own thread, never in the worker.
 */
#include "ui/kit/PictureCache.h"

#include "core/BackgroundPool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QImageReader>
#include <algorithm>
#include <sys/stat.h>

namespace {

constexpr int kMaxEntries = 128;

// Carries a QImage because QPixmap belongs to the GUI thread; picture() makes the pixmaps later.
struct Decoded {
    QImage kept;
    QSize size; // of the picture itself
    bool unreadable = true;
};

// In a background thread: the header is read first, so a picture too large to decode
// never is.
Decoded decodeFile(const QString &path)
{
    // Starts out unreadable, so each early return below reports a failure.
    Decoded out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    if (!PictureCache::refusal(&file).isEmpty())
        return out;
    // The header check has moved the read position, and the new reader must start at the first
    // byte.
    file.seek(0);
    QImageReader reader(&file);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return out;
    out.size = image.size();
    // Shrinks but never enlarges: 4000 x 3000 is kept as 256 x 192, while 40 x 20 stays as it is.
    if (image.width() > PictureCache::kKeptSide || image.height() > PictureCache::kKeptSide)
        image = image.scaled(PictureCache::kKeptSide, PictureCache::kKeptSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    out.kept = image;
    out.unreadable = false;
    return out;
}

} // namespace

PictureCache::PictureCache(QObject *parent) : QObject(parent) {}

PictureCache *PictureCache::instance()
{
    // Made in the GUI thread at first use, and gone with the application.
    static PictureCache *cache = [] {
        auto *c = new PictureCache(QCoreApplication::instance());
        return c;
    }();
    return cache;
}

QString PictureCache::sizeRefusal(const QSize &size)
{
    // QImageReader gives an invalid size when it cannot tell one from the header, so this test
    // comes before the limits. A side of exactly 4096 is still accepted.
    if (!size.isValid() || size.isEmpty())
        return QStringLiteral("The picture's size cannot be read.");
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        return QStringLiteral("The picture is too large: %1 x %2 pixels, at most %3 x %3.")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaxSide);
    return {};
}

QString PictureCache::refusal(QIODevice *device)
{
    QImageReader reader(device);
    return sizeRefusal(reader.size());
}

PictureCache::Stamp PictureCache::stampOf(const QString &path)
{
    struct stat st {};
    // A missing file gets the default stamp, whose size of -1 matches no existing file, so the
    // file is noticed once it appears.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, qint64(st.st_size)};
}

PictureCache::Picture PictureCache::picture(const QString &path, int side)
{
    if (path.isEmpty() || side <= 0)
        return {};
    Entry &entry = m_entries[path];
    entry.used = ++m_uses;
    const Stamp stamp = stampOf(path);
    // A new entry has the same default stamp as a missing file; the second half forces a first
    // decoding, and an unreadable result is then remembered until the stamp changes.
    const bool current = entry.stamp == stamp && (!entry.kept.isNull() || entry.unreadable);
    // A decoding already under way for this very stamp is not started twice; a file changed since
    // then gets another.
    if (!current && !(entry.decoding && entry.decodingStamp == stamp))
        decode(path, entry, stamp);
    Picture out;
    if (!entry.kept.isNull()) {
        auto it = entry.sizes.find(side);
        if (it == entry.sizes.end())
            // Sized from the picture itself, as a scaling of it would be.
            it = entry.sizes.insert(side, QPixmap::fromImage(entry.kept.scaled(entry.size.scaled(side, side, Qt::KeepAspectRatio),
                                                                               Qt::IgnoreAspectRatio,
                                                                               Qt::SmoothTransformation)));
        out.state = State::Ready;
        out.pixmap = *it;
    } else {
        out.state = entry.decoding ? State::Decoding : State::Unreadable;
    }
    // Comes last because trim() erases from the hash that `entry` refers into. The entry just used
    // has the highest count and survives.
    if (m_entries.size() > kMaxEntries)
        trim();
    return out;
}

void PictureCache::decode(const QString &path, Entry &entry, const Stamp &stamp)
{
    entry.decoding = true;
    entry.decodingStamp = stamp;
    ++m_running;
    auto *watcher = new QFutureWatcher<Decoded>(this);
    // Connected before setFuture() so that a quick finish is not missed. The entry is looked up
    // again by path, since a reference could be stale by then.
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, path, stamp] {
        watcher->deleteLater();
        --m_running;
        const Decoded decoded = watcher->result();
        auto it = m_entries.find(path);
        // Dropped meanwhile, or a newer decoding of a changed file is under way.
        if (it == m_entries.end() || !(it->decodingStamp == stamp)) {
            emit ready(path);
            return;
        }
        it->decoding = false;
        it->stamp = stamp;
        it->unreadable = decoded.unreadable;
        it->kept = decoded.kept;
        it->size = decoded.size;
        it->sizes.clear();
        emit ready(path);
    });
    watcher->setFuture(BackgroundPool::run([path] { return decodeFile(path); }));
}

void PictureCache::trim()
{
    // The least used half goes, never one being decoded (its answer finds no entry and
    // is dropped).
    QList<quint64> uses;
    for (const Entry &e : std::as_const(m_entries))
        uses << e.used;
    std::sort(uses.begin(), uses.end());
    // With 129 entries this is the 65th lowest count, so up to 64 are dropped.
    const quint64 below = uses.value(uses.size() / 2);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->used < below && !it->decoding)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
