/*
 * Keeps a tool table in step with its JSON file and clears out pictures that no tool uses. Loads
 * and saves run under one process-wide file lock; a completed save and a load, failed or not,
 * leave a shared reading that holds the file's stamp and the table or the error.
 * load_without_waiting answers from that reading while another thread holds the lock. The lock is
 * recursive because a load saves in turn when the file is missing or past its bounds. The reading
 * has a mutex of its own, held only while it is copied in or out and taken after the file lock.
 */
#include "core/tools/ToolLibrary.h"

#include "core/AppLog.h"
#include "core/settings/Settings.h"
#include "core/store/SafeFile.h"
#include "core/store/StoreErrors.h"
#include "core/tools/ToolTableJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sys/stat.h>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Judged by the name alone: the part after the last dot, in lower case, so "MILL.PNG" counts.
// Other files are never deleted by removeUnusedPictures.
bool isManagedPicture(const QFileInfo &info)
{
    static const QStringList kSuffixes = {QStringLiteral("png"), QStringLiteral("jpg"),
                                          QStringLiteral("jpeg"), QStringLiteral("gif")};
    return kSuffixes.contains(info.suffix().toLower());
}

Qt::CaseSensitivity pathCase()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// Where file names ignore case, "Mill.png" in the table and "mill.png" on disk must give the same
// key, or a picture in use would be deleted.
QString pathKey(const QString &canonical)
{
    return pathCase() == Qt::CaseInsensitive ? canonical.toLower() : canonical;
}

} // namespace

ToolLibrary::ToolLibrary() = default;
ToolLibrary::~ToolLibrary() = default;

QString ToolLibrary::get_images_dir() const
{
    Settings settings;
    return QDir::cleanPath(settings.get_gcode_root() + QLatin1Char('/') + QLatin1String(kFolderName));
}

QString ToolLibrary::get_library_path() const
{
    return get_images_dir() + QLatin1Char('/') + QLatin1String(kFileName);
}

void ToolLibrary::add_tool(const ToolEntry &tool)
{
    tools.insert(tool);
}

std::optional<ToolEntry> ToolLibrary::get_tool(int tool_number) const
{
    if (const ToolEntry *entry = tools.find(tool_number))
        return *entry;
    return std::nullopt;
}

QList<ToolEntry> ToolLibrary::get_all_tools() const
{
    return tools.entries();
}

namespace {
std::recursive_mutex &fileMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// What tells one version of the file from another without reading it.
struct FileStamp {
    // Stays false when stat fails for whatever reason; load_without_waiting then reads the file
    // again if it holds the lock.
    bool exists = false;
    quint64 device = 0;
    // Tells a file put in place of another from the old one, even when size and times agree.
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
    FileStamp stamp;
    struct stat info {};
    // stat follows links, so the stamp is that of the file a link leads to.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    // Widened to 64 bits before multiplying: 2 s and 5 ns become 2000000005.
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

// The last complete load or save in this process, taken under the file's lock; read
// without it by those that must not wait.
struct Reading {
    QString path;
    FileStamp stamp;
    // When false, `error` holds the reason and `tools` is empty.
    bool loaded = false;
    QString error;
    ToolTable tools;
};

std::mutex &readingMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<Reading> &lastReading()
{
    static std::optional<Reading> reading;
    return reading;
}

void remember(Reading reading)
{
    std::lock_guard guard(readingMutex());
    lastReading() = std::move(reading);
}

// The path is compared because the root folder in the settings may have changed since the reading
// was taken. The caller gets a copy, which it can use after the mutex is released.
std::optional<Reading> remembered(const QString &path)
{
    std::lock_guard guard(readingMutex());
    if (lastReading() && lastReading()->path == path)
        return lastReading();
    return std::nullopt;
}
} // namespace

std::unique_lock<std::recursive_mutex> ToolLibrary::lockFile()
{
    return std::unique_lock(fileMutex());
}

std::unique_lock<std::recursive_mutex> ToolLibrary::tryLockFile()
{
    return std::unique_lock(fileMutex(), std::try_to_lock);
}

bool ToolLibrary::save_library(QString *error)
{
    const auto lock = lockFile();
    static const QString kWhat = QStringLiteral("the tool table");
    const QString folder = get_images_dir();
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("Cannot create the tools folder %1").arg(folder));
        LOG_ERROR() << QStringLiteral("Tool table not saved: cannot create %1").arg(folder);
        return false;
    }
    const QString path = get_library_path();
    // The bounds are applied to a copy: with 1002 tools the last two are not written, yet `tools`
    // in memory still has them.
    QList<ToolEntry> entries = tools.entries();
    if (entries.size() > kMaxTools)
        entries.resize(kMaxTools);
    for (ToolEntry &entry : entries)
        entry.description.truncate(kMaxDescriptionChars);
    QString why;
    if (!SafeFile::write(path, toolTableToJson(entries), &why)) {
        setError(error, why);
        StoreErrors::instance().failed(path, kWhat, why);
        return false;
    }
    // Stamped after the write and still under the lock, and filled from the cut entries, so that
    // the reading matches what is now on disk rather than `tools`.
    Reading written{path, stampOf(path), true, {}, {}};
    for (const ToolEntry &entry : std::as_const(entries))
        written.tools.insert(entry);
    remember(std::move(written));
    StoreErrors::instance().succeeded(path);
    return true;
}

