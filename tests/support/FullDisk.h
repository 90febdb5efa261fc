#pragma once
// A folder on a full disk: a small tmpfs mounted there and filled to its last byte where
// mounting is allowed (root), otherwise the safe writer's system calls failing as a full
// disk's do. What is in the folder before fill() is there afterwards too.
#include "core/store/SafeFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <sys/mount.h>

namespace fulldisk {

class FullDisk {
public:
    // `folder` is made when missing; it should be empty.
    explicit FullDisk(const QString &folder, qint64 bytes = 1024 * 1024)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray at = QFile::encodeName(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        m_mounted = qEnvironmentVariableIsEmpty("QMX_TEST_NO_MOUNT")
                    && ::mount("tmpfs", at.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~FullDisk()
    {
        release();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool mounted() const { return m_mounted; }

    // From now on nothing more fits.
    void fill()
    {
        if (!m_mounted) {
            SafeFile::Ops ops = SafeFile::systemOps();
            ops.write = [](int, const char *, size_t) -> ssize_t {
                errno = ENOSPC;
                return -1;
            };
            SafeFile::setOps(ops);
            m_injected = true;
            return;
        }
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
    }

    // Room again.
    void release()
    {
        if (m_injected)
            SafeFile::resetOps();
        m_injected = false;
        if (m_mounted)
            QFile::remove(fillerPath());
    }

    // The folder's entries but the filler.
    QStringList entries() const
    {
        QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral(".filler"));
        return names;
    }

private:
    QString fillerPath() const { return m_folder + QStringLiteral("/.filler"); }

    QString m_folder;
    bool m_mounted = false;
    bool m_injected = false;
};

} // namespace fulldisk
