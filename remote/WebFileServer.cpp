#include "remote/WebFileServer.h"

#include "core/Clock.h"
#include "remote/WebServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// The largest file served; the client's files are a few tens of kilobytes.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// A file is sent in pieces of this size, the next once the one before has mostly left.
constexpr qint64 kFilePieceBytes = 64 * 1024;

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

QByteArray response(int status, const QByteArray &type, const QByteArray &body, qint64 length, bool close,
                    const QList<QPair<QByteArray, QByteArray>> &extra = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &[key, value] : extra)
        out += key + ": " + value + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    return out + "\r\n" + body;
}

WebFileServer::Answer plain(int status, const QByteArray &text, bool head, bool close,
                            const QList<QPair<QByteArray, QByteArray>> &extra = {})
{
    WebFileServer::Answer out;
    out.bytes = response(status, "text/plain; charset=utf-8", head ? QByteArray() : text, text.size(), close, extra);
    out.close = close;
    return out;
}

} // namespace

// One client connection: reads a request only when the answers before it have left, and
// keeps one deadline at a time, on the server's clock: for an idle connection, for a
// request from its first byte, or for an answer the client stopped reading.
class HttpConnection : public QObject {
public:
    HttpConnection(WebFileServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
        , m_machine(WebFileServer::machineOf(socket->peerAddress()))
        , m_wake(new QTimer(this))
    {
        socket->setParent(this);
        // Past this Qt stops taking bytes from the network and the client's sends wait.
        socket->setReadBufferSize(2 * WebServer::kMaxHeaderBytes);
        m_wake->setSingleShot(true);
        connect(m_wake, &QTimer::timeout, this, &HttpConnection::judge);
        connect(socket, &QIODevice::readyRead, this, &HttpConnection::serve);
        connect(socket, &QIODevice::bytesWritten, this, &HttpConnection::written);
        connect(socket, &QAbstractSocket::disconnected, this, &HttpConnection::end);
        // Counted before serving, which may already end it.
        server->m_connections << this;
        becomeIdle();
        serve();
    }

    const QByteArray &machine() const { return m_machine; }
    bool idle() const { return m_idle; }
    // Since when the connection is idle, or else busy with what it does now.
    qint64 since() const { return m_since; }
    // Bytes received and not yet taken as a request.
    qint64 waiting() const { return m_ended ? 0 : m_socket->bytesAvailable(); }
    // Bytes of answers not yet taken by the network.
    qint64 unsent() const { return m_ended ? 0 : m_socket->bytesToWrite(); }

    // Ends the connection once its deadline has come, or else sleeps until it comes.
    void judge()
    {
        if (m_ended)
            return;
        const qint64 left = m_deadlineAt - m_server->now();
        if (left <= 0)
            end();
        else
            m_wake->start(int(std::min<qint64>(left, INT_MAX)));
    }

    // Closes at once, the answer under way with it.
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_wake->stop();
        m_file.reset();
        m_socket->disconnect(this);
        m_socket->abort();
        m_server->forget(this);
        deleteLater();
    }

private:
    void becomeIdle()
    {
        m_idle = true;
        m_since = m_server->now();
        setDeadline(WebServer::kIdleMs);
    }

    void becomeBusy(int deadlineMs)
    {
        m_idle = false;
        m_since = m_server->now();
        setDeadline(deadlineMs);
    }

    void setDeadline(int ms)
    {
        m_deadlineAt = m_server->now() + ms;
        m_wake->start(ms);
    }