bool ToolLibrary::load_library(QString *error)
{
    const auto lock = lockFile();
    const QString path = get_library_path();
    // Taken before the read: a change made meanwhile shows as a newer file.
    Reading read{path, stampOf(path), false, {}, {}};
    // Leaves the failure for threads that cannot wait. It moves `read` away, so a caller must
    // return at once.
    const auto failed = [&](const QString &why) {
        setError(error, why);
        read.error = why;
        remember(std::move(read));
        return false;
    };
    const QFileInfo info(path);
    // A link whose target is missing does not "exist" either. It goes on to the read and fails
    // there, instead of being taken for a first start and given a default table.
    if (!info.exists() && !info.isSymLink()) {
        ToolEntry tool;
        tool.tool_number = 1;
        tool.description = QStringLiteral("Default tool");
        tools.clear();
        tools.insert(tool);
        QString why;
        if (!save_library(&why))
            return failed(why);
        // The first stamp was of a missing file; kept, it would make load_without_waiting read the
        // file again each time it gets the lock.
        read.stamp = stampOf(path);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            LOG_ERROR() << QStringLiteral("Tool table not loaded: cannot read %1: %2").arg(path, file.errorString());
            return failed(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        }
        QList<ToolEntry> entries;
        QString why;
        if (!toolTableFromJson(file.readAll(), &entries, &why)) {
            LOG_ERROR() << QStringLiteral("Tool table not loaded: %1: %2").arg(path, why);
            return failed(QStringLiteral("Invalid tool table %1: %2").arg(path, why));
        }
        // Filled apart from `tools`, which changes only after the whole file has been parsed.
        ToolTable table;
        bool cut = false;
        for (ToolEntry entry : std::as_const(entries)) {
            // A number already in the table passes even when the table is full, since insert then
            // replaces the entry and adds none. Of two entries with the same number the later one
            // wins, in the place of the first.
            if (table.size() >= kMaxTools && !table.contains(entry.tool_number)) {
                cut = true;
                continue;
            }
            if (entry.description.size() > kMaxDescriptionChars) {
                entry.description.truncate(kMaxDescriptionChars);
                cut = true;
            }
            table.insert(entry);
        }
        tools = table;
        if (cut) {
            LOG_WARNING() << QStringLiteral("Tool table %1 was past its bounds (%2 tools, %3 characters a description): cut")
                                 .arg(path).arg(kMaxTools).arg(kMaxDescriptionChars);
            // Failing to write the cut table back does not fail the load; the earlier stamp is
            // then kept.
            if (save_library())
                read.stamp = stampOf(path);
        }
    }
    read.loaded = true;
    read.tools = tools;
    remember(std::move(read));
    // Reached only after a successful load: a failed one has returned above, so no picture is
    // judged by a table that could not be read.
    removeUnusedPictures();
    return true;
}

bool ToolLibrary::load_without_waiting(QString *error)
{
    const QString path = get_library_path();
    // Tried before the reading is fetched. If the lock is won, no other thread's load or save can
    // change the file or the reading until this returns.
    auto lock = tryLockFile();
    // With the lock won, the copy is used only if it was a good load and the stamp still matches.
    // With the lock lost, it is used as it is, without looking at the file.
    std::optional<Reading> copy = remembered(path);
    // A free file is the truth when something else wrote it since; a failed reading is tried again.
    if (lock.owns_lock() && copy && (!copy->loaded || !copy->stamp.exists || copy->stamp != stampOf(path)))
        copy.reset();
    if (!copy) {
        // Reached with the lock lost only when nothing is remembered for this path, the one case
        // that waits.
        if (!lock.owns_lock())
            lock.lock();
        return load_library(error);
    }
    // Only seen while another thread holds the file, since with the lock won a failed reading was
    // dropped above. `tools` keeps its content.
    if (!copy->loaded) {
        setError(error, copy->error);
        return false;
    }
    tools = copy->tools;
    return true;
}

void ToolLibrary::removeUnusedPictures() const
{
    const QDir folder(get_images_dir());
    if (!folder.exists())
        return;

    // Every spelling a tool's picture may be named by: as given and, when relative,
    // inside the tools folder.
    QSet<QString> referenced;
    for (const ToolEntry &entry : tools) {
        if (entry.image_path.isEmpty())
            continue;
        // For "mill.png" this tries the working directory and the tools folder. Resolving links
        // and ".." makes different spellings of one file compare equal; a name that leads to no
        // file gives an empty path and is left out.
        for (const QString &candidate : {QFileInfo(entry.image_path).absoluteFilePath(),
                                         folder.absoluteFilePath(entry.image_path)}) {
            const QString canonical = QFileInfo(candidate).canonicalFilePath();
            if (!canonical.isEmpty())
                referenced.insert(pathKey(canonical));
        }
    }

    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        // Only pictures the program manages; links, folders and other files stay.
        if (info.isSymLink() || !info.isFile() || !isManagedPicture(info))
            continue;
        const QString canonical = info.canonicalFilePath();
        // An empty path means the file went away after the listing.
        if (canonical.isEmpty() || referenced.contains(pathKey(canonical)))
            continue;
        QFile picture(info.absoluteFilePath());
        // A picture that cannot be removed is only logged; the rest are still tried.
        if (!picture.remove())
            LOG_WARNING() << QStringLiteral("Failed to remove unassigned image %1: %2")
                                 .arg(info.absoluteFilePath(), picture.errorString());
    }
}
