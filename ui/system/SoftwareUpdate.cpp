/*
 * Fetches a small text file from the update server and reads it as three numbers that can be
 * compared with the program's own. There are two ways in: checkSoftwareVersion waits in a local
 * event loop, while startCheck returns at once and reports through checkFinished. Both send the
 * same request and have takeReply judge the answer, and takeReply stores a version only after its
 * tests have passed. The manager, timer and reply held as members serve the startCheck path; the
 * blocking path keeps its own as locals.
 */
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
#include <utility>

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
        // Trimming takes off the line break that ends a text file, so "1.7.0\n" reads as 1, 7, 0.
        const QString number = part.trimmed();
        bool ok = false;
        const int value = number.toInt(&ok, 10);
        // toInt alone would accept a sign, as in "+7", so the pattern demands bare digits; ok then
        // catches numbers too large for an int, such as 2147483648. An empty part, as in "1..3",
        // is refused too.
        if (!digits.match(number).hasMatch() || !ok)
            return std::nullopt;
        version << value;
    }
    return version;
}

bool SoftwareUpdate::isNewer(const QList<int> &latest, const QList<int> &own)
{
    // Compares number by number from the left: latest 1.10.0 against own 1.6.3 is decided by 6 <
    // 10, where comparing text would put 1.10.0 first. Equal versions give false.
    return std::lexicographical_compare(own.begin(), own.end(), latest.begin(), latest.end());
}

QNetworkReply *SoftwareUpdate::request(QNetworkAccessManager &manager, int timeoutMs)
{
    const Settings settings;
    const QString name = settings.get_beta_updates() ? QStringLiteral("qmx1-beta.version") : QStringLiteral("qmx1.version");
    const QUrl url = UpdateServer::fileUrl(settings, name);
    if (!url.isValid()) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, connection error.");
        return nullptr;
    }
    QNetworkRequest request = UpdateServer::request(url);
    // Limits the time without progress; a server that keeps trickling bytes is stopped by the
    // deadline timer of the calling method.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    // A version file is a line; anything longer is not one, and is not kept in memory.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server announces no length, so the received count is tested as
        // well. abort() ends the reply with an error, which takeReply refuses.
        if (received > kMaxVersionFileBytes || total > kMaxVersionFileBytes)
            reply->abort();
    });
    return reply;
}

bool SoftwareUpdate::takeReply(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        // The time-out, or the worker's thread told to stop.
        reply->abort();
        LOG_WARNING() << QStringLiteral("Unable to check for updates, connection error.");
        return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the error, because a 404 sets both and should be logged as an HTTP error.
    // Without any answer from the server there is no status, and the error test below decides.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, HTTP error.");
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, connection error.");
        LOG_DEBUG() << QStringLiteral("Version check: ") + reply->errorString();
        return false;
    }
    // Asks for one byte past the limit: 1025 bytes show that the body is too long without reading
    // the rest.
    const QByteArray body = reply->read(kMaxVersionFileBytes + 1);
    // Only ever read as numbers.
    const auto version = body.size() <= kMaxVersionFileBytes ? parseVersion(QString::fromUtf8(body)) : std::nullopt;
    if (!version) {
        LOG_WARNING() << QStringLiteral("Unable to check for updates, the version file is not a version.");
        return false;
    }
    // Each refusal above leaves the earlier value in place, 0.0.0 until a first success.
    m_latest = *version;
    LOG_INFO() << QStringLiteral("Latest version: ") + versionText(m_latest);
    LOG_INFO() << QStringLiteral("Current version: ") + versionText(currentVersion());
    return true;
}

bool SoftwareUpdate::checkSoftwareVersion(int timeoutInSeconds)
{
    const int timeoutMs = timeoutInSeconds * 1000;
    QNetworkAccessManager manager;
    // Declared after the manager so that it is destroyed first; the manager, as its parent, would
    // otherwise delete the reply before this pointer did so again.
    std::unique_ptr<QNetworkReply> reply(request(manager, timeoutMs));
    if (!reply)
        return false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // A reply that has already finished sends no further signal, and the loop would then sit until
    // the deadline.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return takeReply(reply.get());
}

void SoftwareUpdate::startCheck(int timeoutInSeconds)
{
    if (m_reply) {
        // Must come before abort(), which emits finished at once and would run finishCheck for the
        // check being replaced.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    if (!m_deadline) {
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, &SoftwareUpdate::finishCheck);
    }
    const int timeoutMs = timeoutInSeconds * 1000;
    m_reply = request(*m_manager, timeoutMs);
    if (!m_reply) {
        // Told after the caller has returned, as any other outcome.
        QMetaObject::invokeMethod(this, [this] { emit checkFinished(false); }, Qt::QueuedConnection);
        return;
    }
    connect(m_reply, &QNetworkReply::finished, this, &SoftwareUpdate::finishCheck);
    m_deadline->start(timeoutMs);
}

void SoftwareUpdate::finishCheck()
{
    // The timer and the reply can both lead here; taking the pointer first lets one of them end
    // the check, and the other finds null. It also makes checkRunning false before checkFinished
    // is emitted, so a slot may start the next check.
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    if (!reply)
        return;
    m_deadline->stop();
    reply->disconnect(this);
    const bool ok = takeReply(reply);
    // Deferred because this may be running inside the reply's own finished signal, where the
    // sender must not be deleted.
    reply->deleteLater();
    emit checkFinished(ok);
}
