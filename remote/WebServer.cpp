#include "remote/WebServer.h"

#include "core/ResourcePath.h"
#include "remote/RemoteConsole.h"
#include "remote/WebFileServer.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <future>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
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
        quint16 got = 0;
        if (server->listen(QHostAddress::Any, port)) {
            got = server->serverPort();
            // Closed with its connections in its own thread when the thread ends.
            QObject::connect(QThread::currentThread(), &QThread::finished, server, [server] { delete server; },
                             Qt::DirectConnection);
        } else {
            RemoteConsole::line(QStringLiteral("Web server could not listen on port %1: %2").arg(port).arg(server->errorString()));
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

namespace {

bool isRegNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || std::strchr("-._~%!$&'()*+,;=", c) != nullptr;
}

bool isPort(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host [ ":" port ], the host a name, an IPv4 address or a bracketed IPv6 one.
bool isHostValue(const QByteArray &value)
{
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        if (close < 2)
            return false;
        const QByteArray inside = value.mid(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), [](char c) { return c == ':' || isRegNameChar(c); }))
            return false;
        const QByteArray rest = value.mid(close + 1);
        return rest.isEmpty() || (rest.startsWith(':') && isPort(rest.mid(1)));
    }
    const qsizetype colon = value.indexOf(':');
    const QByteArray host = colon < 0 ? value : value.left(colon);
    if (host.isEmpty() || !std::all_of(host.begin(), host.end(), isRegNameChar))
        return false;
    return colon < 0 || isPort(value.mid(colon + 1));
}

} // namespace

bool WebServer::hostFieldsValid(const QList<QByteArray> &values, bool http11)
{
    // An http address always names its host: an empty one is no address.
    if (values.size() > 1 || (values.isEmpty() && http11))
        return false;
    return values.isEmpty() || isHostValue(values.first());
}
