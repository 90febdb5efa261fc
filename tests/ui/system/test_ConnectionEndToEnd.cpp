// The whole program with no board: the connection page searches by itself and finds
// nothing; a board plugged in later is found and connected; unplugged, the
// disconnection page shows.
#include "support/BoardSimFixture.h"
#include "support/QmxProgram.h"

#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;
using qmxprogram::ProgramProcess;

namespace {

// Start-up under the sanitizers is slow and the machine is shared.
constexpr int kStartMs = 120000;

TEST(ConnectionEndToEnd, NoBoardThenPluggedInThenUnplugged)
{
#ifndef QMX_TEST_HOOKS
    GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
    BoardSimProcess sim;
    ProgramProcess program;
    // The board's port is listed, but its device appears only when the board is plugged in.
    ASSERT_TRUE(program.start({ProgramProcess::boardPort(sim.link())}));
    const auto output = [&] { return QString::fromUtf8(program.output()); };
    const auto waitFor = [&](const QString &text, int ms = kStartMs) {
        return waitUntil([&] { return output().contains(text); }, ms);
    };

    ASSERT_TRUE(waitFor("TEST page shown: CONNECT")) << output().toStdString();
    EXPECT_TRUE(waitFor("TEST CONNECT title: Controller Not Connected"));
    // The page's own search, started by itself, found no port.
    ASSERT_TRUE(waitFor("TEST CONNECT log: Detecting COM ports:\\nNo COM ports detected.\\n")) << output().toStdString();
    EXPECT_TRUE(waitFor("TEST CONNECT detect: Detect Controller (enabled)"));
    EXPECT_TRUE(waitUntil([&] { return program.appLogLines().join('\n').count("No controller detected: []") >= 2; },
                          kStartMs))
        << "the start-up search and the page's own";

    // Plugged in: the next search (the status bar's button) finds and connects it, and
    // the page, which heard that search, goes.
    ASSERT_TRUE(sim.start({}));
    // The search's answer windows pass only while the board is idle, so one search finds it.
    program.requestSearch();
    ASSERT_TRUE(waitFor("connected.\\nFirmware Version 1.6.3\\n")) << output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return program.appLogLines().join('\n').contains("Connected to " + sim.link()); }, kStartMs));
    EXPECT_TRUE(waitFor("TEST page dismissed"));
    ASSERT_TRUE(waitUntil([&] { return sim.loggedOfType(176).size() >= 3; }, kStartMs)) << "polling after the connection";

    // Unplugged while connected: the disconnection page.
    sim.unplug();
    ASSERT_TRUE(waitFor("TEST page shown: DISCONNECT")) << output().toStdString();
    EXPECT_TRUE(waitFor("TEST DISCONNECT title: CONTROLLER ERROR"));

    program.requestQuit();
    EXPECT_TRUE(program.waitForFinished(kStartMs));
}

} // namespace
