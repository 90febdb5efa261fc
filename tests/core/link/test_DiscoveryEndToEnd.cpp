// The board search end to end: the program's serial child talks over ptys to
// qmx-board-sim playing boards, bootloaders and look-alikes, listed through
// QMX_TEST_PORTS as the program itself would see them.
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/BootloaderProtocol.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/Firmware.h"
#include "support/BoardSimFixture.h"
#include "support/FirmwareImage.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

namespace {
// Collects what the search reports, in the test's thread (the search runs there).
struct Reports {
    explicit Reports(CommPort &comm)
    {
        QObject::connect(&comm, &CommPort::connect_state, &ctx, [this](CommResult r) { results << r; });
        QObject::connect(&comm, &CommPort::comm_open_result, &ctx, [this](const QString &t) { texts << t; });
        QObject::connect(&comm, &CommPort::hardware_type, &ctx, [this](int t) { hardwareTypes << t; });
        QObject::connect(&comm, &CommPort::bootloader_detected, &ctx, [this] { ++bootloaders; });
        QObject::connect(comm.cp, &CommProcess::data_received, &ctx, [this](const QByteArray &d) { rx += d; });
    }
    QObject ctx;
    QList<CommResult> results;
    QStringList texts;
    QList<int> hardwareTypes;
    int bootloaders = 0;
    QByteArray rx;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef QMX_TEST_HOOKS
        GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
        CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
        ASSERT_TRUE(AppLog::instance()->setup_logging(m_logDir.filePath(QStringLiteral("app.log"))));
        // A board is sent to its bootloader only when there is an image to flash.
        ASSERT_TRUE(firmwareimage::write(m_logDir.filePath(QStringLiteral("QMX-1.bin"))));
        firmwareimage::use(m_logDir.filePath(QStringLiteral("QMX-1.bin")));
        QObject::connect(AppLog::instance(), &AppLog::record, &m_logCtx,
                         [this](const QString &, const QString &level, const QString &message) {
                             logLines << level + QLatin1Char(' ') + message;
                         });
    }
    void TearDown() override
    {
        qunsetenv("QMX_TEST_PORTS");
        firmwareimage::forget();
    }

    // Lists the simulators' links as ports with the board's USB ids, in this order.
    static void listPorts(std::initializer_list<const BoardSimProcess *> sims)
    {
        QStringList entries;
        for (const BoardSimProcess *sim : sims)
            entries << sim->link() + QStringLiteral(":0483:5740");
        qputenv("QMX_TEST_PORTS", entries.join(QLatin1Char(',')).toLocal8Bit());
    }

    // One search, its one result.
    static CommResult search(CommPort &comm, Reports &reports)
    {
        const qsizetype before = reports.results.size();
        comm.detectController();
        EXPECT_EQ(reports.results.size(), before + 1);
        return reports.results.value(before, CommResult::ERROR);
    }

    // Frames of the jump the simulator received: the line and the command word.
    static int jumpsLogged(const BoardSimProcess &sim)
    {
        int n = 0;
        for (const QJsonObject &f : sim.loggedOfType(bootproto::kJumpType))
            if (QByteArray::fromHex(f.value("payload").toString().toLatin1()) == QByteArray(bootproto::kJumpWord.data(), 11))
                ++n;
        return n;
    }

    static bool restartedInto(const BoardSimProcess &sim, const QString &mode, int times = 1)
    {
        int n = 0;
        for (const QJsonObject &f : sim.loggedFrames())
            if (f.value("restarted").toString() == mode)
                ++n;
        return n >= times;
    }

    QTemporaryDir m_logDir;
    QObject m_logCtx;
    QStringList logLines;
};

struct ModelCase {
    int model;
};

class BoardModels : public EndToEnd, public ::testing::WithParamInterface<ModelCase> {};
} // namespace

TEST_P(BoardModels, CurrentBoardConnects)
{
    const int model = GetParam().model;
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({"--model", QString::number(model)}));
    listPorts({&sim});
    CommPort comm;
    Reports reports(comm);
    EXPECT_EQ(search(comm, reports), CommResult::SUCCESS);
    EXPECT_EQ(reports.hardwareTypes, QList<int>{model});
    EXPECT_EQ(reports.texts, (QStringList{sim.link() + " opened, query...", "connected.\n"}));
    EXPECT_TRUE(logLines.contains("INFO Connected to " + sim.link()));
    EXPECT_TRUE(logLines.contains(QStringLiteral("INFO Hardware: QMX-%1 Version: 1.6.3").arg(model)));
    EXPECT_TRUE(comm.serialConnectState);
    // The board heard: reports off, the text request (ignored), the framed request.
    EXPECT_EQ(sim.loggedOfType(9).size(), 1);
    EXPECT_EQ(sim.loggedRaw(), "$I\n");
    EXPECT_EQ(sim.loggedOfType(1).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Both, BoardModels, ::testing::Values(ModelCase{1}, ModelCase{2}),
                         [](const auto &info) { return "QMX" + std::to_string(info.param.model); });

