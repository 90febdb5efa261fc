#pragma once
// An in-process client of the remote server for the server's own tests: it keeps every
// message it received, parsed, in order.
#include "support/BoardSimFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QWebSocket>
#include <functional>
#include <memory>

namespace remotetest {

struct TestClient {
    explicit TestClient(const QString &origin = {})
        : ws(origin)
    {
        ws.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [this](const QString &text) {
            texts << text;
            messages << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QObject::connect(&ws, &QWebSocket::disconnected, &ws, [this] { closed = true; });
    }

    bool open(quint16 port)
    {
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        return boardsim::waitUntil([this] { return ws.state() == QAbstractSocket::ConnectedState || closed; }, 60000)
            && !closed;
    }

    void send(const QJsonObject &obj) { ws.sendTextMessage(QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact))); }
    void sendText(const QString &text) { ws.sendTextMessage(text); }

    QList<QJsonObject> withCommand(const QString &command) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : messages)
            if (m.value("command").toString() == command)
                out << m;
        return out;
    }
    int trees() const
    {
        int n = 0;
        for (const QJsonObject &m : messages)
            n += isTree(m);
        return n;
    }
    static bool isTree(const QJsonObject &m) { return m.contains("modified") && !m.contains("command"); }
    static bool isTelemetry(const QJsonObject &m) { return m.contains("file_name"); }
    // The newest message that `match` picks, as sent; telemetry comes between answers.
    QString lastText(const std::function<bool(const QJsonObject &)> &match) const
    {
        for (qsizetype i = messages.size() - 1; i >= 0; --i)
            if (match(messages[i]))
                return texts[i];
        return {};
    }
    QJsonObject lastTree() const { return QJsonDocument::fromJson(lastText(isTree).toUtf8()).object(); }
    int telemetries() const
    {
        int n = 0;
        for (const QJsonObject &m : messages)
            n += isTelemetry(m);
        return n;
    }
    bool waitFor(const std::function<bool()> &done, int ms = boardsim::kPatienceMs)
    {
        return boardsim::waitUntil(done, ms);
    }
    bool waitForCommand(const QString &command, int count = 1)
    {
        return waitFor([&] { return withCommand(command).size() >= count; });
    }
    // The server answers one client's messages in order: once the tree asked for now has
    // come, all it sent for what this client or the test did before has come too. True
    // when nothing but telemetry came meanwhile besides that tree.
    bool settled()
    {
        const qsizetype before = messages.size() - telemetries();
        if (!answered())
            return false;
        return messages.size() - telemetries() == before + 1;
    }
    // True once the tree asked for now has come, whatever else came before it. A tree of
    // thousands of folders on a loaded machine is given more time.
    bool answered(int ms = boardsim::kPatienceMs)
    {
        const int treesBefore = trees();
        send({{"command", "refreshFileList"}});
        return waitFor([&] { return trees() > treesBefore; }, ms);
    }
    // A bounded look for something that must not come from another thread (the camera):
    // no answer marks its end. True when nothing but telemetry came.
    bool quietFor(int ms)
    {
        const qsizetype before = messages.size() - telemetries();
        boardsim::waitUntil([] { return false; }, ms);
        return messages.size() - telemetries() == before;
    }

    QWebSocket ws;
    QStringList texts;
    QList<QJsonObject> messages;
    bool closed = false;
};

} // namespace remotetest
