#pragma once
// qmx-ws-client run as a process of its own: commands on its standard input, what it
// received as lines on its standard output, each stamped with when the test read it.
#include "support/BoardSimFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <functional>

namespace remotetest {

class WsClientProcess {
public:
    struct Line {
        qint64 at; // ms on the shared test clock
        QString text;
    };

    static QElapsedTimer &testClock()
    {
        static QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock;
    }

    ~WsClientProcess()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    bool start(quint16 port, const QStringList &extra = {})
    {
        testClock();
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.setProgram(QStringLiteral(QMX_BIN_DIR "/qmx-ws-client"));
        m_proc.setArguments(QStringList{QStringLiteral("--url"), QStringLiteral("ws://127.0.0.1:%1").arg(port)} + extra);
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, &m_proc, [this] { drain(); });
        m_proc.start();
        return m_proc.waitForStarted(30000);
    }

    void send(const QString &line) { m_proc.write(line.toUtf8() + '\n'); }

    const QList<Line> &lines()
    {
        drain();
        return m_lines;
    }
    QList<Line> withPrefix(const QString &prefix)
    {
        QList<Line> out;
        for (const Line &l : lines())
            if (l.text.startsWith(prefix))
                out << l;
        return out;
    }
    bool waitForPrefix(const QString &prefix, int count = 1, int timeoutMs = boardsim::kPatienceMs)
    {
        return boardsim::waitUntil([&] { return withPrefix(prefix).size() >= count; }, timeoutMs);
    }
    // The same, with this thread held: its event loop does not run meanwhile.
    bool waitBlockingForPrefix(const QString &prefix, int timeoutMs = boardsim::kPatienceMs)
    {
        QElapsedTimer t;
        t.start();
        while (withPrefix(prefix).isEmpty()) {
            if (t.elapsed() > timeoutMs || !m_proc.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - t.elapsed()))))
                return !withPrefix(prefix).isEmpty();
        }
        return true;
    }
    bool finished() { return m_proc.state() == QProcess::NotRunning; }

private:
    void drain()
    {
        m_buffer += m_proc.readAllStandardOutput();
        for (qsizetype nl; (nl = m_buffer.indexOf('\n')) >= 0;) {
            m_lines << Line{testClock().elapsed(), QString::fromUtf8(m_buffer.left(nl))};
            m_buffer.remove(0, nl + 1);
        }
    }

    QProcess m_proc;
    QByteArray m_buffer;
    QList<Line> m_lines;
};

} // namespace remotetest
