#pragma once
#include <QAbstractHttpServer>
#include <QString>
#include <optional>

// Serves the regular files below one folder over HTTP, GET and HEAD only. A request
// path is decoded once, refused when any segment is "." or ".." (or holds a back slash
// or NUL), and the file it names must, with every link resolved, still lie inside the
// folder: nothing outside it is ever read.
class WebFileServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit WebFileServer(const QString &root, QObject *parent = nullptr);

    // The canonical path of the file a request path names, or nothing when it names no
    // regular file inside `canonicalRoot`. A path ending in "/" names its index.html.
    static std::optional<QString> resolve(const QString &canonicalRoot, const QByteArray &encodedPath);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    QString m_root; // canonical; empty when the folder is missing
};
