// The serial child and the streamers run from the core-only executable and never load
// the GUI libraries.
#include "core/ControllerModel.h"
#include "core/gcode/GcodeSender.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Starts a controller model and looks up its serial child and streamer in /proc, by process id, to
// see which executable each one runs. For the serial child it also searches the mapped libraries
// for GUI ones. A second test starts the same executable directly, without a role, and expects it
// to refuse.
const QString kChild = QStringLiteral(QMX_BIN_DIR "/qmx-x-child");

QString executableOf(qint64 pid)
{
    // The exe entry is a link to the running binary. Once the process is gone the result is empty,
    // so the comparison with the child's path fails.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

// The GUI and upper-layer libraries mapped into the process.
QStringList guiLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    // An unreadable map gives a non-empty list, so the test fails instead of taking it for a
    // process without GUI libraries.
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(maps unreadable)")};
    static const QRegularExpression gui(QStringLiteral(
        "lib(Qt6(Gui|Widgets|Svg|SvgWidgets|Multimedia|MultimediaWidgets|Charts|OpenGL|OpenGLWidgets|"
        "WebSockets|HttpServer)|qmx_(ui_|procedures|remote|app)|SDL2|opencv|sass)[^/]*$"));
    QStringList found;
    // Files in /proc report a size of 0, so the map is read in one go. A library usually has
    // several mapped segments, each with its own line, and is listed once.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (gui.match(text).hasMatch() && !found.contains(text.section(QLatin1Char(' '), -1)))
            found << text.section(QLatin1Char(' '), -1);
    }
    return found;
}

} // namespace

TEST(ChildProcesses, RunFromTheCoreOnlyExecutableWithoutGuiLibraries)
{
    ASSERT_TRUE(QFileInfo(kChild).isExecutable());
    CommProcess::setChildExecutable(QString());
    EXPECT_EQ(CommProcess::childExecutable(), QFileInfo(kChild).absoluteFilePath());

    ControllerModel model;
    // The process id is read only after the child has reported ready.
    ASSERT_TRUE(model.comm->cp->waitUntilReady());
    const qint64 serial = model.comm->cp->childPid();
    ASSERT_GT(serial, 0);
    EXPECT_EQ(executableOf(serial), QFileInfo(kChild).canonicalFilePath());
    EXPECT_EQ(guiLibraries(serial), QStringList());

    const qint64 streamer = model.gcodeSender->processId();
    ASSERT_GT(streamer, 0);
    EXPECT_EQ(executableOf(streamer), QFileInfo(kChild).canonicalFilePath());
    model.shutdown();
}

// Started without a child role, the core-only executable refuses to act as the program.
TEST(ChildProcesses, CoreOnlyExecutableRunsNothingButChildRoles)
{
    QProcess proc;
    // With both channels merged, the refusal is found whether it goes to standard output or to
    // standard error.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(kChild, {});
    ASSERT_TRUE(proc.waitForFinished(60000));
    EXPECT_EQ(proc.exitCode(), 2);
    EXPECT_TRUE(proc.readAll().contains("start qmx-x instead"));
}
