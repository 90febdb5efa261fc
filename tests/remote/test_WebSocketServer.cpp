// The remote server's connections, telemetry, dispatcher, keep-alive and the checks on
// who may connect, with in-process clients over loopback.
#include "remote/RemoteConsole.h"
#include "tests/remote/RemoteServerBench.h"

#include <QJsonArray>

using namespace remotetest;

namespace {

// The pattern takes lowercase letters and underscores in quotes only when a colon comes right
// after the closing quote. In `"units":"metric"` it therefore yields `units` and passes over
// `metric`, which no colon follows. A key with a capital or a digit would be missed.
QStringList keysInOrder(const QString &text)
{
    // The keys as they stand in the text (QJsonObject would sort them).
    QStringList keys;
    static const QRegularExpression re(QStringLiteral("\"([a-z_]+)\":"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        keys << it.next().captured(1);
    return keys;
}

// `messages` and `texts` run in parallel, so the parsed message picks the index and the raw text
// is returned, with its key order and number format intact. With no telemetry yet the result is
// empty, so callers wait for `telemetries() >= 1` first.
QString firstTelemetry(const TestClient &c)
{
    for (qsizetype i = 0; i < c.messages.size(); ++i)
        if (c.messages[i].contains("file_name"))
            return c.texts[i];
    return {};
}

} // namespace

class WebSocketServerTest : public RemoteServerBench {};

TEST_F(WebSocketServerTest, TelemetryStartsWithInitialValuesInTheClientsKeyOrder)
{
    TestClient *c = client();
    ASSERT_TRUE(c->waitFor([&] { return c->telemetries() >= 1; }));
    const QString text = firstTelemetry(*c);
    EXPECT_EQ(keysInOrder(text), (QStringList{"file_name", "file_info", "progress", "current_line", "elapsed_eta",
                                              "mach_state", "mach_pos", "wcs_offset", "units"}));
    // Comparing the whole text also pins what parsing would hide: zeros without decimals, four
    // entries per axis array and no spaces between the members.
    EXPECT_EQ(text, QStringLiteral(R"({"file_name":"","file_info":"","progress":0,"current_line":"0 / 0",)"
                                   R"("elapsed_eta":"00:00:00","mach_state":"-","mach_pos":[0,0,0,0],)"
                                   R"("wcs_offset":[0,0,0,0],"units":"metric"})"));
}

TEST_F(WebSocketServerTest, TelemetryCarriesTheBusValuesRoundedAsTheClientExpects)
{
    TestClient *c = client();
    emit bus.file_name(QStringLiteral("part \"A\".nc"));
    emit bus.file_info(QStringLiteral("120 lines, 4 KB"));
    emit bus.file_progress(0.4567);
    emit bus.file_total_lines(120);
    emit bus.current_line(37);
    emit bus.mach_state(MachState::CYCLE);
    emit bus.mach_pos(AxisVector{12.34567, -3.0004, -0.0004, 90});
    emit bus.wcs_offset(AxisVector{1.23449, 0, -50.5, 0});
    emit bus.current_units(QStringLiteral("imperial"));
    // The count is taken before the ask, so the wait ends on a telemetry that arrives afterwards,
    // not on one already received.
    const int seen = c->telemetries();
    c->send({{"command", "refreshStatus"}});
    ASSERT_TRUE(c->waitFor([&] { return c->telemetries() > seen; }));
    const QJsonObject t = QJsonDocument::fromJson(c->lastText(TestClient::isTelemetry).toUtf8()).object();
    EXPECT_EQ(t.value("file_name").toString(), "part \"A\".nc");
    EXPECT_EQ(t.value("file_info").toString(), "120 lines, 4 KB");
    // Progress is rounded to two decimals: 0.4567 becomes 0.46.
    EXPECT_DOUBLE_EQ(t.value("progress").toDouble(), 0.46);
    EXPECT_EQ(t.value("current_line").toString(), "37 / 120");
    EXPECT_EQ(t.value("mach_state").toString(), GetMachStateDescription(MachState::CYCLE));
    EXPECT_EQ(t.value("mach_pos").toArray(), (QJsonArray{12.346, -3.0, 0, 90}));
    // Axis values are rounded to three decimals in a single step: 1.23449 gives 1.234, while going
    // through 1.2345 first would end at 1.235.
    EXPECT_EQ(t.value("wcs_offset").toArray(), (QJsonArray{1.234, 0, -50.5, 0}));
    EXPECT_EQ(t.value("units").toString(), "imperial");
    // As numbers -0.0 and 0 are equal, so only the raw text shows that -0.0004 goes out as `0` and
    // not as `-0`.
    EXPECT_TRUE(c->lastText(TestClient::isTelemetry).contains(QLatin1String("\"mach_pos\":[12.346,-3,0,90]")));
}

// A refresh is answered to the asker alone: a client asking at its budget never floods
// the others with telemetry.
TEST_F(WebSocketServerTest, RefreshStatusAnswersTheAskerOnly)
{
    TestClient *a = client();
    TestClient *b = client();
    ASSERT_TRUE(a->waitFor([&] { return a->telemetries() >= 1 && b->telemetries() >= 1; }));
    const int seenA = a->telemetries();
    const int seenB = b->telemetries();
    const int asks = 100;
    for (int i = 0; i < asks; ++i)
        b->send({{"command", "refreshStatus"}, {"n", i}});
    // At least, not exactly: periodic telemetry may arrive among the 100 answers and is counted as
    // well.
    ASSERT_TRUE(b->waitFor([&] { return b->telemetries() >= seenB + asks; }));
    EXPECT_TRUE(a->settled());
    // `a` got only its own pace's meanwhile.
    EXPECT_LT(a->telemetries() - seenA, asks);
}

TEST_F(WebSocketServerTest, TelemetryStopsWhenTheLastClientLeaves)
{
    TestClient *c = client();
    ASSERT_TRUE(c->waitFor([&] { return c->telemetries() >= 1; }));
    c->ws.close();
    // Closing takes a handshake with the server, so the test waits until the server itself has
    // dropped the client before it connects the next one.
    ASSERT_TRUE(c->waitFor([&] { return server->clientCount() == 0; }));
    // A timer still running would send to nobody; what matters is that nothing is queued
    // for a client that is gone and that a new client starts afresh.
    TestClient *d = client();
    EXPECT_TRUE(d->waitFor([&] { return d->telemetries() >= 1; }));
    EXPECT_EQ(server->clientCount(), 1);
}

TEST_F(WebSocketServerTest, MalformedMessagesAreDroppedWithoutReplyOrChange)
{
    writeFile("gcode/keep.nc", "G0 X1\n");
    TestClient *c = client();
    // In order: no JSON, an array, no command, a command that is a number, a missing path, a path
    // that is a number, a rename without its new name, an unknown command, and an upload start
    // with nothing but a name.
    for (const char *text : {"not json", "[1,2]", "{}", R"({"command":5})", R"({"command":"deleteFile"})",
                             R"({"command":"deleteFile","filePath":7})", R"({"command":"renameFile","filePath":"keep.nc"})",
                             R"({"command":"noSuchThing"})", R"({"command":"startUpload","fileName":"x.nc"})"})
        c->sendText(QString::fromLatin1(text));
    EXPECT_TRUE(c->settled());
    // `keep.nc` really exists, so a rename or delete carried out on half a message would show
    // here.
    EXPECT_EQ(readFile("gcode/keep.nc"), "G0 X1\n");
    EXPECT_FALSE(exists("gcode/x.nc"));
    EXPECT_FALSE(c->closed);
}

TEST_F(WebSocketServerTest, KeepAliveClosesOnTheSixthTickWithoutAPong)
{
    TestClient *silent = client();
    ASSERT_EQ(server->clientCount(), 1);
    // No events between the ticks: the client cannot answer.
    for (int tick = 1; tick <= 5; ++tick)
        server->send_pings();
    EXPECT_EQ(server->clientCount(), 1);
    server->send_pings();
    EXPECT_EQ(server->clientCount(), 0);
    // The server drops the client at once, but the client learns of it only when events run again,
    // hence the wait.
    EXPECT_TRUE(silent->waitFor([&] { return silent->closed; }));
}

TEST_F(WebSocketServerTest, KeepAliveKeepsAClientThatAnswers)
{
    TestClient *c = client();
    // Twelve ticks are twice the six that close a silent client, so a count of missed pongs that
    // was not reset by an answer would have closed this one halfway.
    for (int tick = 1; tick <= 12; ++tick) {
        server->send_pings();
        // The server counts the pong once it has read it; the client's own ping replies
        // travel on their own.
        c->waitFor([] { return false; }, 30);
    }
    EXPECT_EQ(server->clientCount(), 1);
    EXPECT_FALSE(c->closed);
}

TEST_F(WebSocketServerTest, ForeignOriginIsClosedWithPolicyViolation)
{
    struct Case {
        QString origin;
        bool allowed;
    };
    const QList<Case> cases = {
        {"http://evil.example", false},
        {"http://evil.example:8000", false},
        {"http://192.168.1.20:8080", false},
        {"null", false},
        {"http://panel:8000", true},
        {"http://192.168.1.20:8000", true},
        {"http://127.0.0.1:8000", true},
        {"", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.origin.toStdString());
        TestClient *c = client(k.origin);
        // Either outcome ends the wait, so a wrong verdict fails in the comparison below instead
        // of running into the timeout.
        ASSERT_TRUE(c->waitFor([&] { return c->closed || c->telemetries() >= 1; }));
        EXPECT_EQ(!c->closed, k.allowed);
        if (!k.allowed) {
            EXPECT_EQ(c->ws.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        }
        // Each case leaves before the next connects, so clients of earlier cases do not add up
        // towards the server's client cap.
        c->ws.close();
        c->waitFor([&] { return c->closed; });
    }
}

TEST_F(WebSocketServerTest, AFullHouseClosesTheNewestOfClientsAlikeForANewcomer)
{
    std::vector<TestClient *> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back(client());
        clock.advance(10);
    }
    ASSERT_EQ(server->clientCount(), 8);
    // However long the first ones only listened, the one that came last gives way.
    eight[7]->send({{"command", "requestVersion"}});
    ASSERT_TRUE(eight[7]->waitForCommand("versionInfo"));
    TestClient *ninth = client();
    ASSERT_TRUE(eight[7]->waitFor([&] { return eight[7]->closed; }));
    EXPECT_EQ(eight[7]->ws.closeReason(), "Too many clients");
    ASSERT_TRUE(ninth->waitFor([&] { return ninth->telemetries() >= 1 || ninth->closed; }));
    EXPECT_FALSE(ninth->closed);
    EXPECT_FALSE(eight[0]->closed);
    // One left and one came, so the count is back at the cap.
    EXPECT_EQ(server->clientCount(), 8);

    // The cap is a setting.
    Settings().set_parameter(QLatin1String(WebSocketServer::kMaxClientsKey), 9);
    // The server is already running when the setting changes, and the next connection is judged by
    // the new value: eight are connected, the ninth fits and nobody has to leave.
    TestClient *again = client();
    ASSERT_TRUE(again->waitFor([&] { return again->telemetries() >= 1 || again->closed; }));
    EXPECT_FALSE(again->closed);
    EXPECT_EQ(server->clientCount(), 9);
}

// Each client's messages are served within its budget, answered or not; what goes
// beyond waits in its inbox until time refills the budget (the clock is the test's).
TEST_F(WebSocketServerTest, MessagesBeyondAClientsBudgetWaitForTime)
{
    // With this clock no time passes for the budget until the test advances it, so the number of
    // messages served does not depend on how fast the machine is.
    server->setBudgetClock(&clock);
    TestClient *c = client();
    const int burst = WebSocketServer::kBudgetMessages + 20;
    for (int i = 0; i < burst; ++i)
        c->send({{"command", "requestVersion"}, {"n", i}});
    ASSERT_TRUE(c->waitForCommand("versionInfo", WebSocketServer::kBudgetMessages));
    // Another client has a budget of its own.
    TestClient *other = client();
    // This round trip does double duty: it shows that the first client's spent budget does not
    // hold up another, and it gives the server a chance to answer `c` too early, which the next
    // check would catch.
    other->send({{"command", "requestVersion"}});
    ASSERT_TRUE(other->waitForCommand("versionInfo"));
    EXPECT_EQ(c->withCommand("versionInfo").size(), WebSocketServer::kBudgetMessages);
    // One second refills enough for the 20 messages left over. Waiting for the full `burst` shows
    // that they were kept, not dropped.
    clock.advance(1000);
    ASSERT_TRUE(c->waitForCommand("versionInfo", burst));
    EXPECT_FALSE(c->closed);
}

TEST_F(WebSocketServerTest, AMessageAboveTwoMebibytesClosesTheClient)
{
    TestClient *c = client();
    // The padding alone is 2,097,152 bytes, exactly two mebibytes, and the JSON around it takes
    // the message over the cap.
    const QString big = QStringLiteral(R"({"command":"refreshFileList","pad":"%1"})").arg(QString(2 * 1024 * 1024, QLatin1Char('x')));
    c->sendText(big);
    ASSERT_TRUE(c->waitFor([&] { return c->closed; }));
    EXPECT_EQ(c->ws.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The command in the oversized message was not carried out: no file tree came back.
    EXPECT_EQ(c->trees(), 0);
}

TEST_F(WebSocketServerTest, AClientJustBelowTheMessageCapIsServed)
{
    TestClient *c = client();
    // Room for the largest tool picture in base64.
    const QString text = QStringLiteral(R"({"command":"refreshFileList","pad":"%1"})").arg(QString(1900 * 1024, QLatin1Char('x')));
    c->sendText(text);
    EXPECT_TRUE(c->waitFor([&] { return c->trees() == 1; }));
}

TEST(RemoteAccessPolicy, PeersFromOutsideTheLocalNetworkAreRefused)
{
    const QList<std::pair<const char *, bool>> cases = {
        {"127.0.0.1", true}, {"127.8.9.1", true}, {"::1", true}, {"10.1.2.3", true}, {"172.16.0.1", true},
        {"172.31.255.254", true}, {"192.168.4.9", true}, {"169.254.10.1", true}, {"fe80::1", true},
        {"fd12:3456::1", true}, {"::ffff:192.168.1.5", true}, {"172.32.0.1", false}, {"8.8.8.8", false},
        {"100.64.0.1", false}, {"2001:db8::1", false}, {"::ffff:8.8.8.8", false}, {"11.0.0.1", false},
    };
    for (const auto &[address, allowed] : cases)
        EXPECT_EQ(RemoteAccessPolicy::peer_allowed(QHostAddress(QString::fromLatin1(address))), allowed) << address;
}

TEST(RemoteAccessPolicy, OriginMustBeThisComputersClientPage)
{
    const RemoteAccessPolicy policy({QStringLiteral("panel")}, {QHostAddress("192.168.1.20"), QHostAddress("fd00::20")});
    // The host is compared whole and without regard to case, so `PANEL` passes and
    // `panel.evil.example` does not. Loopback hosts pass without being in the lists given to the
    // policy. A missing port means the scheme's default, not 8000, and is refused. A user name
    // before the host is refused even when host and port match.
    const QList<std::pair<const char *, bool>> cases = {
        {"", true}, {"http://panel:8000", true}, {"http://PANEL:8000/", true}, {"https://panel:8000", true},
        {"http://localhost:8000", true}, {"http://192.168.1.20:8000", true}, {"http://[fd00::20]:8000", true},
        {"http://[::1]:8000", true}, {"http://panel", false}, {"http://panel:80", false},
        {"http://panel.evil.example:8000", false}, {"http://192.168.1.21:8000", false}, {"file://panel:8000", false},
        {"null", false}, {"http://user@panel:8000", false}, {"http://evil.example", false},
    };
    for (const auto &[origin, allowed] : cases)
        EXPECT_EQ(policy.origin_allowed(QString::fromLatin1(origin)), allowed) << origin;
}

TEST(RemoteConsole, ClientTextIsCutAndItsControlCharactersEscaped)
{
    // Newline and tab get their short escapes, other control characters `\x` and two hex digits.
    // The `[2J` after the escape character stays as ordinary text, so a terminal would print the
    // sequence instead of obeying it.
    EXPECT_EQ(RemoteConsole::clientText(QStringLiteral("a\nb\tc\x1b[2J\x01")), QStringLiteral("a\\nb\\tc\\x1b[2J\\x01"));
    const QString longText(500, QLatin1Char('z'));
    // The cut keeps 200 characters and adds three dots, so 500 come out as 203.
    EXPECT_EQ(RemoteConsole::clientText(longText), QString(200, QLatin1Char('z')) + QStringLiteral("..."));
    EXPECT_EQ(RemoteConsole::clientText(QStringLiteral("plain é")), QStringLiteral("plain é"));
}