    void serve()
    {
        if (m_ended)
            return;
        if (m_closing) {
            // Whatever comes after a last answer is dropped; the deadline ends it.
            m_socket->skip(m_socket->bytesAvailable());
            return;
        }
        for (int served = 0;; ++served) {
            if (m_file || m_socket->bytesToWrite() > WebServer::kMaxUnsentBytes)
                return; // the next request waits until the client reads
            if (served == WebServer::kRequestsPerTurn) {
                // Others are served before the rest of a pipelined burst.
                if (!m_turnQueued) {
                    m_turnQueued = true;
                    QMetaObject::invokeMethod(this, [this] {
                        m_turnQueued = false;
                        serve();
                    }, Qt::QueuedConnection);
                }
                return;
            }
            // Blank lines before a request are allowed and skipped.
            char c = 0;
            while (m_socket->peek(&c, 1) == 1 && (c == '\r' || c == '\n'))
                m_socket->skip(1);
            const QByteArray seen = m_socket->peek(WebServer::kMaxHeaderBytes + 4);
            if (seen.isEmpty())
                return;
            if (!m_inRequest) {
                m_inRequest = true;
                becomeBusy(WebServer::kHeaderMs);
            }
            const qsizetype end = seen.indexOf("\r\n\r\n");
            // Lines end in CR LF: one that ends in a bare LF is answered at once, never left
            // waiting for an end that does not come.
            for (qsizetype lf = seen.indexOf('\n'); lf >= 0 && (end < 0 || lf < end + 4); lf = seen.indexOf('\n', lf + 1)) {
                if (lf == 0 || seen.at(lf - 1) != '\r') {
                    m_inRequest = false;
                    send(plain(400, "Bad request\n", false, true));
                    return;
                }
            }
            if (end < 0) {
                if (seen.size() > WebServer::kMaxHeaderBytes)
                    send(plain(431, "Request header fields too large\n", false, true));
                return;
            }
            m_socket->skip(end + 4);
            m_inRequest = false;
            send(m_server->answer(seen.left(end)));
            if (m_closing || m_ended)
                return;
        }
    }

    void send(WebFileServer::Answer answer)
    {
        m_closing = answer.close;
        m_socket->write(answer.bytes);
        m_file = std::move(answer.file);
        m_fileLeft = answer.fileBytes;
        pump();
        if (m_ended)
            return;
        if (m_closing)
            m_socket->skip(m_socket->bytesAvailable());
        becomeBusy(WebServer::kStallMs);
    }

    // Writes the next pieces of the file under way while little of it waits unsent.
    void pump()
    {
        while (m_file && m_socket->bytesToWrite() < kFilePieceBytes) {
            const QByteArray piece = m_file->read(std::min(kFilePieceBytes, m_fileLeft));
            if (piece.isEmpty()) {
                // The file shrank since its length was sent: the answer cannot be whole,
                // and only the end of the connection tells the client so.
                end();
                return;
            }
            m_socket->write(piece);
            m_fileLeft -= piece.size();
            if (m_fileLeft == 0)
                m_file.reset();
        }
    }

    void written()
    {
        if (m_ended)
            return;
        pump();
        if (m_ended)
            return;
        if (m_socket->bytesToWrite() > 0) {
            // A slow reader is not a stalled one; a request under way keeps its own time.
            if (!m_inRequest)
                becomeBusy(WebServer::kStallMs);
            if (m_socket->bytesToWrite() <= WebServer::kMaxUnsentBytes && !m_closing)
                serve();
            return;
        }
        if (m_closing) {
#ifdef Q_OS_UNIX
            // Only the sending side is closed once the answer is out: closing while the
            // client still sends would reset the connection and lose the answer.
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
            setDeadline(WebServer::kLingerMs);
#else
            m_socket->disconnectFromHost();
#endif
            return;
        }
        if (!m_inRequest)
            becomeIdle();
        serve();
    }

    WebFileServer *m_server;
    QTcpSocket *m_socket;
    QByteArray m_machine;
    QTimer *m_wake;
    std::shared_ptr<QFile> m_file; // the file of the answer under way
    qint64 m_fileLeft = 0;
    qint64 m_deadlineAt = 0;
    qint64 m_since = 0;
    bool m_idle = true;
    bool m_inRequest = false;
    bool m_closing = false;
    bool m_ended = false;
    bool m_turnQueued = false;
};

WebFileServer::WebFileServer(const QString &root, QObject *parent)
    : QObject(parent)
    , m_root(QFileInfo(root).canonicalFilePath())
    , m_listener(new QTcpServer(this))
{
    m_listener->setMaxPendingConnections(1 << 16);
    connect(m_listener, &QTcpServer::newConnection, this, &WebFileServer::accept);
}

bool WebFileServer::listen(const QHostAddress &address, quint16 port)
{
    return m_listener->listen(address, port);
}

quint16 WebFileServer::serverPort() const
{
    return m_listener->serverPort();
}

