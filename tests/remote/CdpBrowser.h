/*
 * Turns the asynchronous DevTools traffic into blocking calls. call() sends a command under a
 * fresh id and polls until the handler set up in start() has filed the reply with that id;
 * messages without an id are events and pile up for pageErrors(). The other page methods are built
 * on call(), so start() must have returned an empty string first: it opens the socket and obtains
 * the session id that page commands carry. Failures come back as values, such as an error text, an
 * "error" entry or false.
 */
#pragma once
// Headless Chromium driven over the DevTools protocol (one WebSocket, a flattened session
// on the first page): navigate, size the viewport, run JavaScript, hand a file input
// files, allow downloads and take screenshots. Test tool only.
#include "support/BoardSimFixture.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>
#include <optional>

namespace remotetest {

class CdpBrowser {
public:
    ~CdpBrowser() { stop(); }

    static QString chromium()
    {
        for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
            if (!path.isEmpty())
                return path;
        }
        return {};
    }

    // Starts the browser on a blank page and attaches to that page; the error text on
    // failure.
    QString start()
    {
        const QString exe = chromium();
        if (exe.isEmpty())
            return QStringLiteral("no chromium on PATH");
        m_proc.setProgram(exe);
        // Port 0 lets the browser pick a free port, and the private profile folder is where it
        // then writes that port down, so parallel runs do not collide.
        m_proc.setArguments({QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                             QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                             QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                             QStringLiteral("--disable-sync"), QStringLiteral("--hide-scrollbars"), QStringLiteral("--disable-dev-shm-usage"),
                             QStringLiteral("--remote-debugging-port=0"),
                             QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("about:blank")});
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(30000))
            return QStringLiteral("chromium did not start: ") + m_proc.errorString();
        // The browser writes its port and endpoint path once it listens.
        const QString active = m_profile.filePath(QStringLiteral("DevToolsActivePort"));
        QStringList lines;
        // Reads the file afresh on each poll, as it may not exist yet or be incomplete; two lines
        // are needed, the port and the endpoint path.
        boardsim::waitUntil([&] {
            QFile f(active);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return lines.size() >= 2;
        }, 60000);
        if (lines.size() < 2)
            return QStringLiteral("no DevTools endpoint: ") + QString::fromUtf8(m_proc.readAll().right(2000));

