// Screen choice and orientation with several screens: each case runs this executable
// again as a child on Qt's offscreen platform with a screen list, since the screens of
// a process are fixed when its application object is made.
#include "core/ControllerModel.h"
#include "ui/shell/GuiManager.h"
#include "tools/standins/StandinPages.h"
#include "ui/shell/PageFactory.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>

namespace {

// The parent test puts this in the child's environment. Its presence alone switches
// ScreenChild.Report on, so an ordinary run of the executable skips that test.
const char *const kChildFlag = "QMX_SCREEN_CHILD";
// Left unset when a case has no argument, so the child can tell "no argument" from one that was
// given.
const char *const kChildArg = "QMX_SCREEN_ARG";

// Three screens: landscape, portrait to its right, square below. (The offscreen platform
// lists its screens sorted by name, so the names keep the intended order.)
const char *const kScreens = R"({"screens": [
  {"name": "0-Wide",   "x": 0,    "y": 0,    "width": 1920, "height": 1080},
  {"name": "1-Tall",   "x": 1920, "y": 0,    "width": 800,  "height": 1280},
  {"name": "2-Square", "x": 0,    "y": 1080, "width": 1000, "height": 1000}
]})";

// The child: builds the window with the given first argument and reports.
TEST(ScreenChild, Report)
{
    if (!qEnvironmentVariableIsSet(kChildFlag))
        GTEST_SKIP() << "run by ScreenChoice";
    PageFactory::setApplicationPageMaker(standins::applicationPage);
    QStringList args{QStringLiteral("qmx-x")};
    if (qEnvironmentVariableIsSet(kChildArg))
        args << qEnvironmentVariable(kChildArg);
    ControllerModel controller;
    {
        // The inner scope destroys the window before the controller it points to is shut down. The
        // first list entry is the program name, the second, if present, the screen choice.
        GuiManager window(nullptr, &controller, nullptr, args);
        // The parent compares this line as a whole, so field order and spacing must match the
        // `report` strings of the cases.
        std::printf("REPORT screen=%s orientation=%s bar=%s pos=%d,%d screens=%d\n",
                    qPrintable(window.screen()->name()),
                    ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT ? "PORTRAIT" : "LANDSCAPE",
                    window.toolbar ? "Toolbar" : (window.sidebar ? "Sidebar" : "none"), window.pos().x(),
                    window.pos().y(), int(QGuiApplication::screens().size()));
        // Standard output is a pipe here and is buffered; flushing gets the report out before the
        // teardown starts.
        std::fflush(stdout);
    }
    controller.shutdown();
}

struct ScreenCase {
    const char *name;
    const char *argument; // nullptr: no argument
    // A complete output line, not a fragment.
    const char *console;
    // The REPORT line without its leading word.
    const char *report;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

class ScreenChoice : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenChoice, ScreenOrientationBarAndConsole)
{
    const ScreenCase &c = GetParam();
    // Must live until the child has finished, as its destructor removes the screen list the child
    // reads.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kScreens);
    // Closing writes out the buffered text before the child opens the file.
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    if (c.argument)
        env.insert(QString::fromLatin1(kChildArg), QString::fromLatin1(c.argument));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The filter is essential: with the flag set, an unfiltered child would run ScreenChoice too
    // and start children of its own.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ScreenChild.Report")});
    // Also ends the case when the child could not be started.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // A skipped test exits with 0 as well, so only the REPORT line below proves that the child did
    // its work.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

    QStringList lines = out.split(QLatin1Char('\n'));
    // Matches whole lines: "Using screen #1" does not satisfy a case that expects "Using screen
    // #".
    EXPECT_TRUE(lines.contains(QString::fromLatin1(c.console))) << out.toStdString();
    const auto report = std::find_if(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith("REPORT "); });
    ASSERT_NE(report, lines.end()) << out.toStdString();
    EXPECT_EQ(report->toStdString(), std::string("REPORT ") + c.report);
}

// Negative numbers count from the end: with three screens, -1 is 2-Square and -2 is 1-Tall. Out of
// range (7, -4) or not a number (abc) gives screen 0, while the console line still echoes the
// argument. The 1000x1000 screen counts as LANDSCAPE, so equal sides do not make a portrait.
INSTANTIATE_TEST_SUITE_P(
    Shell, ScreenChoice,
    ::testing::Values(
        ScreenCase{"NoArgument", nullptr, "Using default screen 0",
                   "screen=0-Wide orientation=LANDSCAPE bar=Sidebar pos=0,0 screens=3"},
        ScreenCase{"Empty", "", "Using screen #", "screen=0-Wide orientation=LANDSCAPE bar=Sidebar pos=0,0 screens=3"},
        ScreenCase{"One", "1", "Using screen #1", "screen=1-Tall orientation=PORTRAIT bar=Toolbar pos=1920,0 screens=3"},
        ScreenCase{"MinusOne", "-1", "Using screen #-1",
                   "screen=2-Square orientation=LANDSCAPE bar=Sidebar pos=0,1080 screens=3"},
        ScreenCase{"MinusTwo", "-2", "Using screen #-2",
                   "screen=1-Tall orientation=PORTRAIT bar=Toolbar pos=1920,0 screens=3"},
        ScreenCase{"Seven", "7", "Using screen #7", "screen=0-Wide orientation=LANDSCAPE bar=Sidebar pos=0,0 screens=3"},
        ScreenCase{"MinusFour", "-4", "Using screen #-4",
                   "screen=0-Wide orientation=LANDSCAPE bar=Sidebar pos=0,0 screens=3"},
        ScreenCase{"NotANumber", "abc", "Using screen #abc",
                   "screen=0-Wide orientation=LANDSCAPE bar=Sidebar pos=0,0 screens=3"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
