#pragma once
// The whole program for the remote's end-to-end suites: started once per suite (it starts
// slowly under the sanitizers), with the ports its WebSocket and HTTP servers listen on
// and its fixture home; plus the file helpers those suites share.
#include "support/QmxProgram.h"
#include "tests/remote/WsClientProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

namespace remotetest {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct RemoteProgramRig {
    qmxprogram::ProgramProcess *program = nullptr;
    quint16 wsPort = 0;
    quint16 webPort = 0;
    QString home;

    // Starts the program with `args` and waits until both servers listen.
    ::testing::AssertionResult start(const QStringList &args, int timeoutMs)
    {
        program = new qmxprogram::ProgramProcess();
        if (!program->start(args))
            return ::testing::AssertionFailure() << "the program did not start";
        static const QRegularExpression ws(QStringLiteral("TEST remote listening: (\\d+)"));
        static const QRegularExpression web(QStringLiteral("TEST web listening: (\\d+)"));
        const bool listening = boardsim::waitUntil([this] {
            const QString out = output();
            return ws.match(out).hasMatch() && web.match(out).hasMatch();
        }, timeoutMs);
        if (!listening)
            return ::testing::AssertionFailure() << "no servers listening:\n" << program->output().toStdString();
        const QString out = output();
        wsPort = ws.match(out).captured(1).toUShort();
        webPort = web.match(out).captured(1).toUShort();
        home = program->home();
        return ::testing::AssertionSuccess();
    }

    void stop(int waitMs = 30000)
    {
        if (program && program->running()) {
            program->requestQuit();
            program->waitForFinished(waitMs);
        }
        delete program;
        program = nullptr;
    }

    QString output() const { return QString::fromUtf8(program->output()); }

    // A client in a process of its own, on the WebSocket port unless told another.
    std::unique_ptr<WsClientProcess> client(const QStringList &args = {}, quint16 to = 0) const
    {
        auto c = std::make_unique<WsClientProcess>();
        EXPECT_TRUE(c->start(to ? to : wsPort, args));
        return c;
    }
};

} // namespace remotetest
