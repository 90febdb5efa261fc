// The program as run.sh builds it (no test seams), against the board simulator: a
// termination signal sent as the system, a terminal or a closed SSH session sends it, to the
// program and its children together, stops the machine through the link before the link
// closes, and nothing reaches the board after that stop: not while the machine runs, not
// with a modal box up (the board's spindle prompt), not as a tool change starts (its warning
// up, the change's next step about to put the board in its tool-change mode).
#include "support/BoardSimFixture.h"
#include "support/CommandTranscript.h"
#include "support/QmxProgram.h"

#include <QDir>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;
using qmxprogram::ProgramProcess;

namespace {

// Start-up shows the splash for several seconds.
constexpr int kStartMs = 120000;

constexpr int kStatusRequest = 176;
constexpr int kFeedHold = 4;
constexpr int kSpindleOff = 115;

enum class Situation { Running, SpindlePrompt, ToolChangeStarting };

struct Row {
    const char *name;
    int signal;
    Situation situation;
};

// Frames of `type` logged after entry `from` of the simulator's log.
qsizetype framesAfter(const BoardSimProcess &sim, qsizetype from, int type)
{
    const QList<QJsonObject> frames = sim.loggedFrames();
    qsizetype n = 0;
    for (qsizetype i = from; i < frames.size(); ++i)
        if (frames[i].value("type").toInt(-1) == type)
            ++n;
    return n;
}

// A frame that only stops the machine or asks the board something: every request of a
// report (types from 160, and the offsets and work system), and the stops.
bool stopOrQuery(int type)
{
    static const QList<int> others{3, 4, 5, 8, 9, 23, 25, 115};
    return type >= 160 || others.contains(type);
}

class ProductBuildSignals : public ::testing::TestWithParam<Row> {};

TEST_P(ProductBuildSignals, StopTheMachineThroughTheLinkAndNothingAfter)
{
    const Row row = GetParam();
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--homed")}));
    ProgramProcess program;
    {
        // Tool changes by hand; tool 3 in the spindle.
        const QString store = program.home() + QStringLiteral("/XDG_CONFIG_HOME/Korvel");
        ASSERT_TRUE(QDir().mkpath(store));
        QSettings settings(store + QStringLiteral("/QMX-X.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("toolchange_mode"), QStringLiteral("manual"));
        QSettings books(store + QStringLiteral("/QMX-StateTracker.conf"), QSettings::IniFormat);
        books.setValue(QStringLiteral("current_tool"), 3);
    }
    ASSERT_TRUE(program.startProduct({ProgramProcess::boardPort(sim.link())}));
    // Connected: the program polls the board's status.
    ASSERT_TRUE(sim.waitForFrames(kStatusRequest, 1, kStartMs)) << program.errors().toStdString();
    const auto logged = [&](const char *text) {
        return !program.appLogLines().filter(QString::fromLatin1(text)).isEmpty();
    };

    switch (row.situation) {
    case Situation::Running: {
        ASSERT_TRUE(sim.control("state 2\npin-state 2"));
        const qsizetype busyFrom = sim.loggedFrames().size();
        // Every request after it is answered CYCLE. One request is outstanding at a time, and
        // the next goes out as an answer is taken up: once the third is here, the program has
        // read the first answer whole.
        ASSERT_TRUE(waitUntil([&] { return framesAfter(sim, busyFrom, kStatusRequest) >= 3; }));
        break;
    }
    case Situation::SpindlePrompt:
        // The board asks the operator to switch the spindle on: a modal box until OK.
        ASSERT_TRUE(sim.control("state 14\npin-state 14"));
        ASSERT_TRUE(waitUntil([&] { return logged("Spindle prompt: "); }, kStartMs))
            << program.appLogLines().join('\n').toStdString();
        break;
    case Situation::ToolChangeStarting:
        // The board selects tool 4 and asks for the change, as at a program's T4 M6.
        ASSERT_TRUE(sim.control("raw 0108c004000000ff\nraw 0105a114ff"));
        ASSERT_TRUE(waitUntil([&] { return logged("waiting for the operator's OK to the warning"); }, kStartMs))
            << program.appLogLines().join('\n').toStdString();
        break;
    }
    const qint64 serialChild = program.serialChildPid();
    ASSERT_GT(serialChild, 0);
    const qsizetype signalled = sim.loggedFrames().size();

    program.signalGroup(row.signal);
    ASSERT_TRUE(program.waitForFinished(boardsim::kPatienceMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !qmxprogram::processAlive(serialChild); })) << "serial child left behind";

    // The stop reached the board, and the link closed with nothing after it that acts.
    QList<QJsonObject> after;
    for (const QJsonObject &f : sim.loggedFrames().mid(signalled))
        if (f.contains(QLatin1String("type")))
            after << f;
    const auto firstOf = [&](int type) {
        for (qsizetype i = 0; i < after.size(); ++i)
            if (after[i].value(QLatin1String("type")).toInt() == type)
                return i;
        return qsizetype(-1);
    };
    const auto described = [](const QJsonObject &f) {
        return describeCommand(uint8_t(f.value(QLatin1String("type")).toInt()),
                               QByteArray::fromHex(f.value(QLatin1String("payload")).toString().toLatin1()));
    };
    QStringList all;
    for (const QJsonObject &f : after)
        all << described(f);
    const qsizetype hold = firstOf(kFeedHold);
    const qsizetype off = firstOf(kSpindleOff);
    ASSERT_GE(hold, 0) << "no feed hold: " << all.join(", ").toStdString();
    ASSERT_GE(off, 0) << "no spindle off: " << all.join(", ").toStdString();
    QStringList acting;
    for (const QJsonObject &f : after.mid(std::max(hold, off) + 1))
        if (!stopOrQuery(f.value(QLatin1String("type")).toInt()))
            acting << described(f);
    EXPECT_TRUE(acting.isEmpty()) << "sent after the stop: " << acting.join(", ").toStdString();
    EXPECT_TRUE(logged("Feed hold and spindle off sent: written to the port before it closed."))
        << program.appLogLines().join('\n').toStdString();
}

const Row kRows[] = {
    {"sigterm_running", SIGTERM, Situation::Running},
    {"sigint_running", SIGINT, Situation::Running},
    {"sighup_running", SIGHUP, Situation::Running},
    {"sigterm_spindle_prompt", SIGTERM, Situation::SpindlePrompt},
    {"sigint_spindle_prompt", SIGINT, Situation::SpindlePrompt},
    {"sighup_spindle_prompt", SIGHUP, Situation::SpindlePrompt},
    {"sigterm_tool_change_starting", SIGTERM, Situation::ToolChangeStarting},
    {"sigint_tool_change_starting", SIGINT, Situation::ToolChangeStarting},
    {"sighup_tool_change_starting", SIGHUP, Situation::ToolChangeStarting},
};

INSTANTIATE_TEST_SUITE_P(GroupSignals, ProductBuildSignals, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
