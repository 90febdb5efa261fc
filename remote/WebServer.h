#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QThread;

// The HTTP server that hands the browser client to phones and computers on the local
// network: the files of the web root beside the program, on port 8000 of every
// interface, served from a thread of its own. A port in use leaves the program working
// without it.
class WebServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 8000;
    static constexpr int kStopWaitMs = 2000;
    // Connections at once, in all and from one address (a browser opens six); a newcomer
    // over either cap takes the place of the connection idle longest.
    static constexpr int kMaxConnections = 32;
    static constexpr int kMaxConnectionsPerAddress = 8;
    // A request line with its headers: at most this many bytes, within this time of its
    // first byte (later bytes do not extend it).
    static constexpr qint64 kMaxHeaderBytes = 8 * 1024;
    static constexpr int kHeaderMs = 10000;
    // A connection with no request under way and nothing left to send is closed after
    // this long; one whose client reads none of its answer, after this long without
    // progress; one whose last answer is out, this long after it.
    static constexpr int kIdleMs = 10000;
    static constexpr int kStallMs = 10000;
    static constexpr int kLingerMs = 2000;
    // Answers a connection may have waiting to be read before its next request is taken,
    // and requests taken from one connection before the others have a turn.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;
    static constexpr int kRequestsPerTurn = 4;

    // Starts the server thread and listens on `port` (0: any free port); `webRoot`
    // defaults to the packaged client ("res/web").
    explicit WebServer(quint16 port = kPort, const QString &webRoot = QString(), QObject *parent = nullptr);
    ~WebServer() override;

    bool isListening() const { return m_port != 0; }
    // The port listened on; 0 when the server could not start.
    quint16 serverPort() const { return m_port; }
    QString webRoot() const { return m_root; }

    // Closes the listening socket and every connection and joins the thread (at most
    // kStopWaitMs). Safe to call twice.
    void stop();

    // The content type sent for a file name.
    static QByteArray contentType(const QString &fileName);

    // The Host fields of a request, their values as read: true when they are as HTTP
    // wants them (one, naming a host and maybe a port; none only before HTTP/1.1). Both
    // servers answer anything else with 400.
    static bool hostFieldsValid(const QList<QByteArray> &values, bool http11);

private:
    QThread *m_thread = nullptr;
    QString m_root;
    quint16 m_port = 0;
};
