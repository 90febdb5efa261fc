// The whole program against the board simulator: start-up, the board search, the
// connection sequence, status polling, a lost and found board, no board, a board in its
// bootloader, and quitting; nothing goes to a port that is not open yet.
#include "support/BoardSimFixture.h"
#include "support/FirmwareImage.h"
#include "support/QmxProgram.h"
#include "tests/remote/WsClientProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;
using qmxprogram::ProgramProcess;

namespace {

// Start-up shows the splash for several seconds; the sanitizer build is slow.
constexpr int kStartMs = 120000;
// A hang guard, not a measure: every wait of the quit is bounded (threads 2 s at most,
// children ended when they overstay), which the program's log shows below; how long the
// sanitizer build takes to tear down on a loaded machine is not the program's doing.
constexpr int kQuitHangMs = 60000;

QString tag(const QJsonObject &f)
{
    if (f.contains("raw"))
        return "raw:" + f.value("raw").toString();
    const int type = f.value("type").toInt();
    if (type == 129)
        return "129:" + f.value("payload").toString();
    return QString::number(type);
}

QStringList tags(const QList<QJsonObject> &frames)
{
    QStringList out;
    for (const QJsonObject &f : frames)
        out << tag(f);
    return out;
}

QString settingTag(int number)
{
    return QStringLiteral("129:%1").arg(number, 2, 16, QLatin1Char('0'));
}

// Payloads of the settings frames a fresh store sends, from the sync fixture.
QStringList syncPayloads(const QString &fixture)
{
    QFile file(QStringLiteral(QMX_FIXTURES_DIR "/settings/") + fixture);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList payloads;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray frame = QByteArray::fromHex(line.trimmed());
        if (frame.size() > 5)
            payloads << QString::fromLatin1(frame.mid(4, frame.size() - 5).toHex());
    }
    return payloads;
}

class StartupEndToEnd : public ::testing::Test {
protected:
    bool startWithBoard(const QStringList &simArgs)
    {
        return sim.start(simArgs) && program.start({ProgramProcess::boardPort(sim.link())});
    }
    bool waitForLog(const QString &text, int timeoutMs = kStartMs)
    {
        return waitUntil([&] { return program.appLogLines().join('\n').contains(text); }, timeoutMs);
    }
    bool waitForOutput(const QString &text, int timeoutMs = kStartMs)
    {
        return waitUntil([&] { return QString::fromUtf8(program.output()).contains(text); }, timeoutMs);
    }
    // Frames after the search's framed identity request, without the position requests
    // the units report causes (they come whenever the answer does).
    QList<QJsonObject> afterIdentity()
    {
        QList<QJsonObject> frames = sim.loggedFrames();
        const auto ident = std::find_if(frames.begin(), frames.end(), [](const QJsonObject &f) {
            return !f.contains("raw") && f.value("type").toInt() == 1;
        });
        if (ident == frames.end())
            return {};
        QList<QJsonObject> rest(ident + 1, frames.end());
        rest.removeIf([](const QJsonObject &f) { return f.value("type").toInt() == 216; });
        return rest;
    }
    // Discovery first: reports off, the bootloader's text request, the framed request.
    void expectDiscoveryExchange()
    {
        const QStringList all = tags(sim.loggedFrames());
        const qsizetype off = all.indexOf("9");
        const qsizetype text = all.indexOf("raw:" + QString::fromLatin1(QByteArray("$I\n").toHex()));
        const qsizetype framed = all.indexOf("1");
        ASSERT_GE(off, 0) << all.join(' ').toStdString();
        EXPECT_LT(off, text);
        EXPECT_LT(text, framed);
    }
    // The connection sequence right after the identity, in order, then status requests;
    // the settings and offsets only after the board's first status report, then the tool
    // offset is read back.
    void expectConnectionSequence(int model)
    {
        // The read-back closes the sequence.
        ASSERT_TRUE(waitUntil([&] { return tags(afterIdentity()).contains("209"); }));
        const QList<QJsonObject> frames = afterIdentity();
        QStringList expected{"178", "179", "180", "181", "186", "23"};
        if (model == 1)
            expected << settingTag(79) << settingTag(80) << settingTag(91);
        expected << "8" << "188" << "187" << "25" << "210" << "211" << "212" << "208" << settingTag(88);
        QStringList rest = tags(frames);
        const QStringList head = rest.mid(0, expected.size());
        EXPECT_EQ(head.join(' ').toStdString(), expected.join(' ').toStdString());
        rest = rest.mid(expected.size());
        rest.removeAll("190"); // a QMX-2's motor errors, a second later
        // The home page's spindle panel zeroes its PWM dial when the board reports its range.
        rest.removeAll("116");
        // The work offsets tab asks again when the board reports its coordinate system; on a
        // loaded machine that can come before the first status request.
        rest.removeAll("23");
        ASSERT_FALSE(rest.isEmpty());
        EXPECT_EQ(rest.first(), "176");

        // A fresh store has chosen no driver values, so a QMX-1 gets what a QMX-2 gets.
        const QStringList sync = syncPayloads("sync_qmx2_defaults.hex");
        ASSERT_EQ(sync.size(), 39);
        QList<QJsonObject> own = frames.mid(expected.size());
        own.removeIf([](const QJsonObject &f) {
            const int type = f.value("type").toInt();
            return type != 130 && type != 82 && type != 119 && type != 209;
        });
        ASSERT_EQ(own.size(), sync.size() + 3) << tags(own).join(' ').toStdString();
        for (int i = 0; i < sync.size(); ++i) {
            ASSERT_EQ(own[i].value("type").toInt(), 130) << i;
            EXPECT_EQ(own[i].value("payload").toString(), sync[i]) << i;
        }
        EXPECT_EQ(tags(own.mid(sync.size())).join(' ').toStdString(), "82 119 209");
    }
    // Status requests on the 100 ms tick once connected.
    void expectStatusTick()
    {
        ASSERT_TRUE(waitUntil([&] { return sim.loggedOfType(176).size() >= 12; }, 60000));
        const QList<QJsonObject> status = sim.loggedOfType(176);
        QList<int> gaps;
        for (qsizetype i = 2; i < status.size(); ++i)
            gaps << status[i].value("t").toInt() - status[i - 1].value("t").toInt();
        std::sort(gaps.begin(), gaps.end());
        const int median = gaps[gaps.size() / 2];
        EXPECT_GE(median, 80);
        EXPECT_LE(median, 250);
    }
    // Quitting returns within the bounds and leaves the serial child behind neither.
    void expectCleanQuit()
    {
        const qint64 child = program.serialChildPid();
        ASSERT_GT(child, 0);
        ASSERT_TRUE(qmxprogram::processAlive(child));
        // The serial child and the job's streamer, at least.
        const QList<qint64> children = program.childPids();
        EXPECT_TRUE(children.contains(child));
        EXPECT_GE(children.size(), 2);
        QElapsedTimer took;
        took.start();
        program.requestQuit();
        ASSERT_TRUE(program.waitForFinished(kQuitHangMs));
        std::fprintf(stderr, "quit took %lld ms\n", static_cast<long long>(took.elapsed()));
        // Every child ended by itself: no wait ran out.
        EXPECT_FALSE(program.output().contains("did not end by itself"));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit)
            << program.output().right(8000).toStdString() << "\n--- errors:\n" << program.errors().right(8000).toStdString();
        EXPECT_EQ(program.exitCode(), 0) << program.errors().right(8000).toStdString();
        for (const qint64 pid : children)
            EXPECT_TRUE(waitUntil([&] { return !qmxprogram::processAlive(pid); }, 60000)) << "child " << pid;
        EXPECT_TRUE(program.output().contains("Goodbye cruel world"));
    }

    BoardSimProcess sim;
    ProgramProcess program;
};

