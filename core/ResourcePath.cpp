/*
 * Finds the resource folder from the executable's location and joins relative paths to it.
 */
#include "core/ResourcePath.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString executableDir()
{
    // /proc/self/exe also works before (and without) a QCoreApplication.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return QFileInfo(self.symLinkTarget()).absolutePath();
    return QDir::currentPath();
}

} // namespace

QString resource_base_dir()
{
    // Worked out on the first call and kept, so folders that appear later change nothing.
    static const QString base = [] {
        const QString exeDir = executableDir();
        const QString installed = QDir::cleanPath(exeDir + QStringLiteral("/../share/qmx-x"));
        // A "res" folder beside the executable wins over an installed one; with neither present
        // the executable's folder is still returned.
        if (QFileInfo(exeDir + QStringLiteral("/res")).exists() || !QFileInfo(installed).isDir())
            return exeDir;
        return installed;
    }();
    return base;
}

QString resource_path(const QString &relative_path)
{
    return QDir::cleanPath(resource_base_dir() + QLatin1Char('/') + relative_path);
}
