#include "core/link/CommProcess.h"

#include "core/AppLog.h"
#include "core/link/IpcChannel.h"
#include "core/link/SerialChild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QElapsedTimer>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

using namespace std::chrono_literals;

namespace {
std::mutex g_exeMutex;
QString g_childExecutable;

QString runningExecutable()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// A private folder (mode 0700) for the streamer socket: XDG_RUNTIME_DIR when usable,
// else the temporary folder.
QString makeRuntimeDir()
{
    QStringList bases;
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir() && QFileInfo(xdg).isWritable())
        bases << xdg;
    bases << QDir::tempPath() << QStringLiteral("/tmp");
    for (const QString &base : bases) {
        QByteArray templ = QFile::encodeName(base + QStringLiteral("/qmx-serial-XXXXXX"));
        // Leave room in sockaddr_un for "/link.sock".
        if (templ.size() + 16 > qsizetype(sizeof(sockaddr_un::sun_path)))
            continue;
        if (::mkdtemp(templ.data()))
            return QFile::decodeName(templ);
    }
    return {};
}

int listenOn(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (p.size() >= qsizetype(sizeof addr.sun_path))
        return -1;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::chmod(p.constData(), 0600) != 0
        || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

void CommProcess::setChildExecutable(const QString &path)
{
    std::lock_guard lock(g_exeMutex);
    g_childExecutable = path;
}

QString CommProcess::childExecutable()
{
    {
        std::lock_guard lock(g_exeMutex);
        if (!g_childExecutable.isEmpty())
            return g_childExecutable;
    }
    const QFileInfo self(runningExecutable());
    const QFileInfo coreOnly(self.absoluteDir().filePath(QStringLiteral("qmx-x-child")));
    if (coreOnly.isExecutable())
        return coreOnly.absoluteFilePath();
    if (self.fileName() != QLatin1String("qmx-x")) {
        const QFileInfo beside(self.absoluteDir().filePath(QStringLiteral("qmx-x")));
        if (beside.isExecutable())
            return beside.absoluteFilePath();
    }
    return self.absoluteFilePath();
}

CommProcess::CommProcess(QObject *parent)
    : QObject(parent)
{
#ifdef QMX_TEST_HOOKS
    // Test searches run on a paced clock; the open's window follows it.
    m_openPaced = qEnvironmentVariableIsSet("QMX_TEST_SEARCH_PACED");
#endif
    statusThreadRunning = true;
    m_statusThread = std::thread([this] { statusThread(); });
    startChild();
}

CommProcess::~CommProcess()
{
    m_stopping = true;
    stopThreads();
    if (const auto ch = channel())
        ch->stop(); // the child sees end-of-stream, closes its port and exits
    if (m_child) {
        if (m_child->state() != QProcess::NotRunning && !m_child->waitForFinished(2000)) {
            LOG_WARNING() << "Serial child did not end by itself; killed.";
            m_child->kill();
            m_child->waitForFinished(1000);
        }
        delete m_child;
    }
    if (!m_runtimeDir.isEmpty()) {
        QFile::remove(m_socketPath);
        QDir().rmdir(m_runtimeDir);
    }
}

std::shared_ptr<IpcChannel> CommProcess::channel() const
{
    std::lock_guard lock(m_channelMutex);
    return m_channel;
}

bool CommProcess::prepareSocket()
{
    if (m_runtimeDir.isEmpty()) {
        m_runtimeDir = makeRuntimeDir();
    } else if (!QFileInfo(m_runtimeDir).isDir()
               && ::mkdir(QFile::encodeName(m_runtimeDir).constData(), 0700) != 0) {
        // The old child removed its folder on the way out and the name is taken now:
        // streamers started before reach the new child only through a new path.
        m_runtimeDir = makeRuntimeDir();
    }
    if (m_runtimeDir.isEmpty())
        return false;
    m_socketPath = m_runtimeDir + QLatin1Char('/') + QLatin1String(kStreamerSocketName);
    // A child that was killed left its socket file behind.
    QFile::remove(m_socketPath);
    return true;
}

void CommProcess::startChild()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        LOG_ERROR() << "Serial link: no socket pair:" << std::strerror(errno);
        return;
    }
    int listenFd = -1;
    if (prepareSocket())
        listenFd = listenOn(m_socketPath);
    if (listenFd < 0)
        LOG_ERROR() << "Serial link: no streamer socket in" << m_runtimeDir;

    m_childReady = false;
    auto channel = std::make_shared<IpcChannel>(
        pair[0], [this](IpcItem &&item) { onChannelItem(std::move(item.bytes), item.queue); },
        [this] {
            if (m_stopping)
                return;
            LOG_ERROR() << "Serial link process ended.";
            // Whatever port it held is gone with it.
            if (portOpen)
                m_statusQueue.push("comm_error " + QByteArray::number(m_openTag.load()));
            QMetaObject::invokeMethod(this, [this] { restartChild(); }, Qt::QueuedConnection);
        });
    {
        std::lock_guard lock(m_channelMutex);
        m_channel = std::move(channel);
    }

    const int childFd = pair[1];
    m_child = new QProcess();
    m_child->setProcessChannelMode(QProcess::ForwardedChannels);
    m_child->setInputChannelMode(QProcess::ForwardedInputChannel);
    m_child->setProgram(childExecutable());
    m_child->setArguments({QString::fromLatin1(kSerialChildRole), QStringLiteral("--channel-fd"),
                           QString::number(childFd), QStringLiteral("--listen-fd"), QString::number(listenFd),
                           QStringLiteral("--runtime-dir"), m_runtimeDir});
    m_child->setChildProcessModifier([childFd, listenFd] {
        // Only async-signal-safe calls here: keep the two sockets across exec.
        ::fcntl(childFd, F_SETFD, 0);
        if (listenFd >= 0)
            ::fcntl(listenFd, F_SETFD, 0);
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    });
    m_child->start();
    const bool started = m_child->waitForStarted(10000);
    ::close(childFd);
    if (listenFd >= 0)
        ::close(listenFd);
    if (!started) {
        LOG_ERROR() << "Serial link process failed to start:" << m_child->errorString();
        return;
    }
    m_childPid = m_child->processId();
    std::printf("Comm Process PID: %lld started.\n", static_cast<long long>(m_childPid.load()));
    std::fflush(stdout);
}

