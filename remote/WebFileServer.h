#pragma once
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class Clock;
class HttpConnection;
class QFile;
class QTcpServer;

// Serves the regular files below one folder over HTTP/1.1, GET and HEAD only. A request
// path is decoded once, refused when any segment is "." or ".." (or holds a back slash
// or NUL), and the file it names must, with every link resolved, still lie inside the
// folder: nothing outside it is ever read.
// What a client can make it hold is bounded: it takes no request body (there is no upload
// over HTTP), reads one request of a connection at a time and not the next while the
// answers before it are not read, sends a file in pieces as the client reads it, gives
// each request line with its headers a size and a time from its first byte, and caps its
// connections, in all and for each address; a full cap makes room by closing the
// connection idle longest, so a newcomer always gets in.
class WebFileServer : public QObject {
    Q_OBJECT
public:
    explicit WebFileServer(const QString &root, QObject *parent = nullptr);

    // The clock the connections' deadlines are judged on (the system's unless set); set
    // before the first connection. Timers only wake the judging.
    void setClock(const Clock *clock) { m_clock = clock; }
    // Judges every connection's deadline against the clock now (the timers do this when
    // they fire; tests driving the clock call it).
    void checkDeadlines();
    // Connections open, the bytes they received that are not yet taken as a request, and
    // those of their answers the network has not taken yet: what tests watch.
    int connectionCount() const { return int(m_connections.size()); }
    qint64 bytesWaiting() const;
    qint64 bytesUnsent() const;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;

    // The canonical path of the file a request path names, or nothing when it names no
    // regular file inside `canonicalRoot`. A path ending in "/" names its index.html.
    static std::optional<QString> resolve(const QString &canonicalRoot, const QByteArray &encodedPath);

    // The answer to one request line with its headers (without the blank line that ends
    // them): the bytes to send, then as many bytes of `file` as `fileBytes` says (sent as
    // the client reads, so a file is never held whole), and whether the connection ends
    // after them.
    struct Answer {
        QByteArray bytes;
        bool close = false;
        std::shared_ptr<QFile> file;
        qint64 fileBytes = 0;
    };
    Answer answer(const QByteArray &head) const;

private:
    void accept();
    void forget(HttpConnection *connection);
    // Closes the connection of `among` idle longest, or else the one busy longest.
    void makeRoom(const QList<HttpConnection *> &among);
    // Addresses of one machine: an IPv4 address, or an IPv6 /64 network.
    static QByteArray machineOf(const QHostAddress &peer);

    qint64 now() const;

    QString m_root; // canonical; empty when the folder is missing
    const Clock *m_clock = nullptr;
    QTcpServer *m_listener;
    QList<HttpConnection *> m_connections;
    friend class HttpConnection;
};
