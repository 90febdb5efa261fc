// The version check against a local HTTPS server with the test's own CA, and the version
// badge that runs it in the background.
#include "UpdateServerRig.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "ui/kit/ClickableLabel.h"
#include "ui/system/ClickableSvgWidget.h"
#include "ui/system/SoftwareCheckWorker.h"
#include "ui/system/SoftwareUpdate.h"
#include "ui/system/VersionWidget.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace updaterig;

namespace {

// Shared setup for the version tests. Every test gets its own temporary directory, log and HTTPS
// server, and the updater is pointed at that server before any check runs. The server lives in the
// test's thread, so it can answer only while an event loop turns there.
class VersionCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef QMX_TEST_HOOKS
        // Skipping returns from this SetUp before log and server are created. A derived SetUp
        // carries on after calling it, so it must not touch either pointer.
        GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
        // A fatal failure here also stops the test body from running, so the tests may use log and
        // server without a null test.
        ASSERT_TRUE(Pki::instance().ok());
        log = std::make_unique<LogLines>(dir.filePath(QStringLiteral("app.log")));
        server = std::make_unique<HttpsServer>();
        useServer(server->url());
        // The beta test turns this flag on and doesn't restore it. Without the reset, a later test
        // would look for its version at the wrong path.
        Settings().save_beta_updates(false);
    }

    // One check in this thread (the server answers from the check's own event loop).
    bool check(SoftwareUpdate &updater, int timeout = 5) { return updater.checkSoftwareVersion(timeout); }

    // Members are destroyed in reverse order: the server goes first, then the log, and last the
    // directory that holds app.log.
    QTemporaryDir dir;
    std::unique_ptr<LogLines> log;
    std::unique_ptr<HttpsServer> server;
};

// Each case replaces the body at the same path and runs one check with a new updater, so no
// version number carries over from the case before.
TEST_F(VersionCheck, TheVersionFileIsReadAsExactlyThreeDecimalNumbers)
{
    struct Case {
        QByteArray body;
        bool ok;
        QList<int> version;
    };
    // Spaces around a number and a line end are accepted. Too few or too many parts, signs, hex,
    // exponents and an empty middle part are not. 99999999999 is all digits but exceeds a 32-bit
    // int, whose limit is 2147483647.
    const Case cases[] = {
        {"1.6.3\n", true, {1, 6, 3}},
        {" 2 . 0 . 11 \r\n", true, {2, 0, 11}},
        {"1.7.0", true, {1, 7, 0}},
        {"1.6", false, {}},
        {"1.6.3.1", false, {}},
        {"x.6.3", false, {}},
        {"1.6.-3", false, {}},
        {"1.6.+3", false, {}},
        {"1.6.0x3", false, {}},
        {"1.6.3e0", false, {}},
        {"1..3", false, {}},
        {"", false, {}},
        {"1.6.99999999999", false, {}},
        {"__import__('os').system('true').6.3", false, {}},
        {QByteArray(2000, '1') + ".6.3", false, {}},
    };
    for (const Case &c : cases) {
        // Cutting the body to 40 characters keeps the 2000-digit case from flooding a failure
        // message.
        SCOPED_TRACE(c.body.left(40).toStdString());
        server->set(QStringLiteral("/qmx1.version"), Response{200, c.body});
        SoftwareUpdate updater;
        EXPECT_EQ(check(updater), c.ok);
        // A rejected file must leave 0,0,0, with no part of it stored: "1.6" may not yield 1 and
        // 6. The parentheses around the lists are needed because the preprocessor would otherwise
        // split the macro's arguments at their commas.
        EXPECT_EQ(updater.getLatestVersion(), c.ok ? c.version : (QList<int>{0, 0, 0}));
    }
    EXPECT_TRUE(log->contains(QStringLiteral("INFO Latest version: 1.6.3")));
    EXPECT_TRUE(log->contains(QStringLiteral("INFO Current version: 1.6.3")));
    EXPECT_TRUE(log->contains(QStringLiteral("INFO Latest version: 2.0.11")));
    // Fifteen cases must give fifteen requests, so a body that fails to parse is not fetched
    // again.
    EXPECT_EQ(server->requests().count(QStringLiteral("/qmx1.version")), int(std::size(cases)));
}

TEST_F(VersionCheck, BetaUpdatesFetchTheBetaFile)
{
    Settings().save_beta_updates(true);
    server->set(QStringLiteral("/qmx1-beta.version"), Response{200, "1.8.0\n"});
    SoftwareUpdate updater;
    EXPECT_TRUE(check(updater));
    EXPECT_EQ(updater.getLatestVersion(), (QList<int>{1, 8, 0}));
    // Comparing the whole list also proves that the ordinary version file was not requested as
    // well.
    EXPECT_EQ(server->requests(), QStringList{QStringLiteral("/qmx1-beta.version")});
}

