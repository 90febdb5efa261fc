#include "ui/system/SoftwareUpdate.h"

#include "core/AppLog.h"
#include "core/settings/Settings.h"
#include "ui/system/UpdateServer.h"

#include <QEventLoop>
#include <algorithm>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <memory>

SoftwareUpdate::SoftwareUpdate(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SoftwareVersionResult>();
}

QString SoftwareUpdate::versionText(const QList<int> &version)
{
    QStringList parts;
    for (int n : version)
        parts << QString::number(n);
    return parts.join(QLatin1Char('.'));
}

std::optional<QList<int>> SoftwareUpdate::parseVersion(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QList<int> version;
    for (const QString &part : parts) {
        const QString number = part.trimmed();
        bool ok = false;
        const int value = number.toInt(&ok, 10);
        if (!digits.match(number).hasMatch() || !ok)
            return std::nullopt;
        version << value;
    }
    return version;
}

bool SoftwareUpdate::isNewer(const QList<int> &latest, const QList<int> &own)
{
    return std::lexicographical_compare(own.begin(), own.end(), latest.begin(), latest.end());
}

bool SoftwareUpdate::checkSoftwareVersion(int timeoutInSeconds)
{
    const Settings settings;
    const QString name = settings.get_beta_updates() ? QStringLiteral("qmx1-beta.version") : QStringLiteral("qmx1.version");
    const QUrl url = UpdateServer::fileUrl(settings, name);
    if (!url.isValid()) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, connection error.");
        return false;
    }

    const int timeoutMs = timeoutInSeconds * 1000;
    QNetworkAccessManager manager;
    QNetworkRequest request = UpdateServer::request(url);
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A version file is a line; anything longer is not one, and is not kept in memory.
    QNetworkReply *raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > kMaxVersionFileBytes || total > kMaxVersionFileBytes)
            raw->abort();
    });
    deadline.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!reply->isFinished()) {
        // The time-out, or the worker's thread told to stop.
        reply->abort();
        LOG_WARNING() << QStringLiteral("Unable to check for updates, connection error.");
        return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, HTTP error.");
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, connection error.");
        LOG_DEBUG() << QStringLiteral("Version check: ") + reply->errorString();
        return false;
    }
    const QByteArray body = reply->read(kMaxVersionFileBytes + 1);
    // Only ever read as numbers.
    const auto version = body.size() <= kMaxVersionFileBytes ? parseVersion(QString::fromUtf8(body)) : std::nullopt;
    if (!version) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, the version file is not a version.");
        return false;
    }
    m_latest = *version;
    LOG_INFO() << QStringLiteral("Latest version: ") + versionText(m_latest);
    LOG_INFO() << QStringLiteral("Current version: ") + versionText(currentVersion());
    return true;
}
