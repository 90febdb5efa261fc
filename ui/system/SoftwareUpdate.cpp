#include "ui/system/SoftwareUpdate.h"

#include <QStringList>

SoftwareUpdate::SoftwareUpdate(QObject *parent)
    : QObject(parent)
{
}

bool SoftwareUpdate::checkSoftwareVersion(int)
{
    return false;
}

QString SoftwareUpdate::versionText(const QList<int> &version)
{
    QStringList parts;
    for (int n : version)
        parts << QString::number(n);
    return parts.join(QLatin1Char('.'));
}