QString WebFileServer::errorString() const
{
    return m_listener->errorString();
}

QByteArray WebFileServer::machineOf(const QHostAddress &peer)
{
    bool v4 = false;
    const quint32 address = peer.toIPv4Address(&v4);
    if (v4)
        return QByteArray::number(address);
    // A machine has a whole /64 of IPv6 addresses to choose from.
    const Q_IPV6ADDR six = peer.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(six.c), 8);
}

void WebFileServer::accept()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        const QByteArray machine = machineOf(socket->peerAddress());
        QList<HttpConnection *> same;
        for (HttpConnection *c : std::as_const(m_connections))
            if (c->machine() == machine)
                same << c;
        if (same.size() >= WebServer::kMaxConnectionsPerAddress)
            makeRoom(same);
        if (m_connections.size() >= WebServer::kMaxConnections)
            makeRoom(m_connections);
        new HttpConnection(this, socket);
    }
}

qint64 WebFileServer::now() const
{
    return Clock::or_system(m_clock).now();
}

void WebFileServer::checkDeadlines()
{
    const QList<HttpConnection *> visit = m_connections;
    for (HttpConnection *c : visit)
        c->judge();
}

qint64 WebFileServer::bytesWaiting() const
{
    qint64 bytes = 0;
    for (const HttpConnection *c : m_connections)
        bytes += c->waiting();
    return bytes;
}

qint64 WebFileServer::bytesUnsent() const
{
    qint64 bytes = 0;
    for (const HttpConnection *c : m_connections)
        bytes += c->unsent();
    return bytes;
}

void WebFileServer::makeRoom(const QList<HttpConnection *> &among)
{
    HttpConnection *oldest = nullptr;
    for (HttpConnection *c : among) {
        if (!oldest || (c->idle() && !oldest->idle()) ||
            (c->idle() == oldest->idle() && c->since() < oldest->since()))
            oldest = c;
    }
    if (oldest)
        oldest->end();
}

void WebFileServer::forget(HttpConnection *connection)
{
    m_connections.removeOne(connection);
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

WebFileServer::Answer WebFileServer::answer(const QByteArray &head) const
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1."))
        return plain(400, "Bad request\n", false, true);
    const QByteArray &method = request[0];
    const bool head_ = method == "HEAD";
    // HTTP/1.0 closes after each answer unless it asks to keep the connection.
    bool close = request[2] == "HTTP/1.0";
    bool body = false;
    QList<QByteArray> hosts;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return plain(400, "Bad request\n", false, true);
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "host") {
            hosts << value;
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0)
                return plain(400, "Bad request\n", false, true);
            body = body || length > 0;
        } else if (name == "transfer-encoding") {
            body = true;
        } else if (name == "connection") {
            if (value.contains("close"))
                close = true;
            else if (value.contains("keep-alive"))
                close = false;
        }
    }
    if (!WebServer::hostFieldsValid(hosts, request[2] != "HTTP/1.0"))
        return plain(400, "Bad request\n", false, true);
    // Nothing here takes a body: it is refused before it is read, and the connection ends
    // so that what follows is never taken for a request.
    if (body)
        return plain(413, "Request bodies are not accepted\n", head_, true);
    if (method != "GET" && !head_)
        return plain(405, "Method not allowed\n", false, close, {{"Allow", "GET, HEAD"}});

    QByteArray target = request[1];
    if (!target.startsWith('/'))
        target = QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toUtf8();
    const qsizetype cut = target.indexOf('?');
    if (cut >= 0)
        target.truncate(cut);
    const std::optional<QString> file = resolve(m_root, target);
    auto f = std::make_shared<QFile>(file.value_or(QString()));
    if (!file || f->size() > kMaxFileBytes || !f->open(QIODevice::ReadOnly))
        return plain(404, "Not found\n", head_, close);
    // The length is the file's now; a HEAD reads none of it.
    const qint64 length = f->size();
    Answer out;
    out.bytes = response(200, WebServer::contentType(*file), QByteArray(), length, close,
                         {{"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}});
    out.close = close;
    if (!head_ && length > 0) {
        out.file = std::move(f);
        out.fileBytes = length;
    }
    return out;
}