bool CommProcess::restartChild()
{
    if (m_stopping)
        return false;
    const auto current = channel();
    if (current && !current->isClosed())
        return true; // alive, or already started again
    if (m_restarts.load() >= kMaxRestarts) {
        if (!m_restartRefused)
            LOG_ERROR() << "Serial link process ended" << kMaxRestarts + 1
                        << "times without a port opened in between; not restarted again.";
        m_restartRefused = true;
        return false;
    }
    ++m_restarts;
    if (m_child) {
        // Reap the dead one; one that only closed its socket is ended here.
        if (m_child->state() != QProcess::NotRunning && !m_child->waitForFinished(1000)) {
            m_child->kill();
            m_child->waitForFinished(1000);
        }
        delete m_child;
        m_child = nullptr;
    }
    {
        std::lock_guard lock(m_channelMutex);
        m_channel.reset();
    }
    startChild();
    LOG_WARNING() << "Serial link process restarted, PID" << m_childPid.load() << "(restart" << m_restarts.load()
                  << "of" << kMaxRestarts << ")";
    return true;
}

void CommProcess::onChannelItem(QByteArray &&bytes, uint8_t queue)
{
    if (queue == ipc::Status && bytes.startsWith("ready"))
        m_childReady = true;
    else if (queue == ipc::Rx && m_deliverRx)
        emit data_received(bytes); // straight from the channel's thread: receivers are queued
    else if (queue == ipc::Status)
        m_statusQueue.push(std::move(bytes));
}

