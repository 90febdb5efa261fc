/*
 * Serves canned HTTPS answers from inside the test process and records what the program asks for,
 * logs and shows. The Pki object makes the certificates and keys on first use, an HttpsServer
 * loads one pair of them, and useServer() gives the program the CA file and an address. A test
 * fills routes with set(), passes url() to useServer(), lets the program act, then reads
 * requests(), LogLines::lines or BoxAnswerer::seen. Serving requests and answering boxes both
 * depend on the Qt event loop, so the test has to keep that loop turning while it waits.
 */
#pragma once
// A local HTTPS update server for the version check and the update page, with the test's
// own certificate authority, a second authority nobody trusts, and a throw-away Ed25519
// key pair for signing archives; everything is made with the openssl command-line tool
// at test time and lives in a temporary folder. The program trusts the test CA only
// through its test hook (QMX_TEST_UPDATE_CA).
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/settings/Settings.h"
#include "ui/system/UpdateServer.h"
#include "support/ProgramController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace updaterig {

inline ControllerModel &controller()
{
    return programController();
}


// Blocks until the tool ends, for at most 60 seconds. Relative file names in `args` resolve in
// `dir`. A failure is recorded as a non-fatal test failure and returned as false, so calls chained
// with && stop at the first one that fails.
inline bool openssl(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // The tool writes its errors to standard error; merging the channels puts them into the
    // failure message below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // waitForFinished() is also false when the tool could not be started, and the exit code means
    // something only after a normal exit, hence the three checks in this order.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": " << p.readAll().toStdString();
        return false;
    }
    return true;
}

// ASSERT_TRUE needs a function that returns void, and it leaves only this function: the caller
// carries on with the failure recorded.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty file.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The certificates and keys, made once per test program.
class Pki {
public:
    // The first call runs all the openssl commands and is the slow one. Later calls return the
    // same object, so the servers and useServer() share one CA.
    static Pki &instance()
    {
        static Pki *pki = new Pki();
        return *pki;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    QString publicKey() const { return path(QStringLiteral("sign-pub.pem")); }
    QString otherPublicKey() const { return path(QStringLiteral("other-pub.pem")); }
    // False once a command of the constructor has failed; the files that later commands would have
    // made are then absent.
    bool ok() const { return m_ok; }

    // "<file>.sig": the raw Ed25519 signature of the file with the throw-away key.
    bool sign(const QString &file, const QString &signature, bool otherKey = false) const
    {
        // Ed25519 signs the message itself, not a digest, which is what -rawin asks for. The
        // command runs in the key folder, so files kept elsewhere need absolute paths. With
        // `otherKey` the signature is well formed but does not verify against publicKey().
        return openssl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                        QStringLiteral("-inkey"), path(otherKey ? QStringLiteral("other.pem") : QStringLiteral("sign.pem")),
                        QStringLiteral("-in"), file, QStringLiteral("-out"), signature},
                       m_dir.path());
    }

private:
    Pki()
    {
        const QString d = m_dir.path();
        // Makes a self-signed authority in one step. -nodes leaves the key unencrypted, so signing
        // with it later does not stop for a passphrase; CA:TRUE and keyCertSign let it count as an
        // issuer.
        const auto ca = [&](const QString &name) {
            return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                            QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                            QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=QMX test ") + name,
                            QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                            QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                           d);
        };
        // Makes a key and a request, then has the issuer sign the request. The extensions are
        // given in a file at signing time because this command does not take them from the request
        // by default. For "localhost" issued by "ca" it writes localhost.ext, .key and .csr, then
        // localhost.pem signed with ca.key.
        const auto server = [&](const QString &name, const QString &issuer, const QString &altNames) {
            writeFile(m_dir.filePath(name + QStringLiteral(".ext")),
                      ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                       "subjectAltName=" + altNames + "\n").toUtf8());
            return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                            name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
                           d) &&
                   openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                            QStringLiteral("-CA"), issuer + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                            issuer + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                            name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                            name + QStringLiteral(".ext")},
                           d);
        };
        // The names matter: "sign" gives sign.pem and sign-pub.pem, which sign() and publicKey()
        // look up.
        const auto keyPair = [&](const QString &name) {
            return openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                            QStringLiteral("-out"), name + QStringLiteral(".pem")},
                           d) &&
                   openssl({QStringLiteral("pkey"), QStringLiteral("-in"), name + QStringLiteral(".pem"), QStringLiteral("-pubout"),
                            QStringLiteral("-out"), name + QStringLiteral("-pub.pem")},
                           d);
        };
        // The authorities come first because signing reads their files. Each bad certificate has
        // one defect only: "elsewhere" comes from the trusted CA but names another host, while
        // "impostor" names the right host but comes from the rogue authority.
        m_ok = ca(QStringLiteral("ca")) && ca(QStringLiteral("rogue")) &&
               server(QStringLiteral("localhost"), QStringLiteral("ca"), QStringLiteral("DNS:localhost,IP:127.0.0.1")) &&
               server(QStringLiteral("elsewhere"), QStringLiteral("ca"), QStringLiteral("DNS:elsewhere.invalid")) &&
               server(QStringLiteral("impostor"), QStringLiteral("rogue"), QStringLiteral("DNS:localhost,IP:127.0.0.1")) &&
               keyPair(QStringLiteral("sign")) && keyPair(QStringLiteral("other"));
    }

    QTemporaryDir m_dir;
    bool m_ok = false;
};

