#include "core/link/SerialChild.h"

#include "core/link/CommandSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
volatile std::sig_atomic_t g_terminate = 0;
pid_t g_parent = 0;

void onTerminate(int)
{
    // A signal sent to the whole process group (the system stopping the program, Ctrl-C,
    // a closed terminal or SSH session) reaches this process too: while the program lives,
    // it stops the machine through this link and closes it in order, so only a signal
    // after the program has gone (its death signal) ends the link here.
    if (::getppid() != g_parent)
        g_terminate = 1;
}

void installSignalHandlers()
{
    g_parent = ::getppid();
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// A device that takes no byte for this long is as good as gone.
constexpr int kWriteStallMs = 2000;

constexpr int kAbortType = 3;
constexpr int kCycleStartType = 6;

// The command type of a frame the program built; -1 for raw bytes (a firmware block).
int frameType(const QByteArray &bytes)
{
    if (bytes.size() < 5 || quint8(bytes.front()) != CommandSet::MSG_START || quint8(bytes.back()) != CommandSet::MSG_END)
        return -1;
    const int length = quint8(bytes[1]) | (quint8(bytes[2]) << 8);
    return length == bytes.size() ? quint8(bytes[3]) : -1;
}

// Commands that start motion or a mode of the board: a system mode, homing, a jog of any
// kind, an MDI line, a probe or tool-setter run. The program's own modal lines (">G54",
// ">G21") move nothing and are part of its picture of the board: they still go.
bool startsSomething(const QByteArray &frame)
{
    switch (frameType(frame)) {
    case 10: case 16: case 32: case 33: case 37: case 38: case 96: case 97: return true;
    case 64: return frame.size() < 6 || frame[4] != '>';
    default: return false;
    }
}

// Whole planner acknowledgement frames (01 05 A1 41|42 FF) and nothing else.
bool onlyAckFrames(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() % 5 != 0)
        return false;
    for (qsizetype i = 0; i < bytes.size(); i += 5) {
        const char *f = bytes.constData() + i;
        if (f[0] != 0x01 || f[1] != 0x05 || quint8(f[2]) != 0xA1 || (f[3] != 0x41 && f[3] != 0x42) || quint8(f[4]) != 0xFF)
            return false;
    }
    return true;
}
} // namespace

SerialChild::SerialChild(int channelFd, int listenFd)
    : m_channel(channelFd)
    , m_listenFd(listenFd)
{
}