namespace {
struct SimCase {
    const char *name;
    QStringList args;
    CommResult result;
    QString lastText;
};

void PrintTo(const SimCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimDevices : public EndToEnd, public ::testing::WithParamInterface<SimCase> {};
} // namespace

TEST_P(SimDevices, OnePort)
{
    const SimCase &c = GetParam();
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start(c.args));
    listPorts({&sim});
    CommPort comm;
    Reports reports(comm);
    EXPECT_EQ(search(comm, reports), c.result);
    ASSERT_FALSE(reports.texts.isEmpty());
    EXPECT_EQ(reports.texts.first(), sim.link() + " opened, query...");
    EXPECT_EQ(reports.texts.size() > 1 ? reports.texts.last() : QString(), c.lastText);
    EXPECT_EQ(reports.bootloaders, c.result == CommResult::BOOTLOADER ? 1 : 0);
    if (c.result == CommResult::FAIL) {
        EXPECT_TRUE(logLines.contains("INFO No controller detected: ['" + sim.link() + "']"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SimDevices,
    ::testing::Values(SimCase{"bootloader", {"--mode", "bootloader"}, CommResult::BOOTLOADER, "Update firmware."},
                      SimCase{"silent", {"--mode", "silent"}, CommResult::FAIL, "no response.\n"},
                      SimCase{"short", {"--mode", "short"}, CommResult::FAIL, "response too short.\n"},
                      SimCase{"fixture", {"--mode", "fixture"}, CommResult::FAIL, QString()},
                      SimCase{"text_firmware", {"--mode", "text-firmware"}, CommResult::BOOTLOADER_STARTED,
                              "Firmware update required."},
                      SimCase{"split_answer", {"--ident-split-ms", "120"}, CommResult::SUCCESS, "connected.\n"},
                      // Its end comes long after the answer window (a loaded machine).
                      SimCase{"answer_outlasts_the_window", {"--ident-split-ms", "3000"}, CommResult::SUCCESS,
                              "connected.\n"},
                      SimCase{"reports_left_on", {"--async-ms", "5"}, CommResult::SUCCESS, "connected.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EndToEnd, WrongFirmwareGoesThroughTheBootloaderBackToTheBoard)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({"--version", "1.6.4", "--restart", "--restart-ms", "200"}));
    listPorts({&sim});
    CommPort comm;
    Reports reports(comm);

    EXPECT_EQ(search(comm, reports), CommResult::BOOTLOADER_STARTED);
    EXPECT_EQ(reports.texts.last(), "Firmware update required.");
    EXPECT_EQ(reports.hardwareTypes, QList<int>{1});
    // Both jump items reached the board: the line, then the framed word.
    ASSERT_TRUE(waitUntil([&] { return jumpsLogged(sim) == 1; }));
    EXPECT_TRUE(sim.loggedRaw().contains(QByteArray(bootproto::kJumpLine.data(), 13)));
    ASSERT_TRUE(waitUntil([&] { return restartedInto(sim, "bootloader"); }));

    // As the connection service does: release the port, search again.
    comm.closeSerialPort();
    EXPECT_EQ(search(comm, reports), CommResult::BOOTLOADER);
    EXPECT_EQ(reports.bootloaders, 1);
    EXPECT_EQ(reports.hardwareTypes, QList<int>{1});

    // A minimal flash: erase, one block, start the application.
    reports.rx.clear();
    comm.cp->transmit("*e");
    ASSERT_TRUE(waitUntil([&] { return reports.rx == "*E"; }));
    comm.cp->transmit("*A");
    comm.cp->transmit(QByteArray::fromHex("0800c000"));
    ASSERT_TRUE(waitUntil([&] { return reports.rx == "*E*A"; }));
    comm.cp->transmit("*P");
    comm.cp->transmit(QByteArray(16384, '\x5a'));
    ASSERT_TRUE(waitUntil([&] { return reports.rx == "*E*A*P"; }));
    // As the firmware page does: start the application and release the port.
    comm.cp->transmit("*J");
    comm.closeSerialPort();
    ASSERT_TRUE(waitUntil([&] { return restartedInto(sim, "app"); }));

    EXPECT_EQ(search(comm, reports), CommResult::SUCCESS);
    EXPECT_EQ(Firmware::getFirmwareVersion(), Firmware::kRequiredVersion);
    EXPECT_FALSE(reports.results.contains(CommResult::ERROR));
}

TEST_F(EndToEnd, JumpTheBoardIgnoresIsSentOnce)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({"--version", "1.5.0"}));
    listPorts({&sim});
    CommPort comm;
    Reports reports(comm);
    EXPECT_EQ(search(comm, reports), CommResult::BOOTLOADER_STARTED);
    ASSERT_TRUE(waitUntil([&] { return jumpsLogged(sim) == 1; }));
    comm.closeSerialPort();

    EXPECT_EQ(search(comm, reports), CommResult::FAIL);
    EXPECT_EQ(reports.texts.last(), "bootloader did not start: firmware 1.5.0 found, 1.6.3 required.\n");
    EXPECT_TRUE(logLines.contains("ERROR " + sim.link()
                                  + ": bootloader did not start: firmware 1.5.0 found, 1.6.3 required."));
    // Whatever the search sent before it released the port has arrived (or was dropped
    // with the port) once a marker sent over the port opened again has.
    ASSERT_TRUE(comm.cp->openSerialPort(sim.link()));
    comm.cp->transmit(boardsim::markerFrame(1));
    ASSERT_TRUE(sim.waitForMarker(1));
    EXPECT_EQ(jumpsLogged(sim), 1);
}

TEST_F(EndToEnd, AdapterListedFirstIsPassedForTheBoard)
{
    BoardSimProcess adapter;
    BoardSimProcess board;
    ASSERT_TRUE(adapter.start({"--mode", "adapter"}));
    ASSERT_TRUE(board.start({"--model", "2"}));
    listPorts({&adapter, &board});
    CommPort comm;
    Reports reports(comm);
    QStringList listed;
    QObject::connect(&comm, &CommPort::new_comm_list, &reports.ctx, [&](const QStringList &l) { listed = l; });
    EXPECT_EQ(search(comm, reports), CommResult::SUCCESS);
    EXPECT_EQ(listed, (QStringList{adapter.link(), board.link()}));
    EXPECT_EQ(reports.texts, (QStringList{adapter.link() + " opened, query...", board.link() + " opened, query...",
                                          "connected.\n"}));
    EXPECT_EQ(reports.hardwareTypes, QList<int>{2});
    EXPECT_EQ(adapter.loggedOfType(1).size(), 1);
}

// A board left with its spindle turning (a program that crashed mid-job) reports the speed
// every 100 ms, also while it is searched: those reports are no answer, and it is found.
TEST_F(EndToEnd, BoardWithATurningSpindleIsFound)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.control("spindle 18000"));
    listPorts({&sim});
    CommPort comm;
    Reports reports(comm);
    EXPECT_EQ(search(comm, reports), CommResult::SUCCESS);
    EXPECT_EQ(reports.texts, (QStringList{sim.link() + " opened, query...", "connected.\n"}));
    // The speed reports come on the link (during the search, unless a loaded machine's search
    // ended before the board's first one).
    EXPECT_TRUE(waitUntil([&] { return reports.rx.contains(QByteArray::fromHex("0108d3")); }));
}

TEST_F(EndToEnd, NestedSearchLeavesTheRunningOneIntact)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start());
    listPorts({&sim});
    CommPort comm;
    Reports reports(comm);
    // Fires at the first round of events inside the running search.
    bool nestedRan = false;
    QTimer::singleShot(0, &reports.ctx, [&] {
        nestedRan = comm.searching();
        comm.detectController();
    });
    EXPECT_EQ(search(comm, reports), CommResult::SUCCESS);
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(reports.results, QList<CommResult>{CommResult::SUCCESS});
    EXPECT_EQ(reports.texts, (QStringList{sim.link() + " opened, query...", "connected.\n"}));
}

