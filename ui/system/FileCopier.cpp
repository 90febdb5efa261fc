#include "ui/system/FileCopier.h"

#include "ui/system/UpdateArchive.h"

#include <QFile>

FileCopier::FileCopier(QObject *parent, const QString &source, const QString &target)
    : QThread(parent)
    , m_source(source)
    , m_target(target)
{
}

void FileCopier::run()
{
    const QString reason = copy();
    if (reason.isEmpty())
        emit success();
    else
        emit fail(reason);
}

QString FileCopier::copy()
{
    QFile source(m_source);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    const qint64 size = source.size();
    if (size > UpdateArchive::kMaxArchiveBytes)
        return QStringLiteral("The update file is too large.");
    emit setTotalProgress(int(size));

    QFile target(m_target);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return target.errorString();
    qint64 total = 0;
    for (;;) {
        if (m_cancel)
            return QStringLiteral("Cancelled by user");
        const QByteArray chunk = source.read(kChunkBytes);
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError)
                return source.errorString();
            break;
        }
        total += chunk.size();
        // The file may grow while it is read.
        if (total > UpdateArchive::kMaxArchiveBytes)
            return QStringLiteral("The update file is too large.");
        if (target.write(chunk) != chunk.size())
            return target.errorString();
        emit setCurrentProgress(int(total));
    }
    if (!target.flush())
        return target.errorString();
    target.close();

    // The signature travels with the archive; without one the verification refuses it.
    QFile signature(UpdateArchive::signaturePath(m_source));
    if (signature.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = signature.read(UpdateArchive::kSignatureBytes + 1);
        QFile copy(UpdateArchive::signaturePath(m_target));
        if (copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
            copy.write(bytes);
    }
    return QString();
}
