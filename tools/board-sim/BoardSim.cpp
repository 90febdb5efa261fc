/*
 * Runs the simulated board behind a pseudo-terminal in a single loop. start() installs the signal
 * handlers, opens the output files and publishes the pty under a stable link; run() then publishes
 * the byte counts, drains the planner, gives discovery and the tickers their turn, and polls the
 * pty and standard input. Bytes read go to the echo, to discovery's stream or to the frame parser,
 * whose frames reach discovery first and then the command handlers. Answers return through
 * sendFrame and writeOut to the master. The pty can close and reopen while the object, its state
 * and its clock live on.
 */
#include "tools/board-sim/BoardSim.h"

#include "tools/board-sim/SimConnection.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Signal handlers do no more than set these flags, as little else is allowed in one; run() reads
// them at the top of its loop.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_unplug = 0;

void onStop(int)
{
    g_stop = 1;
}
void onUnplug(int)
{
    g_unplug = 1;
}

const QByteArray kGarbage = QByteArray::fromHex("aa55e2807a7a00");
} // namespace

// The parser's callbacks and discovery refer to this object by address, so it has to stay where it
// was constructed.
BoardSim::BoardSim(const SimOptions &options)
    : m_opt(options)
    , m_parser([this](uint8_t t, const QByteArray &p) { onFrame(t, p); }, [this](const QByteArray &b) { onRaw(b); })
    , m_discovery(*this, options.discovery)
{
    m_state.model = options.model;
    m_state.version = options.version;
    m_state.plannerCapacity = options.planner;
    m_state.streamMode = options.stream;
}

BoardSim::~BoardSim()
{
    // Does nothing when run() has already closed the pty. The counts are published before their
    // file is closed, so the last record shows state 2, no pty.
    unplug();
    publishIo();
    if (m_io >= 0)
        ::close(m_io);
    if (m_log)
        std::fclose(m_log);
    if (m_accepted)
        std::fclose(m_accepted);
}

bool BoardSim::start()
{
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = onUnplug;
    sigaction(SIGUSR1, &sa, nullptr);
    // With SIGPIPE ignored, printing to a standard output whose reader has gone fails with an
    // error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (!m_opt.logPath.isEmpty()) {
        m_log = std::fopen(QFile::encodeName(m_opt.logPath).constData(), "w");
        if (!m_log) {
            std::fprintf(stderr, "qmx-board-sim: can't write %s\n", qPrintable(m_opt.logPath));
            return false;
        }
    }
    if (!m_opt.acceptedPath.isEmpty()) {
        m_accepted = std::fopen(QFile::encodeName(m_opt.acceptedPath).constData(), "w");
        if (!m_accepted) {
            std::fprintf(stderr, "qmx-board-sim: can't write %s\n", qPrintable(m_opt.acceptedPath));
            return false;
        }
    }
    if (m_opt.ioCounts) {
        m_io = ::open(QFile::encodeName(m_opt.link + QStringLiteral(".io")).constData(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_io < 0) {
            std::perror("qmx-board-sim: io counts");
            return false;
        }
    }
    if (!openPty())
        return false;
    m_clock.start();
    publishIo();
    // The log's times are on this clock; a bench on the same computer lines its own up
    // with it (both count from the same monotonic reference).
    std::printf("CLOCK %lld\n", static_cast<long long>(m_clock.msecsSinceReference()));
    std::fflush(stdout);
    return true;
}

int BoardSim::unreadBytes() const
{
    int unread = 0;
    // Asked on the slave side, where bytes written to the master wait until the program reads
    // them. Without a pty the answer stays 0.
    if (m_slave >= 0)
        ::ioctl(m_slave, FIONREAD, &unread);
    return unread;
}

void BoardSim::publishIo()
{
    if (m_io < 0)
        return;
    const int unread = unreadBytes();
    // A missing or unplugged pty outranks output still owed, so state 2 hides state 1.
    const int state = m_master < 0 || m_unplugged ? 2 : m_discovery.owesOutput() ? 1 : 0;
    ++m_ioGeneration;
    // The sum closes the record: 10 read, 20 written, 5 unread, state 0 and generation 3 give "10
    // 20 5 0 3 38".
    const QByteArray line = QByteArray::number(m_rxBytes) + ' ' + QByteArray::number(m_txBytes) + ' '
                            + QByteArray::number(unread) + ' ' + QByteArray::number(state) + ' '
                            + QByteArray::number(m_ioGeneration) + ' '
                            + QByteArray::number(m_rxBytes + m_txBytes + unread + state + m_ioGeneration);
    // One write of a fixed size at the start: a reader never sees a mix of two lines
    // longer than either (the sum tells a torn read).
    const QByteArray record = line.leftJustified(111, ' ') + '\n';
    (void)::pwrite(m_io, record.constData(), size_t(record.size()), 0);
}

