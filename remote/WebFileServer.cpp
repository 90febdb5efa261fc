#include "remote/WebFileServer.h"

#include "remote/WebServer.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QUrl>

namespace {

// The largest file served; the client's files are a few tens of kilobytes.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

void reply(QHttpServerResponder &responder, QHttpServerResponder::StatusCode status, const QByteArray &text,
           bool head, const QByteArray &extraKey = {}, const QByteArray &extraValue = {})
{
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", "text/plain; charset=utf-8");
    responder.writeHeader("Content-Length", QByteArray::number(text.size()));
    if (!extraKey.isEmpty())
        responder.writeHeader(extraKey, extraValue);
    responder.writeBody(head ? QByteArray() : text);
}

} // namespace

WebFileServer::WebFileServer(const QString &root, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_root(QFileInfo(root).canonicalFilePath())
{
}

std::optional<QString> WebFileServer::resolve(const QString &canonicalRoot, const QByteArray &encodedPath)
{
    if (canonicalRoot.isEmpty())
        return std::nullopt;
    const QString path = QUrl::fromPercentEncoding(encodedPath);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return std::nullopt;
    QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &s : segments) {
        if (s == QLatin1String(".") || s == QLatin1String(".."))
            return std::nullopt;
    }
    if (path.endsWith(QLatin1Char('/')))
        segments << QStringLiteral("index.html");
    const QFileInfo named(canonicalRoot + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    // Links are followed, so the test is made on where the file really is.
    const QString real = named.canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(canonicalRoot + QLatin1Char('/')))
        return std::nullopt;
    const QFileInfo target(real);
    if (!target.isFile() || !target.isReadable())
        return std::nullopt;
    return real;
}

bool WebFileServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    if (request.method() != QHttpServerRequest::Method::Get && !head) {
        reply(responder, QHttpServerResponder::StatusCode::MethodNotAllowed, "Method not allowed\n", false, "Allow",
              "GET, HEAD");
        return true;
    }
    const std::optional<QString> file = resolve(m_root, request.url().path(QUrl::FullyEncoded).toUtf8());
    QFile f(file.value_or(QString()));
    if (!file || f.size() > kMaxFileBytes || !f.open(QIODevice::ReadOnly)) {
        reply(responder, QHttpServerResponder::StatusCode::NotFound, "Not found\n", head);
        return true;
    }
    const QByteArray body = f.readAll();
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    responder.writeHeader("Content-Type", WebServer::contentType(*file));
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-cache");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeBody(head ? QByteArray() : body);
    return true;
}

void WebFileServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    reply(responder, QHttpServerResponder::StatusCode::NotFound, "Not found\n",
          request.method() == QHttpServerRequest::Method::Head);
}