TEST_F(VersionCheck, HttpErrorsAndFailedConnectionsAreLoggedAndFail)
{
    const QString httpError = QStringLiteral("WARNING Unable to check for updates, HTTP error.");
    const QString connectionError = QStringLiteral("WARNING Unable to check for updates, connection error.");
    {
        SoftwareUpdate updater;
        EXPECT_FALSE(check(updater)); // nothing at the path: 404
        // A 404 is an answer from a reachable server, so it must produce the HTTP message and not
        // the connection one.
        EXPECT_EQ(log->lines.count(httpError), 1);
        EXPECT_EQ(log->lines.count(connectionError), 0);
    }
    // A certificate from another authority, and one of ours for another host name.
    for (const QString cert : {QStringLiteral("impostor"), QStringLiteral("elsewhere")}) {
        SCOPED_TRACE(cert.toStdString());
        HttpsServer other(cert);
        // The body is a valid version, which leaves the certificate as the only reason for the
        // check to fail.
        other.set(QStringLiteral("/qmx1.version"), Response{200, "1.6.3\n"});
        useServer(other.url());
        // The counts below expect exactly one line, so those from earlier blocks have to go first.
        log->lines.clear();
        SoftwareUpdate updater;
        EXPECT_FALSE(check(updater));
        EXPECT_EQ(log->lines.count(connectionError), 1);
        EXPECT_TRUE(other.requests().isEmpty()) << "no request goes to a server that was not verified";
    }
    {
        // Nobody listening.
        QTcpServer closed;
        // Listening without a port number lets the system pick a free one. Closing the socket
        // again then gives an address where the connection is refused.
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        useServer(QStringLiteral("https://127.0.0.1:%1").arg(port));
        log->lines.clear();
        SoftwareUpdate updater;
        EXPECT_FALSE(check(updater));
        EXPECT_EQ(log->lines.count(connectionError), 1);
    }
    {
        // A plain-HTTP address is never used.
        useServer(QStringLiteral("http://127.0.0.1:%1").arg(server->port()));
        log->lines.clear();
        SoftwareUpdate updater;
        EXPECT_FALSE(check(updater));
        EXPECT_EQ(log->lines.count(connectionError), 1);
        EXPECT_TRUE(server->requests().filter(QStringLiteral("version")).size() == 1); // the 404 above only
    }
}

TEST_F(VersionCheck, AServerThatStopsAnsweringTimesOut)
{
    server->set(QStringLiteral("/qmx1.version"), Response{200, "1.6.3\n", 0, 10, 0});
    SoftwareUpdate updater;
    // A limit of one second replaces the helper's default of five to keep the test short. Running
    // out of time is logged with the same words as a failed connection.
    EXPECT_FALSE(check(updater, 1));
    EXPECT_TRUE(log->contains(QStringLiteral("WARNING Unable to check for updates, connection error.")));
}

// Records the addresses handed to the desktop's browser.
class BrowserSpy : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name, so open has to remain a slot taking a QUrl. The
    // registration holds for the whole process, which is why the destructor removes it before this
    // object disappears.
    BrowserSpy() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~BrowserSpy() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// Adds the controller to the setup. calvera_hmi is cleared before and after each test, so that the
// value set by the browser test can't reach another one.
class VersionBadge : public VersionCheck {
protected:
    void SetUp() override
    {
        VersionCheck::SetUp();
        controller().calvera_hmi = false;
    }
    void TearDown() override { controller().calvera_hmi = false; }

    static bool waitIcon(VersionWidget &badge, const QString &icon)
    {
        // Waiting this way keeps the event loop turning, which the server in this thread needs to
        // answer the worker. It returns as soon as the icon matches; the 60 seconds are only the
        // upper limit.
        return QTest::qWaitFor([&] { return badge.shownIcon() == icon; }, 60000);
    }
};

TEST_F(VersionBadge, ShowsTheOwnVersionAndTheOutcomeOfItsBackgroundCheck)
{
    server->set(QStringLiteral("/qmx1.version"), Response{200, "1.6.3\n"});
    VersionWidget badge(nullptr, &controller());
    EXPECT_EQ(badge.version_label->text(), "Version 1.6.3");
    EXPECT_EQ(badge.version_label->objectName(), "MenuBar");
    // Checking at once; the request itself goes out a second later from the worker thread.
    EXPECT_EQ(badge.shownIcon(), "res/sync_blue.svg");
    // No tap has happened yet: constructing the badge is enough to start a check.
    EXPECT_TRUE(badge.checkRunning());
    ASSERT_TRUE(waitIcon(badge, QStringLiteral("res/green_check.svg")));
    // The served 1.6.3 equals the badge's own version, so there is nothing to offer.
    EXPECT_FALSE(badge.update_available);
    EXPECT_EQ(server->requests(), QStringList{QStringLiteral("/qmx1.version")});

    // A failed check, then a tap checks again.
    server->set(QStringLiteral("/qmx1.version"), Response{200, "1.6\n"});
    QTest::mouseClick(badge.status_icon, Qt::LeftButton);
    EXPECT_EQ(badge.shownIcon(), "res/sync_blue.svg");
    // "1.6" has only two parts, so the check fails although the server answered with 200.
    ASSERT_TRUE(waitIcon(badge, QStringLiteral("res/sync_problem.svg")));
    // A tap while a check runs starts no second one.
    server->set(QStringLiteral("/qmx1.version"), Response{200, "1.6.3.1"});
    QTest::mouseClick(badge.status_icon, Qt::LeftButton);
    QTest::mouseClick(badge.status_icon, Qt::LeftButton);
    // Waiting for the check to end, and not for an icon, means the requests are counted when no
    // more can come from it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !badge.checkRunning(); }, 60000));
    EXPECT_EQ(badge.shownIcon(), "res/sync_problem.svg");
    // One request from construction, one from the single tap and one from the double tap make
    // three. A fourth would mean that the second tap had started its own check.
    EXPECT_EQ(server->requests().size(), 3);
}

