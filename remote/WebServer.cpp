#include "remote/WebServer.h"

#include "core/ResourcePath.h"
#include "remote/RemoteConsole.h"
#include "remote/WebFileServer.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <memory>
#include <future>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A program started without a console may have no standard streams; the null device
// takes their places, so a file opened later never receives what is printed.
void ensureStandardStreams()
{
#ifdef Q_OS_UNIX
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

// Takes each connection before the HTTP server sees it and keeps what a client can make
// it hold bounded: a number of connections, a size for the request line with its headers
// and a time to send them in (a connection that sends nothing is closed by it as well).
class GuardedTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_sockets.removeIf([](const QPointer<QTcpSocket> &s) { return !s || s->state() == QAbstractSocket::UnconnectedState; });
        if (m_sockets.size() >= WebServer::kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        m_sockets.append(socket);
        guard(socket);
        addPendingConnection(socket);
    }

private:
    static void guard(QTcpSocket *socket)
    {
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        timer->setInterval(WebServer::kHeaderMs);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start();
        // Connected before the server's own reader, so it sees each byte first. The server
        // reads everything that has come, so what is peeked here is new.
        auto pending = std::make_shared<qint64>(0); // bytes since the last header block ended
        auto tail = std::make_shared<QByteArray>();
        auto refused = std::make_shared<bool>(false);
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket, timer, pending, tail, refused] {
            if (*refused) {
                socket->readAll();
                return;
            }
            const QByteArray data = socket->peek(socket->bytesAvailable());
            const QByteArray seen = *tail + data;
            const qsizetype end = seen.lastIndexOf("\r\n\r\n");
            if (end >= 0) {
                *pending = seen.size() - (end + 4);
                timer->start(); // a whole request came: the next one has its own time
            } else {
                *pending += data.size();
            }
            *tail = seen.right(3);
            if (*pending > WebServer::kMaxHeaderBytes) {
                *refused = true;
                socket->readAll();
                socket->write("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n");
                timer->start();
#ifdef Q_OS_UNIX
                // Only the sending side is closed once the answer is out: closing while
                // the client still sends would reset the connection and lose the answer.
                // What comes meanwhile is dropped; the timer ends it.
                QObject::connect(socket, &QIODevice::bytesWritten, socket, [socket] {
                    if (socket->bytesToWrite() == 0)
                        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
                });
#else
                socket->disconnectFromHost();
#endif
            }
        });
        // A long answer to a slow reader is not a stalled request.
        QObject::connect(socket, &QIODevice::bytesWritten, timer, [timer] { timer->start(); });
    }

    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace

WebServer::WebServer(quint16 port, const QString &webRoot, QObject *parent)
    : QObject(parent)
    , m_root(webRoot.isEmpty() ? resource_path(QStringLiteral("res/web")) : webRoot)
{
    ensureStandardStreams();
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("WebServerThread"));
    std::promise<quint16> listened;
    std::future<quint16> result = listened.get_future();
    const QString root = m_root;
    // The server is made, listens and dies in its own thread; the GUI thread only waits
    // for the outcome of the listen, which is immediate.
    connect(m_thread, &QThread::started, m_thread, [root, port, &listened] {
        auto *server = new WebFileServer(root);
        auto *tcp = new GuardedTcpServer(server);
        quint16 got = 0;
        if (tcp->listen(QHostAddress::Any, port)) {
            server->bind(tcp);
            got = tcp->serverPort();
            // Closed with its connections in its own thread when the thread ends.
            QObject::connect(QThread::currentThread(), &QThread::finished, server, [server] { delete server; },
                             Qt::DirectConnection);
        } else {
            RemoteConsole::line(QStringLiteral("Web server could not listen on port %1: %2").arg(port).arg(tcp->errorString()));
            delete server;
        }
        listened.set_value(got);
    }, Qt::DirectConnection);
    m_thread->start();
    m_port = result.get();
    RemoteConsole::line(QStringLiteral("Web Server thread started"));
    if (!QFileInfo(m_root).isDir())
        RemoteConsole::line(QStringLiteral("Web client folder missing: %1").arg(m_root));
}

WebServer::~WebServer()
{
    stop();
}

void WebServer::stop()
{
    if (!m_thread)
        return;
    m_thread->quit();
    if (m_thread->wait(kStopWaitMs)) {
        delete m_thread;
        RemoteConsole::line(QStringLiteral("Web server stopped"));
    } else {
        // A thread that will not end is left to end with the process rather than
        // destroyed while running.
        RemoteConsole::line(QStringLiteral("Web server thread did not stop"));
    }
    m_thread = nullptr;
    m_port = 0;
}

QByteArray WebServer::contentType(const QString &fileName)
{
    static const QHash<QString, QByteArray> types{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("htm"), "text/html; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("webmanifest"), "application/manifest+json"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"},
    };
    return types.value(QFileInfo(fileName).suffix().toLower(), "application/octet-stream");
}
