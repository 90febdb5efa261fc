#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// The remote G-code folder and the confinement of every client path to it.
//
// A client path is first judged on its text (normalised, a leading "gcode" dropped,
// joined to the base); then the real location is checked: the base and the deepest part
// of the target that exists are resolved through links and the target must still lie
// in the base, so a link inside the folder cannot lead a client out of it.
class RemotePaths {
public:
    // The user's home folder followed by "/gcode".
    static QString defaultBase();

    explicit RemotePaths(const QString &base = defaultBase());

    const QString &base() const { return m_base; }

    // Folders of the program's own data (the tool table's folder) that lie in the base:
    // a client path in one of them, or a folder holding one, is refused.
    void setProtected(const QStringList &folders) { m_protected = folders; }

    // The full path a client path names, or none when it leaves the base (console line
    // "Security violation: ..."). The base itself passes.
    std::optional<QString> validate_path(const QString &clientPath) const;

    // True when the location `fullPath` really has (links resolved) lies in the base.
    bool really_inside(const QString &fullPath) const;

    // True when `fullPath` is the base folder itself.
    bool is_base(const QString &fullPath) const;

    // `path` resolved through links as far as it exists, the rest appended as text.
    static QString resolve_existing(const QString &path);
    // True when `path` equals `folder` or lies below it (whole components).
    static bool contains(const QString &folder, const QString &path);

private:
    static QString resolve_existing(const QString &path, int depth);

    QString m_base;
    QStringList m_protected;
};