TEST_F(VersionBadge, ANewerVersionIsOfferedAndTheNextTapOnlyAsks)
{
    server->set(QStringLiteral("/qmx1.version"), Response{200, "1.7.0"});
    // The invalid top-level domain is reserved and never resolves, so this address can't lead to a
    // real site.
    Settings().set_parameter(QString::fromLatin1(UpdateServer::kDownloadPageKey), QStringLiteral("https://example.invalid/get"));
    BrowserSpy browser;
    VersionWidget badge(nullptr, &controller());
    ASSERT_TRUE(waitIcon(badge, QStringLiteral("res/update_available_icon.svg")));
    EXPECT_TRUE(badge.update_available);

    const QString question = QStringLiteral("Update Available|An update is available.  Would you like to visit the download page?");
    {
        // The answerer must exist before the click, because the question is asked and answered
        // while the click is being handled.
        BoxAnswerer no(QMessageBox::No);
        QTest::mouseClick(badge.status_icon, Qt::LeftButton);
        EXPECT_EQ(no.seen, QStringList{question});
        EXPECT_FALSE(badge.checkRunning());
        EXPECT_TRUE(browser.opened.isEmpty());
    }
    {
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::mouseClick(badge.status_icon, Qt::LeftButton);
        EXPECT_EQ(yes.seen, QStringList{question});
        EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/get"))});
    }
    {
        // The panel has no browser: Yes opens nothing there.
        controller().calvera_hmi = true;
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::mouseClick(badge.status_icon, Qt::LeftButton);
        EXPECT_EQ(yes.seen, QStringList{question});
        // The count stays at the one address opened in the block before.
        EXPECT_EQ(browser.opened.size(), 1);
    }
    EXPECT_FALSE(badge.checkRunning());
    EXPECT_EQ(badge.shownIcon(), "res/update_available_icon.svg");
    // The only request is the one from construction; none of the three taps caused another.
    EXPECT_EQ(server->requests().size(), 1);
}

TEST_F(VersionBadge, FiveTapsOnTheVersionTurnDeveloperModeOnOnce)
{
    VersionWidget badge(nullptr, &controller());
    QSignalSpy dev(controller().hwEvents, &HardwareEvents::activate_dev_mode);
    ClickableLabel *label = badge.version_label;
    for (int i = 0; i < 5; ++i)
        QTest::mousePress(label, Qt::LeftButton);
    // The fifth press fires the signal and also starts the count afresh, as the next four presses
    // don't fire it again.
    EXPECT_EQ(dev.count(), 1);
    for (int i = 0; i < 4; ++i)
        QTest::mousePress(label, Qt::LeftButton);
    // Let the label's 5 s pause run out now.
    ASSERT_TRUE(label->timer().isActive());
    EXPECT_EQ(label->timer().interval(), ClickableLabel::kTimeoutMs);
    // Restarting the running timer with 1 ms triggers the real timeout path without the long wait.
    // The interval is checked first because this call overwrites it.
    label->timer().start(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->numClicks == 0; }, 60000));
    // Four presses were pending before the pause. Had they been kept, the first press here would
    // have made five and fired the signal.
    for (int i = 0; i < 4; ++i)
        QTest::mousePress(label, Qt::LeftButton);
    EXPECT_EQ(dev.count(), 1) << "the count started again after the pause";
    QTest::mousePress(label, Qt::LeftButton);
    EXPECT_EQ(dev.count(), 2);
}

TEST_F(VersionBadge, ABadgeGoneDuringItsCheckLeavesNothingRunning)
{
    // The server holds the answer back; the badge goes while its worker waits.
    server->set(QStringLiteral("/qmx1.version"), Response{200, "1.6.3\n", 0, 10, 0});
    auto badge = std::make_unique<VersionWidget>(nullptr, &controller());
    // Only once the request has arrived is the worker known to be waiting for an answer, and not
    // still in the delay before it sends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server->requests().isEmpty(); }, 60000));
    QElapsedTimer timer;
    timer.start();
    // The time measured is that of the badge's destructor, which must end the worker early.
    badge.reset();
    // Waited out, the worker would have run into its own limit.
    EXPECT_LT(timer.elapsed(), SoftwareCheckWorker::kTimeoutSeconds * 1000) << "the worker is stopped, not waited out";
}

} // namespace

#include "test_SoftwareVersionCheck.moc"
