// The real program's version badge (the landscape status bar on the offscreen screen)
// checks the update server it is configured for, trusting the test CA only.
#include "UpdateServerRig.h"

#include "support/QmxProgram.h"

#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace updaterig;
using qmxprogram::ProgramProcess;

namespace {

bool waitOutput(ProgramProcess &program, const QString &line, int ms)
{
    return QTest::qWaitFor([&] { return program.outputLines().contains(line) || !program.running(); }, ms) &&
           program.outputLines().contains(line);
}

TEST(SoftwareUpdateEndToEnd, TheProgramsBadgeShowsANewerVersionFromItsServer)
{
#ifndef QMX_TEST_HOOKS
    GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
    ASSERT_TRUE(Pki::instance().ok());
    HttpsServer server;
    server.set(QStringLiteral("/qmx1.version"), Response{200, "1.7.0\n"});
    ProgramProcess program;
    {
        QSettings store(program.home() + QStringLiteral("/XDG_CONFIG_HOME/Korvel/QMX-X.conf"), QSettings::IniFormat);
        store.setValue(QStringLiteral("update_server_url"), server.url());
    }
    ASSERT_TRUE(program.start({}, {QStringLiteral("QMX_TEST_UPDATE_CA=") + Pki::instance().caFile()}));
    EXPECT_TRUE(waitOutput(program, QStringLiteral("TEST VERSION icon: res/update_available_icon.svg"), 120000))
        << program.output().toStdString();
    EXPECT_EQ(server.requests(), QStringList{QStringLiteral("/qmx1.version")});
    EXPECT_TRUE(program.appLogLines().filter(QStringLiteral("Latest version: 1.7.0")).size() == 1);
    // No board: the search ends on the connection page, from where the program quits.
    ASSERT_TRUE(waitOutput(program, QStringLiteral("TEST CONNECT detect: Detect Controller (enabled)"), 120000));
    program.requestQuit();
    EXPECT_TRUE(program.waitForFinished(60000)) << program.output().right(3000).toStdString()
                                                << program.appLogLines().mid(program.appLogLines().size() - 15).join('\n').toStdString();
}

} // namespace