bool BoardSim::openPty()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        std::perror("qmx-board-sim: pty");
        return false;
    }
    const char *slaveName = ::ptsname(m_master);
    // Holding the slave open keeps the master from seeing hang-ups while the program
    // closes and reopens the port; it also lets us make the line raw once.
    m_slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        std::perror("qmx-board-sim: slave");
        return false;
    }
    termios tio {};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);

    // The link is made under a temporary name and renamed over the published one, because rename
    // replaces its target in one step: a program opening the link finds the old target or the new
    // one, not a gap. The process id keeps the temporary names of two simulators apart.
    const QByteArray link = QFile::encodeName(m_opt.link);
    const QByteArray tmp = link + ".tmp" + QByteArray::number(::getpid());
    ::unlink(tmp.constData());
    if (::symlink(slaveName, tmp.constData()) != 0 || ::rename(tmp.constData(), link.constData()) != 0) {
        std::perror("qmx-board-sim: link");
        return false;
    }
    std::printf("READY %s\n", slaveName);
    std::fflush(stdout);
    return true;
}

int BoardSim::run()
{
    char buf[4096];
    while (!g_stop) {
        // An unplug by signal or by time ends the run, unlike the one by control below, after
        // which the loop goes on and can be plugged in again.
        if (g_unplug || (m_opt.unplugAfterMs >= 0 && m_clock.elapsed() >= m_opt.unplugAfterMs)) {
            unplug();
            return 0;
        }
        if (m_unplugged) {
            publishIo();
            // Unplugged by control: only the control input is served until "plug".
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (m_controlOpen && ::poll(&in, 1, 10) > 0)
                readControl();
            else if (!m_controlOpen)
                ::usleep(10000);
            continue;
        }
        publishIo();
        // Finished lines leave the planner before new bytes are read, so a program line arriving
        // in this turn meets the room they have made.
        drainPlanner();
        m_discovery.tick(m_clock.elapsed());
        if (m_discovery.restartPending()) {
            restart();
            continue;
        }
        for (Ticker tick : tickers())
            tick(*this, m_clock.elapsed());
        // poll() skips an entry whose descriptor is negative, which is how a paused port or a
        // closed control input is left out without changing the array. A signal interrupts the
        // wait, and the loop then checks its flags.
        pollfd pfd[2] = {{m_readPaused ? -1 : m_master, POLLIN, 0}, {m_controlOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        const int r = ::poll(pfd, 2, pollTimeoutMs());
        if (r <= 0)
            continue;
        // Hang-up and error count as readable too, so that readControl() gets to see the end of
        // the input. A control may also close the pty, and the results for the port are then out
        // of date, hence the check after it.
        if (pfd[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            readControl();
            if (m_unplugged || m_master < 0)
                continue;
        }
        if (m_readPaused || !(pfd[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            onBytes(QByteArray(buf, n));
            // Counted once handled: the answers to these bytes are written by now.
            m_rxBytes += n;
        }
    }
    unplug();
    return 0;
}

int BoardSim::pollTimeoutMs() const
{
    // A running planner wakes us for its next line, so lines complete on time and not in
    // bursts after a 10 ms nap (which would empty a small planner by itself).
    if (m_opt.drainMs <= 0 || (m_state.streamMode ? m_state.planned.empty() : m_state.plannerFill == 0))
        return 10;
    // The wait is rounded up to whole milliseconds, so the loop does not wake just before the line
    // is due and spin: 300000 ns left gives 1 ms. An overdue line gives 0, and 12 ms left is cut
    // to 10 so that the tickers still get their turns.
    const qint64 due = m_lastDrain + qint64(m_opt.drainMs * 1e6) - m_clock.nsecsElapsed();
    return int(std::clamp<qint64>((due + 999999) / 1000000, 0, 10));
}

void BoardSim::unplug()
{
    if (m_master < 0)
        return;
    // Closing comes first because it sets m_master to -1, from which publishIo() derives state 2.
    // The check above makes a second call harmless, so UNPLUGGED is printed once for a pty.
    closePty();
    publishIo();
    std::printf("UNPLUGGED\n");
    std::fflush(stdout);
}

void BoardSim::closePty()
{
    ::unlink(QFile::encodeName(m_opt.link).constData());
    ::close(m_slave);
    ::close(m_master);
    m_slave = m_master = -1;
}

void BoardSim::restart()
{
    closePty();
    // Published before the sleep, so a reader sees state 2 for as long as the board is away.
    publishIo();
    std::printf("RESTARTING\n");
    std::fflush(stdout);
    // A fresh parser drops a frame that was cut off by the restart; its first half would otherwise
    // be joined to the first bytes from the new pty.
    m_parser = ProgramFrameParser([this](uint8_t t, const QByteArray &p) { onFrame(t, p); },
                                  [this](const QByteArray &b) { onRaw(b); });
    ::usleep(useconds_t(std::max(0, m_discovery.restartMs())) * 1000);
    if (!openPty()) {
        // Without a pty there is nothing left to serve, so the loop is told to end as if by a
        // signal.
        g_stop = 1;
        return;
    }
    m_discovery.restarted();
}

void BoardSim::drainPlanner()
{
    if (m_state.streamMode) {
        runProgram();
        return;
    }
    const qint64 now = m_clock.nsecsElapsed();
    if (m_opt.drainMs <= 0 || m_state.plannerFill == 0) {
        // While the planner is empty the reference time moves along with the clock, so the first
        // line after a pause takes its full drainMs and is not finished at once.
        m_lastDrain = now;
        return;
    }
    const auto drainNs = qint64(m_opt.drainMs * 1e6);
    while (m_state.plannerFill > 0 && now - m_lastDrain >= drainNs) {
        --m_state.plannerFill;
        // Moves on by whole line times and not to now, so the remainder counts towards the next
        // line. With 50 ms a line and 120 ms gone, two lines complete and 20 ms carry over.
        m_lastDrain += drainNs;
    }
    if (m_state.plannerFill == 0)
        m_lastDrain = now;
}

void BoardSim::onBytes(const QByteArray &bytes)
{
    // The order sets who gets the bytes: echo bypasses framing altogether, then discovery may
    // claim the stream, and only what is left reaches the parser. Silent mode still logs in the
    // first two branches but sends no answer.
    if (m_opt.echo) {
        log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"raw\":\"" + bytes.toHex() + "\"}");
        if (!m_opt.silent)
            writeOut(bytes);
        return;
    }
    if (m_discovery.takesStream()) {
        // Data blocks are long; only the short commands go to the log whole.
        if (bytes.size() <= 64)
            log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"raw\":\"" + bytes.toHex() + "\"}");
        if (!m_opt.silent)
            m_discovery.onStream(bytes);
        return;
    }
    m_parser.feed(bytes);
}

void BoardSim::onFrame(uint8_t type, const QByteArray &payload)
{
    log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"type\":" + QByteArray::number(type)
        + ",\"payload\":\"" + payload.toHex() + "\"}");
    // Logged above even when silent, so a test can see what arrived. Discovery may consume a frame
    // by returning true; of the rest, a type without a handler falls through to connectionFrame().
    if (m_opt.silent || m_discovery.onFrame(type, payload))
        return;
    const auto &handlers = commandHandlers();
    const auto it = handlers.find(type);
    if (it != handlers.end())
        it->second(*this, payload);
    else
        connectionFrame(*this, type, payload);
}

void BoardSim::onRaw(const QByteArray &bytes)
{
    log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"raw\":\"" + bytes.toHex() + "\"}");
    if (!m_opt.silent)
        m_discovery.onRaw(bytes);
}

void BoardSim::sendReport(uint8_t type)
{
    const auto &encoders = reportEncoders();
    const auto it = encoders.find(type);
    // A type without an encoder sends nothing.
    if (it != encoders.end())
        sendFrame(type, it->second(m_state));
}

void BoardSim::sendStatusCode(uint8_t code)
{
    sendFrame(sim::STATUS_CODE, QByteArray(1, char(code)));
}

void BoardSim::sendFrame(uint8_t type, const QByteArray &payload)
{
    QByteArray frame = boardFrame(type, payload);
    if (m_opt.garbage)
        frame.prepend(kGarbage);
    if (m_opt.split && frame.size() > 1) {
        // The junk bytes are already in front, so they count towards the half. The short sleep
        // between the two writes gives the reader a chance to see a partial frame.
        const qsizetype half = frame.size() / 2;
        writeOut(frame.left(half));
        ::usleep(2000);
        writeOut(frame.mid(half));
        return;
    }
    writeOut(frame);
}

void BoardSim::writeOut(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from where it ended. An
        // interrupted write is repeated; another failure drops the rest, and m_txBytes then counts
        // just the bytes that went out.
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
        m_txBytes += n;
    }
}

void BoardSim::log(const QByteArray &jsonLine)
{
    if (!m_log)
        return;
    std::fwrite(jsonLine.constData(), 1, size_t(jsonLine.size()), m_log);
    std::fputc('\n', m_log);
    // Flushed line by line, so a test can follow the log while the simulator runs and a killed
    // process leaves its lines behind.
    std::fflush(m_log);
}