void CommProcess::stopThreads()
{
    m_deliverRx = false;
    statusThreadRunning = false;
    m_statusQueue.wake();
    if (m_statusThread.joinable())
        m_statusThread.join();
}

bool CommProcess::shutdown(int waitMs)
{
    const bool open = portOpen.load() && statusThreadRunning.load();
    m_portReleased = 0;
    closeSerialPort();
    // The child closes the port only after writing what was queued before the close.
    QElapsedTimer waited;
    waited.start();
    while (open && m_portReleased.load() == 0 && waited.elapsed() < waitMs && !m_stopping.load()) {
        const auto ch = channel();
        if (!ch || ch->isClosed())
            break;
        std::this_thread::sleep_for(5ms);
    }
    const bool closedInOrder = open && m_portReleased.load() == 1;
    stopThreads();
    return closedInOrder;
}

void CommProcess::statusThread()
{
    LOG_INFO() << "Serial status thread started";
    std::printf("Serial status thread started\n");
    std::fflush(stdout);
    while (statusThreadRunning) {
        const auto item = m_statusQueue.pop(1000ms);
        if (!item)
            continue;
        // "<what> <tag>", an open's success also "<dropped>".
        const QList<QByteArray> fields = item->split(' ');
        const QByteArray &what = fields[0];
        const quint32 tag = fields.size() < 2 ? 0 : fields[1].toUInt();
        // Reports about an open request that has since been replaced are stale: they
        // must not flip the state of the port asked for now.
        if (tag != m_openTag.load()) {
            LOG_DEBUG() << "Serial link: stale report" << QString::fromLatin1(*item);
            continue;
        }
        if (what == "open_success") {
            m_droppedAtOpen = fields.size() < 3 ? 0 : fields[2].toLongLong();
            portOpen = true;
            m_restarts = 0; // the child works: a later death may restart it again
            m_openAnswered = tag;
        } else if (what == "open_fail") {
            portOpen = false;
            m_openAnswered = tag;
        } else if (what == "comm_error") {
            portOpen = false;
            m_portReleased = 2;
            emit comm_error(tag);
        } else if (what == "closed") {
            portOpen = false;
            m_portReleased = 1;
            emit port_closed(tag);
        }
    }
}

bool CommProcess::waitUntilReady(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_childReady) {
        const auto ch = channel();
        if (!ch || ch->isClosed() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool CommProcess::openSerialPort(const QString &port)
{
    // A child that died since (its restart not yet run) is started here.
    restartChild();
    waitUntilReady();
    portOpen = false;
    const quint32 tag = ++m_openTag;
    const auto ch = channel();
    // No link process (it kept dying and is not started again): nothing would answer.
    if (!ch || ch->isClosed())
        return false;
    ch->send(ipc::Cmd, "open " + QByteArray::number(tag) + ' ' + port.toUtf8());
    if (m_openPaced) {
        // The window counts only once the child has answered: a child starved of CPU
        // is waited for (within the patience), and its answer decides.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenPatienceMs);
        while (m_openAnswered.load() != tag && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(5ms);
        if (m_openAnswered.load() == tag && portOpen)
            return true;
    } else {
        for (int i = 0; i < kOpenWindowMs / 100; ++i) {
            std::this_thread::sleep_for(100ms);
            if (portOpen)
                return true;
        }
    }
    // Too late or failed: whatever the child may still open for this request is
    // released, never left holding a port we don't use.
    closeSerialPort();
    return false;
}

void CommProcess::closeSerialPort()
{
    if (const auto ch = channel())
        ch->send(ipc::Cmd, QByteArrayLiteral("close"));
}

void CommProcess::transmit(const QByteArray &txData)
{
    if (const auto ch = channel())
        ch->send(ipc::Tx, txData);
}

void CommProcess::transmitUrgent(const QByteArray &txData)
{
    if (const auto ch = channel())
        ch->send(ipc::Urgent, txData);
}