TEST_F(EndToEnd, CandidateUnpluggedWhileTriedRaisesNoError)
{
    BoardSimProcess flaky;
    BoardSimProcess board;
    ASSERT_TRUE(flaky.start({"--mode", "silent"}));
    ASSERT_TRUE(board.start());
    listPorts({&flaky, &board});
    CommPort comm;
    Reports reports(comm);
    int lost = 0;
    QObject::connect(comm.cp, &CommProcess::comm_error, &reports.ctx, [&] { ++lost; });
    QObject::connect(&comm, &CommPort::comm_open_result, &reports.ctx, [&](const QString &t) {
        if (t == flaky.link() + " opened, query...")
            flaky.unplug();
    });
    EXPECT_EQ(search(comm, reports), CommResult::SUCCESS);
    EXPECT_EQ(lost, 1); // the loss reached the search while it tried that port
    EXPECT_EQ(reports.results, QList<CommResult>{CommResult::SUCCESS});
    EXPECT_TRUE(comm.serialConnectState);
}

TEST_F(EndToEnd, ModelTakesTheBoardTypeFromTheSearch)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({"--model", "2"}));
    listPorts({&sim});
    ControllerModel model;
    Reports reports(*model.comm);
    EXPECT_EQ(search(*model.comm, reports), CommResult::SUCCESS);
    EXPECT_EQ(model.hwEvents->hardwareMode.load(), 2);
    EXPECT_FALSE(model.hwEvents->bootloader_mode.load());
    model.shutdown();
}