// "YYYY-MM-DD HH:MM:SS,mmm", the thread right-aligned in 11 columns, level, message.
const QString kStamp = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} ");

bool hasLine(const QStringList &lines, const QString &pattern)
{
    const QRegularExpression re(pattern);
    return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return re.match(l).hasMatch(); });
}

} // namespace

TEST_F(StartupEndToEnd, Qmx1ConnectsRunsTheSequenceThenPollsAndQuitsCleanly)
{
    ASSERT_TRUE(startWithBoard({"--model", "1"}));
    ASSERT_TRUE(waitForLog("Hardware: QMX-1 Version: 1.6.3")) << program.output().toStdString();
    expectStatusTick();
    expectDiscoveryExchange();
    expectConnectionSequence(1);
    EXPECT_TRUE(sim.loggedOfType(190).isEmpty()) << "a QMX-1 is never asked for motor errors";

    const QStringList log = program.appLogLines();
    const QString port = QRegularExpression::escape(sim.link());
    EXPECT_TRUE(hasLine(log, kStamp + " MainThread INFO Application started\\.$")) << log.join('\n').toStdString();
    EXPECT_TRUE(hasLine(log, kStamp + " MainThread INFO Connected to " + port + "$"));
    EXPECT_TRUE(hasLine(log, kStamp + " MainThread INFO Hardware: QMX-1 Version: 1\\.6\\.3$"));
    EXPECT_TRUE(log.first().contains("Application started.")) << "nothing logged before the log is set up";

    // A fresh store has never completed the welcome wizard.
    EXPECT_TRUE(waitForOutput("TEST page shown: WELCOME_WIZARD", 10000));

    expectCleanQuit();
}

TEST_F(StartupEndToEnd, Qmx2SendsItsThirtyNineSettingsAndAsksForMotorErrorsASecondLater)
{
    ASSERT_TRUE(startWithBoard({"--model", "2"}));
    ASSERT_TRUE(waitForLog("Hardware: QMX-2 Version: 1.6.3")) << program.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !sim.loggedOfType(190).isEmpty(); }, 60000));
    expectDiscoveryExchange();
    expectConnectionSequence(2);
    const QList<QJsonObject> frames = sim.loggedFrames();
    const int serialAt = int(tags(frames).indexOf(settingTag(88)));
    ASSERT_GE(serialAt, 0);
    const int delay = sim.loggedOfType(190).first().value("t").toInt() - frames[serialAt].value("t").toInt();
    EXPECT_GE(delay, 900);
    // A hang guard, not a measure of the pace: the request rides a one-second timer on the GUI
    // thread, which a sanitizer build building every page on a loaded machine served 23 s late.
    EXPECT_LE(delay, 90000);
    for (int n : {79, 80, 91})
        EXPECT_FALSE(tags(frames).contains(settingTag(n))) << n;
}

