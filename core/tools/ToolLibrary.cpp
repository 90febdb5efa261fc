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

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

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
    StoreErrors::instance().succeeded(path);
    return true;
}

bool ToolLibrary::load_library(QString *error)
{
    const auto lock = lockFile();
    const QString path = get_library_path();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        ToolEntry tool;
        tool.tool_number = 1;
        tool.description = QStringLiteral("Default tool");
        tools.clear();
        tools.insert(tool);
        if (!save_library(error))
            return false;
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            setError(error, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
            LOG_ERROR() << QStringLiteral("Tool table not loaded: cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        QList<ToolEntry> entries;
        QString why;
        if (!toolTableFromJson(file.readAll(), &entries, &why)) {
            setError(error, QStringLiteral("Invalid tool table %1: %2").arg(path, why));
            LOG_ERROR() << QStringLiteral("Tool table not loaded: %1: %2").arg(path, why);
            return false;
        }
        ToolTable table;
        bool cut = false;
        for (ToolEntry entry : std::as_const(entries)) {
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
            save_library();
        }
    }
    removeUnusedPictures();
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
        if (canonical.isEmpty() || referenced.contains(pathKey(canonical)))
            continue;
        QFile picture(info.absoluteFilePath());
        if (!picture.remove())
            LOG_WARNING() << QStringLiteral("Failed to remove unassigned image %1: %2")
                                 .arg(info.absoluteFilePath(), picture.errorString());
    }
}