SerialChild::~SerialChild()
{
    closePort();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

void SerialChild::comm_process()
{
    status("ready", 0);
    while (m_channelOpen && !g_terminate) {
        // What was read is taken whole each pass: only a queue left over needs no wait.
        const bool queued = !m_txQueue.empty() || !m_urgentQueue.empty() || !m_senderQueue.empty()
            || !m_cmdQueue.empty() || !m_portInput.isEmpty();
        waitForWork(queued ? 0 : kIdleWaitMs);
        pass();
    }
    // The program has ended: what it queued last (a quit's stops) still goes out.
    while (m_port && !g_terminate && writeTransmitItem()) {
    }
}

void SerialChild::waitForWork(int timeoutMs)
{
    // One poll tells which descriptor has something; only those are read (each read or
    // accept that finds nothing is a system call per pass, per program line). The rest
    // wakes as soon as the program, a streamer or the board has something for us.
    m_fds.clear();
    m_fds.push_back({m_channel.fd(), short(POLLIN | (m_channel.hasPending() ? POLLOUT : 0)), 0});
    m_fds.push_back({m_listenFd, POLLIN, 0}); // a negative descriptor is skipped
    m_fds.push_back({m_port ? int(m_port->handle()) : -1, POLLIN, 0});
    for (const auto &[id, client] : m_clients)
        m_fds.push_back({client->fd(), short(POLLIN | (client->hasPending() ? POLLOUT : 0)), 0});
    if (::poll(m_fds.data(), nfds_t(m_fds.size()), timeoutMs) < 0)
        for (pollfd &p : m_fds)
            p.revents = POLLIN; // interrupted: look at everything once
    m_channelEvents = m_fds[0].revents;
    m_listenEvents = m_fds[1].revents;
    m_portEvents = m_fds[2].revents;
    m_clientEvents.clear();
    std::size_t i = 3;
    for (const auto &[id, client] : m_clients)
        m_clientEvents.emplace(id, m_fds[i++].revents);
}

bool SerialChild::pass()
{
    if (m_channelEvents & (POLLIN | POLLHUP | POLLERR))
        pumpChannel();
    pumpStreamers();
    bool busy = false;
    busy |= writeTransmitItem();
    while (!m_urgentQueue.empty())
        writeTransmitItem();
    busy |= writeSenderItem();
    busy |= readPort();
    busy |= handleCommand();
    flushOutgoing();
    return busy;
}

void SerialChild::pumpChannel()
{
    const auto io = m_channel.readAvailable();
    IpcItem item;
    while (m_channel.takeItem(item)) {
        if (item.queue == ipc::Tx)
            m_txQueue.push_back(std::move(item.bytes));
        else if (item.queue == ipc::Urgent)
            takeUrgent(std::move(item.bytes));
        else if (item.queue == ipc::Cmd)
            m_cmdQueue.push_back(std::move(item.bytes));
    }
    if (io == ItemStream::Io::Closed)
        m_channelOpen = false; // the program has ended
}

void SerialChild::takeUrgent(QByteArray &&frame)
{
    // A stop command overtakes the queue, so what still waits there reaches the board after
    // it. A cycle start would undo any stop. After an abort, a move, a mode or a probe asked
    // for before it would set the machine going again, or leave it in a mode nothing follows.
    const bool abort = frameType(frame) == kAbortType;
    std::erase_if(m_txQueue, [abort](const QByteArray &waiting) {
        return frameType(waiting) == kCycleStartType || (abort && startsSomething(waiting));
    });
    m_urgentQueue.push_back(std::move(frame));
}

void SerialChild::pumpStreamers()
{
    for (; m_listenEvents & POLLIN;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            ::close(fd); // only our own user's processes may feed the planner
            continue;
        }
        m_clients.emplace(m_nextClient++, std::make_unique<ItemStream>(fd));
    }
    m_listenEvents = 0;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        const auto seen = m_clientEvents.find(it->first);
        if (seen != m_clientEvents.end() && !(seen->second & (POLLIN | POLLHUP | POLLERR))) {
            ++it; // nothing for us; a client accepted just now is read at once
            continue;
        }
        const auto io = it->second->readAvailable();
        IpcItem item;
        while (it->second->takeItem(item))
            if (item.queue == ipc::Sender)
                m_senderQueue.push_back({it->first, std::move(item.bytes)});
        if (io == ItemStream::Io::Closed) {
            if (m_lastLineClient == it->first)
                m_lastLineClient = 0;
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

bool SerialChild::writeTransmitItem()
{
    std::deque<QByteArray> &queue = m_urgentQueue.empty() ? m_txQueue : m_urgentQueue;
    if (queue.empty())
        return false;
    const QByteArray item = std::move(queue.front());
    queue.pop_front();
    if (!m_port) {
        std::printf("FAILED TO TRANSMIT%s\n", item.toHex().constData());
        std::fflush(stdout);
        return true;
    }
    if (!writeToPort(item))
        dropPort(); // a lost write is a lost link, never a silent loss
    return true;
}

bool SerialChild::writeSenderItem()
{
    if (m_senderQueue.empty())
        return false;
    Line line = std::move(m_senderQueue.front());
    m_senderQueue.pop_front();
    if (!m_port)
        return true; // dropped without a word; the streamer waits for an abort
    m_lastLineClient = line.client;
    if (!writeToPort(line.frame))
        dropPort();
    return true;
}

bool SerialChild::writeToPort(const QByteArray &bytes)
{
    // Straight to the (non-blocking) descriptor: a frame is one system call, where the
    // port object's buffered write polls first. It never writes here, so holds nothing.
    const int fd = int(m_port->handle());
    qsizetype done = 0;
    QElapsedTimer stall;
    stall.start();
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            stall.restart();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || stall.elapsed() > kWriteStallMs)
            return false;
        // A board that echoes blocks while we write them waits for us to read: what comes
        // meanwhile is kept for the next pass.
        pollfd pfd{fd, POLLIN | POLLOUT, 0};
        if (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN))
            readInto(m_portInput);
    }
    return true;
}