// What the server answers for one path.
struct Response {
    // 200 is sent with the reason "OK", any other value with "Error".
    int status = 200;
    QByteArray body;
    // Bytes sent per tick (0: all at once) and the tick.
    int chunkBytes = 0;
    // Used only when chunkBytes is above 0. With 1000 bytes and 10 ms the body goes out at no more
    // than about 100 kB per second.
    int tickMs = 10;
    // Stop sending after this many body bytes and hold the connection open (-1: never).
    qint64 stallAfter = -1;
    // When false no length is announced, claimedLength is ignored, and only the closing of the
    // connection marks the end of the body.
    bool contentLength = true;
    // The Content-Length announced (-1: the body's size).
    qint64 claimedLength = -1;
};

// HTTPS on 127.0.0.1 with the certificate `certName` ("localhost", "elsewhere" or "impostor").
class HttpsServer : public QObject {
public:
    // Listens on a port the system picks, so several servers can run side by side; port() and
    // url() mean something only after that.
    explicit HttpsServer(const QString &certName = QStringLiteral("localhost"))
    {
        Pki &pki = Pki::instance();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile certFile(pki.path(certName + QStringLiteral(".pem")));
        QFile keyFile(pki.path(certName + QStringLiteral(".key")));
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        config.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        // The server asks clients for no certificate. How the client checks the server's
        // certificate is not affected.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(config);
        m_server.setHandshakeTimeout(10000);
        m_server.listen(QHostAddress::LocalHost);
        // With QSslServer this signal comes once the encrypted connection is ready to be taken,
        // whereas newConnection can come before the handshake is done. The loop empties the queue.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // The numeric address is matched against the certificate's IP entries, which "localhost" and
    // "impostor" have and "elsewhere" lacks.
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    // Paths are matched exactly, including any query string. A change applies from the next
    // request; an answer already being sent keeps its own copy.
    void set(const QString &path, const Response &response) { m_routes[path] = response; }
    void remove(const QString &path) { m_routes.remove(path); }
    QStringList requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

private:
    void serve(QTcpSocket *socket)
    {
        // The request head may arrive in several pieces, so the pieces are gathered here across
        // readyRead signals until the blank line is seen.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // "GET /a.txt HTTP/1.1" splits into three parts, and part 1 is "/a.txt". A line
            // without a second part gives an empty path.
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->remove(0, end + 4);
            const QString path = QString::fromUtf8(line.value(1));
            // Noted before the lookup, so paths answered with 404 are listed too.
            m_requests << path;
            answer(socket, m_routes.value(path, Response{404, "not found"}));
        });
    }

    void answer(QTcpSocket *socket, const Response &r)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + (r.status == 200 ? " OK" : " Error") + "\r\n";
        if (r.contentLength)
            head += "Content-Length: " + QByteArray::number(r.claimedLength >= 0 ? r.claimedLength : r.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        // With a 5000-byte body and stallAfter 1000, the head still announces 5000 but only 1000
        // bytes follow. 0 sends the head alone.
        QByteArray body = r.stallAfter >= 0 ? r.body.left(r.stallAfter) : r.body;
        const bool close = r.stallAfter < 0;
        // disconnectFromHost() first sends what is still waiting to be written, so the body is not
        // cut short.
        if (r.chunkBytes <= 0) {
            socket->write(body);
            if (close)
                socket->disconnectFromHost();
            return;
        }
        // The socket owns the timer, so a client that hangs up in the middle also ends the
        // sending. The response is captured by value because `r` is gone when the first tick
        // comes.
        auto *timer = new QTimer(socket);
        auto rest = std::make_shared<QByteArray>(body);
        connect(timer, &QTimer::timeout, socket, [socket, timer, rest, r, close] {
            socket->write(rest->left(r.chunkBytes));
            // 2500 bytes in chunks of 1000 go out as 1000, 1000 and 500, and the third tick
            // finishes. An empty body finishes on the first tick.
            rest->remove(0, qMin<qsizetype>(r.chunkBytes, rest->size()));
            if (rest->isEmpty()) {
                timer->stop();
                if (close)
                    socket->disconnectFromHost();
            }
        });
        timer->start(r.tickMs);
    }

    QSslServer m_server;
    QHash<QString, Response> m_routes;
    QStringList m_requests;
};

// Points the program at `server` (or any address) and trusts the test CA only.
inline void useServer(const QString &url)
{
    // Neither the variable nor the stored address is put back here; a later test that needs other
    // values has to set them.
    qputenv("QMX_TEST_UPDATE_CA", Pki::instance().caFile().toLocal8Bit());
    Settings settings;
    settings.set_parameter(QString::fromLatin1(UpdateServer::kServerKey), url);
}

// The application log's lines ("LEVEL message") while it lives.
class LogLines : public QObject {
public:
    explicit LogLines(const QString &file)
    {
        AppLog::instance()->setup_logging(file);
        connect(AppLog::instance(), &AppLog::record, this,
                [this](const QString &, const QString &level, const QString &message) { lines << level + ' ' + message; });
    }
    // Compares whole lines, level included; part of a message does not match.
    bool contains(const QString &line) const { return lines.contains(line); }
    QStringList lines;
};

// Presses a button of each message box as it opens and notes "title|text" of each.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer)
    {
        // A modal box holds up the code that opened it, but its own event loop still runs timers.
        // Create this object before the step that opens the box.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Read before the click, which closes the box.
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            // A box without the wanted button is closed with the same result code, so the test
            // does not hang. `this->` picks the member, which a test may change between boxes,
            // over the constructor's parameter.
            if (QAbstractButton *button = box->button(this->answer))
                button->click();
            else
                box->done(this->answer);
        });
        m_timer.start(10);
    }
    QMessageBox::StandardButton answer;
    QStringList seen;

private:
    QTimer m_timer;
};

} // namespace updaterig
