#pragma once
#include "core/link/BlockingQueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class IpcChannel;
class QProcess;

// Owns the serial child process and the queues to it, and forwards what the child
// reports as Qt signals (emitted from plain threads, so receivers get them queued).
//
// The child is the core-only executable (or this program's own) started with
// kSerialChildRole. It ends with the program: it sees end-of-stream on its channel, and
// on Linux the kernel sends it SIGTERM when the thread that started it exits
// (PR_SET_PDEATHSIG follows the forking *thread*), so build this object in a thread
// that lives as long as the program, normally the GUI thread.
//
// A child that dies is started again in that thread (at once when its event loop runs,
// else by the next open request), at the same streamer socket path; after
// kMaxRestarts restarts without a port opened in between it is left dead.
class CommProcess : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRestarts = 3;

    explicit CommProcess(QObject *parent = nullptr);
    ~CommProcess() override;

    // Queues a close request, waits up to `waitMs` for the child to report the port
    // closed, and stops both forwarding threads. True when it did: everything queued
    // before the close was written to the port first.
    bool shutdown(int waitMs = 2000);
    // Blocks up to 1 s for the child's answer; processes no events meanwhile. A port
    // that opens too late is released again. A child still starting up is waited for
    // first, so a slow start never counts against that second.
    bool openSerialPort(const QString &port);
    static constexpr int kOpenWindowMs = 1000;
    // Paced: the open waits for the child's answer instead of the 1 s window (test builds
    // on a paced search clock); kOpenPatienceMs bounds a child that never answers.
    static constexpr int kOpenPatienceMs = 60000;
    void setOpenPaced(bool paced) { m_openPaced = paced; }
    // Bytes that waited on the port when the last successful open took it: older than
    // any request of ours, dropped unread.
    qint64 droppedAtOpen() const { return m_droppedAtOpen.load(); }
    // Closes the port; the child reports it with port_closed.
    void closeSerialPort();
    // Any thread; never blocks.
    void transmit(const QByteArray &txData);
    // The same, written ahead of everything the child still has waiting (stop commands).
    void transmitUrgent(const QByteArray &txData);

    // Where a streamer process reaches the sender and acknowledgement queues
    // (see SenderLink). Only this user's processes are let in.
    QString streamerSocketPath() const { return m_socketPath; }

    // The child's executable: this override, else the core-only "qmx-x-child" beside the
    // running executable, else the "qmx-x" beside it when that is not qmx-x itself
    // (tests, tools), else the running one.
    static void setChildExecutable(const QString &path);
    static QString childExecutable();

    qint64 childPid() const { return m_childPid.load(); }
    // Times the child was started again since a port was last opened.
    int restarts() const { return m_restarts.load(); }
    // Waits until the child runs its loop; false on time-out or when it is gone.
    bool waitUntilReady(int timeoutMs = 30000) const;
    // Tag of the latest open request; a report about an older one is stale.
    quint32 openTag() const { return m_openTag.load(); }

    std::atomic<bool> portOpen{false};
    std::atomic<bool> statusThreadRunning{false};

signals:
    void data_received(const QByteArray &data);
    // The child lost the port it held for open request `tag`; by the time a queued
    // receiver hears it, a newer open may hold another port.
    void comm_error(quint32 tag);
    // The port of open request `tag` was closed on request.
    void port_closed(quint32 tag);

private:
    void statusThread();
    void startChild();
    // Starts a dead child again (owner thread only); false when it stays dead.
    bool restartChild();
    bool prepareSocket();
    void onChannelItem(QByteArray &&bytes, uint8_t queue);
    void stopThreads();
    std::shared_ptr<IpcChannel> channel() const;

    std::atomic<bool> m_deliverRx{true}; // off once shut down
    BlockingQueue<QByteArray> m_statusQueue;
    // Replaced when the child is restarted while other threads transmit.
    mutable std::mutex m_channelMutex;
    std::shared_ptr<IpcChannel> m_channel;
    std::thread m_statusThread;
    QProcess *m_child = nullptr;
    std::atomic<qint64> m_childPid{0};
    std::atomic<int> m_restarts{0};
    bool m_restartRefused = false;
    QString m_runtimeDir;
    QString m_socketPath;
    std::atomic<quint32> m_openTag{0};
    std::atomic<quint32> m_openAnswered{0}; // tag of the latest open the child answered
    std::atomic<bool> m_openPaced{false};
    std::atomic<qint64> m_droppedAtOpen{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_childReady{false};
    // The child's last word on an open port: 0 none yet, 1 closed on request, 2 lost.
    std::atomic<int> m_portReleased{0};
};