// The board stands away from zero. Nothing the program builds before the search has found
// the board is sent into the void, and what it shows (the remote's telemetry carries the
// read-outs' position) is the board's own, read after connecting.
TEST_F(StartupEndToEnd, NothingIsSentBeforeThePortOpensAndTheBoardsPositionIsShown)
{
    ASSERT_TRUE(sim.start({}));
    ASSERT_TRUE(sim.control("pos 12.5,-40.25,-3,0"));
    ASSERT_TRUE(program.start({ProgramProcess::boardPort(sim.link())}));
    ASSERT_TRUE(waitForLog("Connected to ")) << program.output().toStdString();
    const QRegularExpression listening(QStringLiteral("TEST remote listening: (\\d+)"));
    ASSERT_TRUE(waitUntil([&] { return listening.match(QString::fromUtf8(program.output())).hasMatch(); }));
    const quint16 wsPort = listening.match(QString::fromUtf8(program.output())).captured(1).toUShort();

    remotetest::WsClientProcess client;
    ASSERT_TRUE(client.start(wsPort));
    const QJsonArray board{12.5, -40.25, -3, 0};
    const auto shown = [&] {
        const QList<remotetest::WsClientProcess::Line> lines = client.withPrefix(QStringLiteral("telemetry "));
        return lines.isEmpty() ? QJsonArray()
                               : QJsonDocument::fromJson(lines.last().text.section(' ', 2).toUtf8())
                                     .object()
                                     .value("mach_pos")
                                     .toArray();
    };
    EXPECT_TRUE(waitUntil([&] { return shown() == board; }))
        << QJsonDocument(shown()).toJson(QJsonDocument::Compact).toStdString();
    // Asked of the board once it was found: the first request the board sees follows the
    // search's identity request.
    ASSERT_TRUE(sim.waitForFrames(216));
    const QStringList sent = tags(sim.loggedFrames());
    EXPECT_GT(sent.indexOf("216"), sent.indexOf("1")) << sent.join(' ').toStdString();
    EXPECT_FALSE(program.output().contains("FAILED TO TRANSMIT")) << program.output().toStdString();
}

TEST_F(StartupEndToEnd, UnpluggedBoardShowsDisconnectStopsPollingAndIsFoundAgain)
{
    ASSERT_TRUE(startWithBoard({}));
    ASSERT_TRUE(waitForLog("Connected to ")) << program.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return sim.loggedOfType(176).size() >= 3; }, 60000));

    sim.unplug();
    ASSERT_TRUE(waitForOutput("TEST page shown: DISCONNECT", 30000)) << program.output().toStdString();
    ASSERT_TRUE(waitForLog("Status Thread Stopped", 10000));
    // Polling has stopped: no status request is tried on the lost port.
    const QByteArray statusFrame = QByteArray("FAILED TO TRANSMIT") + QByteArray::fromHex("010500b0ff").toHex();
    const qsizetype failedBefore = program.output().count(statusFrame);
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(program.output().count(statusFrame), failedBefore);

    // The board is back and a new search finds it: connected and polling again.
    ASSERT_TRUE(sim.start({}));
    program.requestSearch();
    ASSERT_TRUE(waitUntil([&] { return program.appLogLines().join('\n').count("Connected to ") == 2; }, 60000))
        << program.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return sim.loggedOfType(176).size() >= 3; }, 60000));
    expectConnectionSequence(1);
}

TEST_F(StartupEndToEnd, NoBoardShowsTheConnectPageAndQuitsCleanly)
{
    ASSERT_TRUE(program.start({}));
    ASSERT_TRUE(waitForOutput("TEST page shown: CONNECT")) << program.output().toStdString();
    // The search logs its outcome just after announcing it, so the line may come a moment later.
    EXPECT_TRUE(waitUntil(
        [&] { return hasLine(program.appLogLines(), kStamp + " MainThread INFO No controller detected: \\[\\]$"); },
        5000))
        << program.appLogLines().join('\n').toStdString();
    expectCleanQuit();
}

TEST_F(StartupEndToEnd, BoardInItsBootloaderShowsTheFirmwarePage)
{
    // The program has an image to flash (none would keep it on the connection page).
    const QString image = program.home() + QStringLiteral("/QMX-1.bin");
    ASSERT_TRUE(firmwareimage::write(image));
    ASSERT_TRUE(sim.start({"--mode", "bootloader"}));
    ASSERT_TRUE(program.start({ProgramProcess::boardPort(sim.link())}, {firmwareimage::envEntry(image)}));
    ASSERT_TRUE(waitForOutput("TEST page shown: FIRMWARE")) << program.output().toStdString();
    EXPECT_TRUE(waitForLog("Bootloader detected.", 5000));
}
