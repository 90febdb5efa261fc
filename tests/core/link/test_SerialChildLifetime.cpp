// The serial child ends with the program, however the program ends.
#include "support/BoardSimFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

using boardsim::waitUntil;

namespace {
// SigCgt is a hex mask of the signals with a handler, signal n at bit n - 1: SIGTERM is 15, so bit
// 14, 0x4000. A process already gone has no status file and gives false.
bool catchesSigterm(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1));
    return false;
}
} // namespace

TEST(SerialChildLifetime, KillingTheParentLeavesNoChildBehind)
{
    // Orphans are handed to this process, so it can see the child exit and reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess parent;
    parent.setProgram(QStringLiteral(QMX_BIN_DIR "/qmx-link-parent"));
    parent.start();
    ASSERT_TRUE(parent.waitForStarted(boardsim::kPatienceMs));
    QByteArray out;
    pid_t child = 0;
    ASSERT_TRUE(waitUntil([&] {
        parent.waitForReadyRead(50);
        out += parent.readAllStandardOutput();
        const qsizetype at = out.indexOf("Comm Process PID: ");
        const qsizetype end = out.indexOf(" started.", at);
        // Output may come in pieces, so it is gathered until both markers are in. LINK READY is
        // awaited too, because the handler is checked just once below.
        if (at < 0 || end < 0 || !out.contains("LINK READY"))
            return false;
        // 18 is the length of "Comm Process PID: ".
        child = pid_t(out.mid(at + 18, end - at - 18).toInt());
        return true;
    }));
    ASSERT_GT(child, 0);
    ASSERT_TRUE(catchesSigterm(child)); // so it can close its port on the way out
    // SIGKILL cannot be caught, so the parent gets no chance to stop its child.
    ASSERT_EQ(::kill(pid_t(parent.processId()), SIGKILL), 0);
    parent.waitForFinished(5000);
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    pid_t reaped = 0;
    while (timer.elapsed() < 2000 && reaped == 0) {
        // Gives 0 while the child runs and -1 if it is not ours to reap, which ends the loop. The
        // parent must therefore be gone first, as only then is the child handed over.
        reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == 0)
            QThread::msleep(10);
    }
    EXPECT_EQ(reaped, child) << "serial child still running 2 s after its parent was killed";
    if (reaped == child) {
        // A SIGTERM without a handler would show here as death by signal, not as an exit.
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
}