        m_ws.setMaxAllowedIncomingMessageSize(256 * 1024 * 1024);
        QObject::connect(&m_ws, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
            // Replies are keyed by their id, so they may arrive in any order and between events.
            if (msg.contains(QLatin1String("id")))
                m_replies.insert(msg.value(QLatin1String("id")).toInt(), msg);
            else
                m_events.append(msg);
        });
        m_ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(lines[0], lines[1])));
        if (!boardsim::waitUntil([&] { return m_ws.state() == QAbstractSocket::ConnectedState; }, 60000))
            return QStringLiteral("cannot reach the DevTools endpoint");

        // No session exists yet, so this command and the attach go to the browser itself, without
        // a session id.
        const QJsonObject targets = call(QStringLiteral("Target.getTargets"), {}, false);
        QString page;
        for (const QJsonValue &t : targets.value(QLatin1String("targetInfos")).toArray()) {
            if (t.toObject().value(QLatin1String("type")).toString() == QLatin1String("page")) {
                page = t.toObject().value(QLatin1String("targetId")).toString();
                break;
            }
        }
        if (page.isEmpty())
            return QStringLiteral("no page target");
        const QJsonObject attached =
            call(QStringLiteral("Target.attachToTarget"), {{"targetId", page}, {"flatten", true}}, false);
        m_session = attached.value(QLatin1String("sessionId")).toString();
        if (m_session.isEmpty())
            return QStringLiteral("cannot attach to the page");
        call(QStringLiteral("Page.enable"));
        // Without this the console and exception events that pageErrors() reads would not be sent.
        call(QStringLiteral("Runtime.enable"));
        return {};
    }

    void stop()
    {
        // The socket goes first, so no message arrives during shutdown. The process is then asked
        // to end and is killed if it has not done so after 10 s; one that never started is
        // skipped.
        m_ws.abort();
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(10000)) {
                m_proc.kill();
                m_proc.waitForFinished(10000);
            }
        }
    }

    qint64 processId() const { return m_proc.processId(); }

    // One command; its result, or an object with "error" when it failed or timed out.
    QJsonObject call(const QString &method, const QJsonObject &params = {}, bool onPage = true, int timeoutMs = 60000)
    {
        const int id = ++m_nextId;
        QJsonObject msg{{"id", id}, {"method", method}, {"params", params}};
        if (onPage)
            msg.insert(QStringLiteral("sessionId"), m_session);
        m_ws.sendTextMessage(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
        // A late reply stays in m_replies and cannot be taken for another command's, since each
        // call uses a new id. The "error" entry is a string here but the protocol's own value
        // below.
        if (!boardsim::waitUntil([&] { return m_replies.contains(id); }, timeoutMs))
            return {{"error", QStringLiteral("%1 timed out").arg(method)}};
        const QJsonObject reply = m_replies.take(id);
        if (reply.contains(QLatin1String("error")))
            return {{"error", reply.value(QLatin1String("error"))}};
        return reply.value(QLatin1String("result")).toObject();
    }

    // The value of a JavaScript expression (promises awaited); the exception text as
    // "JS error: ..." when it threw.
    QJsonValue eval(const QString &expression)
    {
        const QJsonObject r = call(QStringLiteral("Runtime.evaluate"),
                                   {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
        // A thrown exception is part of a successful reply, so it is looked for apart from the
        // "error" entry that call() makes.
        if (r.contains(QLatin1String("exceptionDetails")))
            return QStringLiteral("JS error: ") + QString::fromUtf8(QJsonDocument(r.value(QLatin1String("exceptionDetails")).toObject()).toJson());
        if (r.contains(QLatin1String("error")))
            return QStringLiteral("CDP error: ") + QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact));
        // JavaScript undefined has no "value" entry and yields an undefined QJsonValue, which
        // text() turns into an empty string.
        return r.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
    }
    QString text(const QString &expression) { return eval(expression).toVariant().toString(); }

    // Waits until the expression is true.
    bool waitFor(const QString &expression, int timeoutMs = boardsim::kPatienceMs)
    {
        // Only a JSON true ends the wait: 1 or "ok" gives false in toBool(), so pass a comparison
        // such as x !== null. An expression that throws comes back as a string and is simply tried
        // again.
        return boardsim::waitUntil([&] { return eval(expression).toBool(); }, timeoutMs);
    }

    bool navigate(const QString &url)
    {
        // A failed navigation comes back as errorText in an otherwise good reply. True does not
        // mean that the page has finished loading; wait for its content with waitFor().
        const QJsonObject r = call(QStringLiteral("Page.navigate"), {{"url", url}});
        return !r.contains(QLatin1String("error")) && !r.contains(QLatin1String("errorText"));
    }

    // The viewport of a phone (touch, mobile) or a desktop.
    void setViewport(int width, int height, bool mobile, double scale = 1.0)
    {
        call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", mobile}});
        // Touch follows mobile, so going back to a desktop size switches it off again.
        call(QStringLiteral("Emulation.setTouchEmulationEnabled"), {{"enabled", mobile}});
    }

    bool setInputFiles(const QString &selector, const QStringList &files)
    {
        // Without returnByValue the reply holds a handle to the element, which the next command
        // needs. A selector that matches nothing gives null, which has no objectId, hence false.
        const QJsonObject r = call(QStringLiteral("Runtime.evaluate"),
                                   {{"expression", QStringLiteral("document.querySelector(%1)").arg(jsString(selector))}});
        const QString objectId = r.value(QLatin1String("result")).toObject().value(QLatin1String("objectId")).toString();
        if (objectId.isEmpty())
            return false;
        return !call(QStringLiteral("DOM.setFileInputFiles"), {{"files", QJsonArray::fromStringList(files)}, {"objectId", objectId}})
                    .contains(QLatin1String("error"));
    }

    bool allowDownloads(const QString &folder)
    {
        // Download behaviour is set on the browser, so the command goes without the session id.
        return !call(QStringLiteral("Browser.setDownloadBehavior"),
                     {{"behavior", "allow"}, {"downloadPath", folder}, {"eventsEnabled", true}}, false)
                    .contains(QLatin1String("error"));
    }

    bool screenshot(const QString &file)
    {
        const QJsonObject r = call(QStringLiteral("Page.captureScreenshot"), {{"format", "png"}});
        const QByteArray png = QByteArray::fromBase64(r.value(QLatin1String("data")).toString().toLatin1());
        QFile f(file);
        // A failed capture leaves png empty, and the order of the tests then keeps the file from
        // being created or overwritten.
        return !png.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(png) == png.size();
    }

    // Console messages and exceptions the page raised so far.
    QStringList pageErrors() const
    {
        // Of the console calls only those of type "error" are kept, so console.log() output does
        // not appear. m_events is never cleared, so entries from earlier pages remain.
        QStringList out;
        for (const QJsonObject &e : m_events) {
            const QString method = e.value(QLatin1String("method")).toString();
            if (method == QLatin1String("Runtime.exceptionThrown"))
                out << QString::fromUtf8(QJsonDocument(e.value(QLatin1String("params")).toObject()).toJson(QJsonDocument::Compact));
            else if (method == QLatin1String("Runtime.consoleAPICalled")
                     && e.value(QLatin1String("params")).toObject().value(QLatin1String("type")).toString() == QLatin1String("error"))
                out << QString::fromUtf8(QJsonDocument(e.value(QLatin1String("params")).toObject()).toJson(QJsonDocument::Compact));
        }
        return out;
    }

    static QString jsString(const QString &text)
    {
        // QJsonDocument takes only an array or object at the top, so the text is wrapped in an
        // array and the brackets are cut off: a"b becomes ["a\"b"] and then "a\"b", a quoted
        // literal for use in a script.
        const QByteArray doc = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(doc.mid(1, doc.size() - 2));
    }

private:
    // Declared before m_proc and so destroyed after it: the folder is removed only once the
    // browser is gone.
    QTemporaryDir m_profile;
    QProcess m_proc;
    QWebSocket m_ws;
    QString m_session;
    int m_nextId = 0;
    QHash<int, QJsonObject> m_replies;
    QList<QJsonObject> m_events;
};

} // namespace remotetest
