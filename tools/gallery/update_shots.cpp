// qmx-gallery-update: screenshots of the version badge and the software update page in the
// real main window, portrait and landscape, against a local HTTPS update server.
//
//   qmx-gallery-update <out-dir>
//
// Each shot runs in a child process under xvfb-run (or offscreen) with a private HOME. The
// child makes a throw-away certificate authority, server certificate and Ed25519 key pair
// with the openssl tool and points the program at them through its test hooks, so it needs
// a build with QMX_TEST_HOOKS (build/test).
#include "ShotRunner.h"

#include "core/ControllerModel.h"
#include "core/settings/Settings.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/MessageView.h"
#include "ui/system/MessageSoftwareUpdate.h"
#include "ui/system/UpdateServer.h"
#include "ui/system/VersionWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// render() compares these names as strings. A name added here without a branch there still yields
// a picture, but of the plain main window.
const QList<gallery::Shot> kShots = gallery::bothOrientations({"badge", "picker", "confirm", "download", "copy"});

using gallery::waitFor;

// Replaces a file that exists. With executable set, it ends up readable, writable and runnable by
// its owner only.
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs the tool with dir as working folder, so plain file names in args are looked up and created
// there. It blocks for up to 60 s and returns true only for a normal exit with code 0; a tool that
// cannot be started gives false. The exit status is tested first because the exit code means
// nothing after a crash.
bool openssl(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A certificate authority, a certificate for 127.0.0.1 and a signing key pair, all made now.
bool makeKeys(const QString &d)
{
    writeFile(d + "/server.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The order matters: the authority comes first, then the server's request, which the
    // authority's key turns into a certificate. The && chain stops at the first failure. "-nodes"
    // leaves the keys without a passphrase, so nothing prompts and QSslKey can read the server key
    // as it is.
    return openssl(d, QStringList{"req", "-x509"} + ec +
                          QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Gallery CA",
                                      "-addext", "basicConstraints=critical,CA:TRUE"}) &&
           openssl(d, QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
           openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                       "server.pem", "-days", "2", "-extfile", "server.ext"}) &&
           openssl(d, {"genpkey", "-algorithm", "ed25519", "-out", "sign.pem"}) &&
           openssl(d, {"pkey", "-in", "sign.pem", "-pubout", "-out", "sign-pub.pem"});
}

// Writes a detached signature beside the file, under its name plus ".sig". Ed25519 signs the
// message itself and not a digest made beforehand, hence "-rawin". The file may be given by
// absolute path; sign.pem is found in d.
bool sign(const QString &d, const QString &file)
{
    return openssl(d, {"pkeyutl", "-sign", "-rawin", "-inkey", "sign.pem", "-in", file, "-out", file + ".sig"});
}

// The update server: the version file, and archives sent slowly enough to be seen arriving.
class UpdateServerStub : public QObject {
public:
    // Reads the files written by makeKeys(), which must have succeeded before. The object has no
    // thread of its own: requests are answered only while the GUI thread processes events.
    UpdateServerStub(const QString &d, const QByteArray &version) : m_version(version)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile cert(d + "/server.pem"), key(d + "/server.key");
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        config.setLocalCertificate(QSslCertificate(&cert));
        config.setPrivateKey(QSslKey(&key, QSsl::Ec));
        m_server.setSslConfiguration(config);
        // Without a port number the system picks a free one, which url() then reads back, so url()
        // is useful only after this call.
        m_server.listen(QHostAddress::LocalHost);
        // QSslServer emits this signal once the TLS handshake is done, so the sockets taken here
        // are ready for plain reads and writes. The loop empties the queue, as several connections
        // may be waiting.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
        });
    }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void answer(QTcpSocket *s)
    {
        const QByteArray request = s->readAll();
        // The path starts after the four characters of "GET ". For "GET /qmx1.version HTTP/1.1"
        // the next space is at 17, so 13 characters are taken: "/qmx1.version".
        const QByteArray path = request.mid(4, request.indexOf(' ', 4) - 4);
        QByteArray body;
        int chunk = 0;
        if (path == "/qmx1.version") {
            body = m_version;
        } else if (path.endsWith(".tar.gz")) {
            // 12 MiB in pieces of 24 KiB makes 512 pieces; at one every 40 ms the transfer takes
            // about 20 s, long enough to catch the progress bar part of the way.
            body = QByteArray(12 * 1024 * 1024, 'u');
            chunk = 24 * 1024;
        } else {
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        if (!chunk) {
            s->write(body);
            s->disconnectFromHost();
            return;
        }
        // The timer belongs to the socket, so sending ends when the socket is destroyed. The
        // shared pointer keeps the unsent remainder between ticks.
        auto *timer = new QTimer(s);
        auto rest = std::make_shared<QByteArray>(body);
        connect(timer, &QTimer::timeout, s, [s, rest, chunk] {
            s->write(rest->left(chunk));
            rest->remove(0, qMin<qsizetype>(chunk, rest->size()));
        });
        timer->start(40);
    }

    QSslServer m_server;
    QByteArray m_version;
};

// Waits for the update question, then (after `before`) presses Yes or No.
void answerQuestion(bool yes, std::function<void()> before = {})
{
    // A modal question holds up the code that opened it, so the answer has to come from a timer
    // that is started beforehand. The timer has no parent and deletes itself once it has found the
    // box.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, yes, before] {
        auto *box = qobject_cast<ConfirmationBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped at once, or the next tick would find the same box and queue a second answer
        // during the 600 ms wait.
        timer->stop();
        timer->deleteLater();
        // The box is the context object, so the call is dropped if the box is destroyed first. The
        // delay gives it time to be drawn before the picture is taken.
        QTimer::singleShot(600, box, [box, yes, before] {
            if (before)
                before();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
    });
    timer->start(20);
}

