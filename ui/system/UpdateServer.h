#pragma once
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class Settings;

// The maker's update server and download page, both from the settings store, and how
// the program talks to the server: HTTPS only, the server's certificate and host name
// verified, never an error ignored.
class UpdateServer {
public:
    static constexpr const char *kServerKey = "update_server_url";
    static constexpr const char *kDownloadPageKey = "update_download_page_url";

    // "<server>/<name>" for a file at the server's root; an invalid URL when the stored
    // address is not an https:// address with a host.
    static QUrl fileUrl(const Settings &settings, const QString &name);
    // The download page; an invalid URL unless it is an http(s) address.
    static QUrl downloadPageUrl(const Settings &settings);

    // A GET request with verified TLS that follows only redirects that stay on HTTPS.
    static QNetworkRequest request(const QUrl &url);
    static QSslConfiguration sslConfiguration();
};
