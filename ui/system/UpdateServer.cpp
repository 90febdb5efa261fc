/*
 * Turns addresses from the settings into checked URLs and builds the requests sent to the update
 * server. fileUrl and downloadPageUrl return an invalid QUrl for an address they refuse, so
 * callers must test isValid() before using it.
 */
#include "ui/system/UpdateServer.h"

#include "core/AppLog.h"
#include "core/settings/Settings.h"

#include <QSslCertificate>
#include <QSslSocket>

QUrl UpdateServer::fileUrl(const Settings &settings, const QString &name)
{
    QString base = settings.getString(QString::fromLatin1(kServerKey)).trimmed();
    // Cuts all trailing slashes, so an address stored with none, one or two still gives a single
    // slash before the name.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QLatin1Char('/') + name, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        LOG_WARNING() << QStringLiteral("Update server address is not an https:// address: ") + base;
        return QUrl();
    }
    return url;
}

QUrl UpdateServer::downloadPageUrl(const Settings &settings)
{
    const QUrl url(settings.getString(QString::fromLatin1(kDownloadPageKey)).trimmed(), QUrl::StrictMode);
    // Plain http is accepted here, unlike in fileUrl, since this page is meant for a browser and
    // not for the program's own download.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return QUrl();
    return url;
}

QSslConfiguration UpdateServer::sslConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
#ifdef QMX_TEST_HOOKS
    // Test builds: tests run their own server with a CA made for the test, and the
    // program then trusts that CA alone.
    if (const QString ca = qEnvironmentVariable("QMX_TEST_UPDATE_CA"); !ca.isEmpty())
        config.setCaCertificates(QSslCertificate::fromPath(ca, QSsl::Pem));
#endif
    return config;
}

QNetworkRequest UpdateServer::request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    // Redirects are followed, but not from https down to http, so a request that began with a
    // fileUrl address stays encrypted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Bypasses the cache both ways, so an old stored copy cannot pass for the server's present
    // answer.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}