// Prepares keys, folders, environment and server first, then builds the window, brings it to the
// state named by view and saves the picture. Returns 0 only if that state was reached and the
// picture was saved.
int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();
#ifndef QMX_TEST_HOOKS
    std::fprintf(stderr, "qmx-gallery-update needs a build with QMX_TEST_HOOKS\n");
    return 1;
#endif
    // Declared before the server and the window, so the folder is removed only after both are
    // gone.
    QTemporaryDir work;
    const QString d = work.path();
    if (!makeKeys(d)) {
        std::fprintf(stderr, "openssl could not make the keys\n");
        return 1;
    }
    QDir().mkpath(d + "/usb");
    QDir().mkpath(d + "/Updater");
    writeFile(d + "/Updater/Updater", "#!/bin/sh\nexit 0\n", true);
    // Set before the controller and the window exist, so that a check started while they are being
    // built already sees them.
    qputenv("QMX_TEST_UPDATE_CA", (d + "/ca.pem").toLocal8Bit());
    qputenv("QMX_TEST_UPDATE_PUBKEY", (d + "/sign-pub.pem").toLocal8Bit());
    qputenv("QMX_TEST_UPDATE_FOLDER", (d + "/korvl").toLocal8Bit());
    qputenv("QMX_TEST_UPDATER", (d + "/Updater/Updater").toLocal8Bit());
    // "picker" and "copy" need the page to report that the software is up to date, so they are
    // served 1.6.3. The other views need an update on offer and get 1.7.0.
    const bool newer = view != QLatin1String("picker") && view != QLatin1String("copy");
    UpdateServerStub server(d, newer ? "1.7.0\n" : "1.6.3\n");
    // The port is known only now that the server listens. The address is stored before the
    // controller is built.
    Settings().set_parameter(QString::fromLatin1(UpdateServer::kServerKey), server.url());

    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-update")});
        window.show_mainwindow();
        window.setGeometry(window.screen()->geometry());
        // Looked up afresh on each use: the result is null until the update page is the current
        // message, so callers test it first.
        const auto page = [&] { return qobject_cast<MessageSoftwareUpdate *>(window.messageView->current_widget.data()); };
        // Compares whole lines, so a changed wording in the page's log makes the wait run into its
        // time-out.
        const auto logHas = [&](const QString &line) { return page() && page()->log->toPlainText().split('\n').contains(line); };
        QPixmap shot;
        bool ok = true;
        if (view == QLatin1String("badge")) {
            // The server shares the GUI thread, which a sanitizer build may keep busy past the
            // check's time-out while it builds the window; a failed check is tapped again.
            ok = waitFor([&] {
                const auto badges = window.findChildren<VersionWidget *>();
                if (badges.isEmpty())
                    return false;
                VersionWidget *badge = badges.first();
                if (badge->shownIcon() == badge->error_icon)
                    badge->check_software();
                return badge->update_available;
            }, 60000);
        } else if (view == QLatin1String("picker")) {
            controller.display_message(MessageTypes::UPDATE);
            ok = waitFor([&] { return logHas(QStringLiteral("Software is up-to-date.")); }, 30000);
        } else if (view == QLatin1String("confirm")) {
            // The question is modal: the picture is taken while it waits for its answer.
            answerQuestion(false, [&] { shot = window.screen()->grabWindow(0); });
            controller.display_message(MessageTypes::UPDATE);
            ok = waitFor([&] { return !shot.isNull(); }, 30000);
        } else if (view == QLatin1String("download")) {
            // Armed before the page opens, since the question may appear while display_message()
            // is still running.
            answerQuestion(true);
            controller.display_message(MessageTypes::UPDATE);
            ok = waitFor([&] {
                // Integer division makes a third of 1 equal 0, so a bar with a maximum of 1 would
                // pass at value 1; the first test rules that out. With a maximum of 100 the wait
                // ends at 34.
                return page() && page()->progress_bar->maximum() > 1 &&
                       page()->progress_bar->value() > page()->progress_bar->maximum() / 3;
            }, 60000);
        } else if (view == QLatin1String("copy")) {
            const QString archive = d + "/usb/QMX1.1.7.0.tar.gz";
            writeFile(archive, QByteArray(5 * 1024 * 1024 + 123, 'c'));
            ok = sign(d, archive);
            controller.display_message(MessageTypes::UPDATE);
            ok = ok && waitFor([&] { return logHas(QStringLiteral("Software is up-to-date.")); }, 30000);
            if (ok) {
                // Replaced before the file is handed over, so the page's request to quit does
                // nothing and the window stays up for its picture.
                page()->quit_application = [] {};
                page()->take_update_file(archive);
                ok = waitFor([&] { return logHas(QStringLiteral("Starting updater...")); }, 60000);
            }
        }
        gallery::pump(300);
        // A missed state still gets its picture, which shows where the page stopped, but the run
        // is marked as failed.
        if (!ok) {
            std::fprintf(stderr, "%s: the page did not reach its state\n", qPrintable(view));
            status = 1;
        }
        // "confirm" has already taken its picture from the screen, because the question is a
        // window of its own that window.grab() would leave out.
        if (shot.isNull())
            shot = window.grab();
        if (!gallery::savePicture(shot, file))
            status = 1;
        if (page())
            page()->close_button->click();
        // Called while the window still exists; the block then destroys the window before the
        // controller, and both before the application.
        controller.shutdown();
    }
    return status;
}

} // namespace

// render() changes the environment and the stored server address, which is why it relies on having
// a process and a HOME to itself.
int main(int argc, char **argv)
{
    gallery::RunOptions options;
    options.filePrefix = QStringLiteral("update-");
    return gallery::galleryMain(argc, argv, "qmx-gallery-update", render, kShots, options);
}
