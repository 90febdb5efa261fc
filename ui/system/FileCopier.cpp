#include "ui/system/FileCopier.h"

#include "core/store/SafeFile.h"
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

    // The archive in place (an older one included) is replaced only once the copy is
    // whole and on the disk.
    SafeFile::Writer target(m_target);
    if (!target.open())
        return target.operatorReason();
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
        if (!target.append(chunk))
            return target.operatorReason();
        emit setCurrentProgress(int(total));
    }
    if (!target.commit())
        return target.operatorReason();

    // The signature travels with the archive; without one the verification refuses it.
    // One left from another archive never stays beside this one.
    const QString signaturePath = UpdateArchive::signaturePath(m_target);
    QFile signature(UpdateArchive::signaturePath(m_source));
    if (!signature.open(QIODevice::ReadOnly)) {
        QFile::remove(signaturePath);
        return QString();
    }
    SafeFile::Writer copy(signaturePath);
    if (!copy.open() || !copy.append(signature.read(UpdateArchive::kSignatureBytes + 1)) || !copy.commit()) {
        QFile::remove(signaturePath);
        return copy.operatorReason();
    }
    return QString();
}
