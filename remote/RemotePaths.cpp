/*
 * Maps a path sent by a client to a full path under the base folder, or refuses it and logs why.
 * validate_path first settles the path as text, then compares the places that links really lead
 * to, and last keeps clients off the protected paths. resolve_existing supplies the real location
 * even for files not created yet, and contains() makes the folder comparisons.
 */
#include "remote/RemotePaths.h"

#include "remote/RemoteConsole.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

QString RemotePaths::defaultBase()
{
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/gcode"));
}

RemotePaths::RemotePaths(const QString &base)
    : m_base(QDir::cleanPath(base))
{
}

std::optional<QString> RemotePaths::validate_path(const QString &clientPath) const
{
    // The file system would end the name at a NUL: a name with one is never what it says.
    if (clientPath.contains(QChar(0))) {
        RemoteConsole::clientLine(QStringLiteral("Security violation: Path %1 holds a NUL character")
                                .arg(RemoteConsole::clientText(clientPath)));
        return std::nullopt;
    }
    // Cleaning folds ".." before the prefix is looked at, so "gcode/../x" becomes "x" and is then
    // taken relative to the base.
    QString normal = QDir::cleanPath(clientPath);
    if (normal.isEmpty())
        normal = QStringLiteral(".");

    // The leading "gcode" stands for the base itself: "gcode/a.nc" and "a.nc" both give a.nc
    // directly in the base.
    QString rest;
    if (normal == QLatin1String("gcode"))
        rest = QString();
    else if (normal.startsWith(QLatin1String("gcode/")))
        rest = normal.mid(6);
    else
        rest = normal;

    // An absolute path is taken as it is and must pass the same containment checks.
    const QString result = QDir::isAbsolutePath(rest) ? QDir::cleanPath(rest)
                                                      : QDir::cleanPath(m_base + QLatin1Char('/') + rest);
    if (!contains(m_base, result)) {
        RemoteConsole::clientLine(QStringLiteral("Security violation: Path %1 is outside base directory %2")
                                .arg(RemoteConsole::clientText(result), m_base));
        return std::nullopt;
    }
    if (!really_inside(result)) {
        RemoteConsole::clientLine(QStringLiteral("Security violation: Path %1 leads outside base directory %2 through a link")
                                .arg(RemoteConsole::clientText(result), m_base));
        return std::nullopt;
    }
    for (const QString &own : m_protected) {
        // The program's own files, and any folder holding them, are not the clients'.
        const QString real = resolve_existing(result);
        const QString ownReal = resolve_existing(own);
        // Both directions count: a path inside a protected folder is refused, and so is a parent
        // whose change would take that folder along. The base is exempt, since it may hold
        // protected folders and must still be usable itself.
        if (!is_base(result) && (contains(ownReal, real) || contains(real, ownReal))) {
            RemoteConsole::clientLine(QStringLiteral("Security violation: Path %1 holds the program's own files")
                                    .arg(RemoteConsole::clientText(result)));
            return std::nullopt;
        }
    }
    // The path is returned with its links unresolved.
    return result;
}

bool RemotePaths::really_inside(const QString &fullPath) const
{
    return contains(resolve_existing(m_base), resolve_existing(fullPath));
}

bool RemotePaths::is_base(const QString &fullPath) const
{
    return QDir::cleanPath(fullPath) == m_base || resolve_existing(fullPath) == resolve_existing(m_base);
}

QString RemotePaths::resolve_existing(const QString &path)
{
    return resolve_existing(path, 0);
}

// Walks up to the nearest existing ancestor, resolves that and puts the missing names back. For
// /base/new/a.nc without "new", it resolves /base and appends "new", then "a.nc".
QString RemotePaths::resolve_existing(const QString &path, int depth)
{
    QString existing = QDir::cleanPath(path);
    QStringList missing;
    QString resolved;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        // A dangling link also fails exists(), so it must be caught before the step to the parent,
        // which would treat its name as an ordinary missing one and hide where it leads.
        if (info.isSymLink()) {
            // A dangling link: what it would become is where its target's text leads.
            // Links that chain too deep count as leading to the root.
            resolved = depth < 8 ? resolve_existing(info.symLinkTarget(), depth + 1) : QStringLiteral("/");
            break;
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing == QLatin1String("/"))
            break;
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    if (resolved.isEmpty())
        resolved = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, such as a relative name with no
    // folder left to try; the plain text then stands in.
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : missing)
        resolved = QDir::cleanPath(resolved + QLatin1Char('/') + part);
    return resolved;
}

bool RemotePaths::contains(const QString &folder, const QString &path)
{
    if (path == folder)
        return true;
    // The slash keeps a sibling out: /home/gcode2 starts with /home/gcode but not with
    // /home/gcode/.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}