bool SerialChild::readInto(QByteArray &bytes)
{
    constexpr qsizetype kChunk = 32 * 1024;
    const qsizetype old = bytes.size();
    bytes.resize(old + kChunk);
    ssize_t n;
    do
        n = ::read(int(m_port->handle()), bytes.data() + old, size_t(kChunk));
    while (n < 0 && errno == EINTR);
    bytes.resize(old + (n > 0 ? qsizetype(n) : 0));
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

bool SerialChild::readPort()
{
    if (!m_port)
        return false;
    const short events = std::exchange(m_portEvents, 0);
    if (!(events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && m_portInput.isEmpty())
        return false;
    // Straight from the descriptor, as the write; one read per pass is enough, what is
    // left shows on the next poll.
    QByteArray bytes = std::exchange(m_portInput, {});
    bool failed = false;
    if (events & POLLIN)
        failed = !readInto(bytes);
    // Some drivers only show a vanished device as a hang-up on the descriptor.
    if (!failed && bytes.isEmpty())
        failed = events & (POLLHUP | POLLERR | POLLNVAL);
    if (failed) {
        dropPort();
        return false;
    }
    if (bytes.isEmpty())
        return false;
    // A read of nothing but acknowledgements, each taken by the streamer that sent the
    // line, is the streamer's alone: passed on as well, it would wake the GUI process
    // twice per program line for bytes nobody there reads.
    const bool onlyAcks = m_scanner.pending().isEmpty() && onlyAckFrames(bytes);
    const auto scan = m_scanner.feed(bytes);
    bool allTaken = true;
    for (const QByteArray &item : scan.items)
        allTaken &= deliverAck(item);
    if (!onlyAcks || !allTaken)
        m_channel.queue(ipc::Rx, bytes);
    return scan.usedUp;
}

bool SerialChild::deliverAck(const QByteArray &item)
{
    const auto it = m_clients.find(m_lastLineClient);
    if (it == m_clients.end())
        return false; // nobody is waiting for it
    it->second->queue(ipc::Ack, item);
    return true;
}

bool SerialChild::handleCommand()
{
    if (m_cmdQueue.empty())
        return false;
    // A close takes effect after the frames queued before it: the stops a quitting
    // program sends last must reach the board.
    if (m_cmdQueue.front() == "close" && m_port && (!m_txQueue.empty() || !m_urgentQueue.empty()))
        return false;
    const QByteArray cmd = std::move(m_cmdQueue.front());
    m_cmdQueue.pop_front();
    if (cmd.startsWith("open ")) {
        const qsizetype sp = cmd.indexOf(' ', 5);
        if (sp > 5)
            openPort(cmd.mid(5, sp - 5).toUInt(), QString::fromUtf8(cmd.mid(sp + 1)));
    } else if (cmd == "close") {
        closePort();
    }
    return true;
}

void SerialChild::openPort(quint32 tag, const QString &name)
{
    closePort();
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(name);
    // No baud rate, parity or byte size: the board's USB link ignores them.
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        std::printf("%s\n", qPrintable(port->errorString()));
        std::fflush(stdout);
        status("open_fail", tag);
        return;
    }
    port->waitForReadyRead(0);
    const qsizetype dropped = port->readAll().size();
    port->clearError();
    m_port = std::move(port);
    m_portTag = tag;
    m_scanner.clear();
    m_channel.queue(ipc::Status, "open_success " + QByteArray::number(tag) + ' ' + QByteArray::number(dropped));
}

void SerialChild::closePort()
{
    releasePort("closed");
}

void SerialChild::dropPort()
{
    releasePort("comm_error");
}

void SerialChild::releasePort(const char *report)
{
    if (!m_port)
        return;
    m_port->close();
    m_port.reset();
    m_scanner.clear();
    m_portInput.clear();
    status(report, m_portTag);
}

void SerialChild::status(const char *what, quint32 tag)
{
    m_channel.queue(ipc::Status, QByteArray(what) + ' ' + QByteArray::number(tag));
}

void SerialChild::flushOutgoing()
{
    if (m_channel.hasPending() && m_channel.flush() == ItemStream::Io::Closed)
        m_channelOpen = false;
    for (auto &[id, client] : m_clients)
        if (client->hasPending())
            client->flush(); // a client that went away is dropped on its next read
}

int comm_process_main(int argc, char **argv)
{
    int channelFd = -1;
    int listenFd = -1;
    QByteArray runtimeDir;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--channel-fd") == 0)
            channelFd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--listen-fd") == 0)
            listenFd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runtime-dir") == 0)
            runtimeDir = argv[i + 1];
    }
    if (channelFd < 0 || listenFd < 0) {
        std::fprintf(stderr, "serial child: missing --channel-fd/--listen-fd\n");
        return 2;
    }
    installSignalHandlers();
    // An application object gives the serial port what it needs; its event loop never runs.
    QCoreApplication app(argc, argv);
    {
        SerialChild child(channelFd, listenFd);
        child.comm_process();
    }
    if (!runtimeDir.isEmpty()) {
        ::unlink((runtimeDir + '/' + kStreamerSocketName).constData());
        ::rmdir(runtimeDir.constData());
    }
    return 0;
}
