// The network tab against stub system tools: what it runs, what it shows, where the
// Wi-Fi password goes, and that nothing it starts outlives it.
#include "ToolStubs.h"
#include "support/BoardSimFixture.h"
#include "ui/home/HomeBench.h"

#include "core/AppLog.h"
#include "core/settings/Settings.h"
#include "ui/shell/PageContract.h"
#include "ui/shell/StatusBar.h"
#include "ui/system/NetworkWidget.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using hometest::Answers;
using toolstubs::ToolStubs;

namespace {

const QByteArray kScan = "Home\\:Net:AA\\:BB\\:CC\\:00\\:00\\:01:WPA2:72:6\n"
                         "Home\\:Net:AA\\:BB\\:CC\\:00\\:00\\:02:WPA2:40:44\n"
                         ":AA\\:BB\\:CC\\:00\\:00\\:03:WPA2:90:1\n"
                         "Cafe:AA\\:BB\\:CC\\:00\\:00\\:04::13:11\n"
                         "<b>Bold</b>:AA\\:BB\\:CC\\:00\\:00\\:05:WPA1:50:149\n";
const QByteArray kSsids = "Home\\:Net:AA\\:BB\\:CC\\:00\\:00\\:01\nHome\\:Net:AA\\:BB\\:CC\\:00\\:00\\:02\n"
                          "Cafe:AA\\:BB\\:CC\\:00\\:00\\:04\n";

// A panel with an internal adapter, two saved networks, connected to "Home:Net" on the
// 5 GHz access point, no cable and no internet.
void panelStubs(ToolStubs &stubs)
{
    stubs.set("nmcli-scan.out", kScan);
    stubs.set("nmcli-ssids.out", kSsids);
    stubs.set("nmcli-inuse.out", " :AA\\:BB\\:CC\\:00\\:00\\:01:6\n*:AA\\:BB\\:CC\\:00\\:00\\:02:44\n");
    stubs.set("nmcli-saved.out", "Home\\:Net:802-11-wireless:wlan0\nWired:802-3-ethernet:eth0\nCafe:802-11-wireless:\n");
    stubs.set("udevadm.out", "P: /devices/platform/soc/mmc1/net/wlan0\nE: ID_BUS=sdio\n");
    stubs.set("ip.out", "2: eth0: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500\n");
    stubs.set("hostname.out", "192.168.1.20 fd00::20 \n");
}

// The network tools' time limit, set for one test.
class ToolLimit {
public:
    explicit ToolLimit(int ms)
        : m_old(NetworkWidget::default_tool_limit_ms())
    {
        NetworkWidget::default_tool_limit_ms() = ms;
    }
    ~ToolLimit() { NetworkWidget::default_tool_limit_ms() = m_old; }
    ToolLimit(const ToolLimit &) = delete;
    ToolLimit &operator=(const ToolLimit &) = delete;

private:
    int m_old;
};

class NetworkTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench = std::make_unique<hometest::Bench>(ScreenOrientation::LANDSCAPE);
        // Nobody listens there: the tab's own test at construction fails at once.
        NetworkWidget::default_internet_test_url() = QStringLiteral("http://127.0.0.1:9/");
        panelStubs(stubs);
    }
    std::unique_ptr<NetworkWidget> make()
    {
        auto widget = std::make_unique<NetworkWidget>(nullptr, bench->ctl());
        // The test the tab starts once built ends before the test goes on.
        EXPECT_TRUE(boardsim::waitUntil(
            [&] { return !widget->starting() && widget->connection_status->text() != "Testing"; }, 60000));
        return widget;
    }
    // The action the test started has ended.
    static void settle(NetworkWidget *tab)
    {
        ASSERT_TRUE(boardsim::waitUntil([&] { return !tab->busy(); }, 60000));
    }
    static void scan(NetworkWidget *tab)
    {
        tab->scan_wifi();
        settle(tab);
    }
    static QStringList column(QTableWidget *table, int col)
    {
        QStringList out;
        for (int r = 0; r < table->rowCount(); ++r)
            out << (table->item(r, col) ? table->item(r, col)->text() : QString());
        return out;
    }

    std::unique_ptr<hometest::Bench> bench;
    ToolStubs stubs;
};

TEST(NetworkTexts, SignalBandAndTerseSplitting)
{
    const QString bars = QStringLiteral("▂▃▄▅▆▇█");
    struct SignalCase {
        int strength;
        int shown;
    } strengths[] = {{0, 0}, {12, 0}, {13, 1}, {50, 3}, {51, 4}, {87, 6}, {88, 7}, {100, 7}};
    for (const SignalCase &c : strengths) {
        const QString expected = QStringLiteral("[%1]▁").arg(c.strength) + bars.left(c.shown) +
                                 QString(7 - c.shown, QLatin1Char(' '));
        EXPECT_EQ(NetworkWidget::signal_text(c.strength), expected) << c.strength;
    }
    for (int ch : {1, 35, 2400, 2500})
        EXPECT_EQ(NetworkWidget::band_of(ch), "2.4GHz") << ch;
    for (int ch : {36, 165, 2501})
        EXPECT_EQ(NetworkWidget::band_of(ch), "5GHz") << ch;

    EXPECT_TRUE(NetworkWidget::split_terse("  \n ").isEmpty());
    EXPECT_EQ(NetworkWidget::split_terse("a\\:b:c\\d:\n:x\n"),
              (QList<QStringList>{{"a:b", "c\\d", ""}, {"", "x"}}));

    for (const char *name : {"-a", "--show-secrets", "help", "he", "h"})
        EXPECT_TRUE(NetworkWidget::unsafe_leading_name(QString::fromLatin1(name))) << name;
    for (const char *name : {"helpdesk", "Home-Net", "a-", "HELP"})
        EXPECT_FALSE(NetworkWidget::unsafe_leading_name(QString::fromLatin1(name))) << name;
}

TEST_F(NetworkTab, ListsSavedAndScannedNetworksWithEscapedColonsAsPlainText)
{
    auto tab = make();
    EXPECT_TRUE(PageContract::missing(tab.get(), PageContract::networkWidget()).isEmpty());
    EXPECT_EQ(tab->objectName(), "Network");
    // Built: the saved list is filled, the network in use highlighted, the test under way.
    EXPECT_EQ(column(tab->saved_list, 0), (QStringList{"Home:Net", "Cafe"}));
    // The network in use supplies the signal of its own access point (44 -> 5 GHz, 40).
    EXPECT_EQ(column(tab->saved_list, 2), (QStringList{NetworkWidget::signal_text(40), NetworkWidget::signal_text(13)}));
    EXPECT_EQ(tab->saved_list->item(0, 0)->background().color(), QColor(46, 125, 50, 150));
    EXPECT_EQ(tab->saved_list->item(1, 0)->background().style(), Qt::NoBrush);
    EXPECT_EQ(tab->current_ssid, "Home:Net");
    EXPECT_EQ(tab->external_button, nullptr) << "no USB adapter";

    scan(tab.get());
    EXPECT_EQ(column(tab->available_list, 0), (QStringList{"Home:Net", "Home:Net", "Cafe", "<b>Bold</b>"}));
    EXPECT_EQ(column(tab->available_list, 2), (QStringList{"2.4GHz", "5GHz", "2.4GHz", "5GHz"}));
    EXPECT_EQ(column(tab->available_list, 4).first(), "AA:BB:CC:00:00:01");
    EXPECT_TRUE(tab->available_list->isColumnHidden(4));
    EXPECT_EQ(tab->adapter_status->text(), "Connected to Home:Net (5GHz)");
    EXPECT_EQ(tab->adapter_status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(tab->scan_button->isEnabled());

    // Every command is a plain argument list, "id" before every profile name.
    for (const QString &line : stubs.lines("sudo"))
        EXPECT_TRUE(line.startsWith("nmcli ") || line == "ip link show eth0") << line.toStdString();
    EXPECT_TRUE(stubs.lines("sudo").contains("nmcli -t -f SSID,BSSID,SECURITY,SIGNAL,CHAN device wifi list ifname wlan0"));

    // A signal refresh names the row by its band; the saved row keeps its plain SSID.
    stubs.set("nmcli-scan.out", "Home\\:Net:AA\\:BB\\:CC\\:00\\:00\\:02:WPA2:90:44\n");
    tab->update_signal_strengths_ui({{"Home:Net", "AA:BB:CC:00:00:02", "WPA2", NetworkWidget::signal_text(90), "5GHz"}});
    EXPECT_EQ(column(tab->saved_list, 0), (QStringList{"Home:Net (5GHz)", "Cafe"}));
    EXPECT_EQ(column(tab->saved_list, 2), (QStringList{NetworkWidget::signal_text(90), ""}));
    EXPECT_EQ(column(tab->available_list, 3)[1], NetworkWidget::signal_text(90));
    tab->saved_selected(0);
    EXPECT_EQ(tab->saved_ssid, "Home:Net");
}

TEST_F(NetworkTab, SecuredConnectHandsThePasswordOnlyToStandardInput)
{
    QTemporaryDir logDir;
    ASSERT_TRUE(AppLog::instance()->setup_logging(logDir.filePath("app.log")));
    // The console: everything this process writes to standard error meanwhile.
    std::fflush(stderr);
    const int savedErr = ::dup(STDERR_FILENO);
    const QString consolePath = logDir.filePath("console.txt");
    const int fd = ::open(QFile::encodeName(consolePath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);

    const QString password = QStringLiteral("s3cret-Pa55");
    {
        auto tab = make();
        scan(tab.get());
        stubs.clearCalls();
        tab->ssid_selected(1); // "Home:Net" on 5 GHz
        Answers answers({hometest::type(password), hometest::ok()});
        tab->connect_button->click();
        ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 60000));
        EXPECT_EQ(answers.seen, QStringList{"|Connected to Home:Net"});
        // The connect's internet test holds the controls until it ends.
        EXPECT_TRUE(boardsim::waitUntil([&] { return tab->connect_button->isEnabled(); }, 60000));
    }

    std::fflush(stderr);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);

    const QList<toolstubs::Call> calls = stubs.calls();
    QList<toolstubs::Call> connects;
    for (const toolstubs::Call &call : calls) {
        for (const QString &arg : call.argv)
            EXPECT_FALSE(arg.contains(password)) << call.argv.join(' ').toStdString();
        if (call.program() == "nmcli" && call.args().contains("connect"))
            connects << call;
        else
            EXPECT_FALSE(call.input.contains(password.toUtf8())) << call.argv.join(' ').toStdString();
    }
    ASSERT_EQ(connects.size(), 1);
    EXPECT_EQ(connects[0].args(), (QStringList{"--ask", "d", "wifi", "connect", "Home:Net", "bssid",
                                               "AA:BB:CC:00:00:02", "ifname", "wlan0"}));
    EXPECT_EQ(connects[0].input, password.toUtf8() + '\n');
    EXPECT_TRUE(stubs.lines("sudo").contains("-n nmcli --ask d wifi connect Home:Net bssid AA:BB:CC:00:00:02 ifname wlan0"));
    // The band is pinned on the profile, named after "id".
    EXPECT_TRUE(stubs.lines("nmcli").contains("connection modify id Home:Net wifi.band a"));

    QFile appLog(logDir.filePath("app.log"));
    ASSERT_TRUE(appLog.open(QIODevice::ReadOnly));
    EXPECT_FALSE(appLog.readAll().contains(password.toUtf8()));
    QFile console(consolePath);
    ASSERT_TRUE(console.open(QIODevice::ReadOnly));
    EXPECT_FALSE(console.readAll().contains(password.toUtf8()));
    // Nothing of it is stored either.
    QSettings store(QStringLiteral("Korvel"), QStringLiteral("QMX-X"));
    for (const QString &key : store.allKeys())
        EXPECT_FALSE(store.value(key).toString().contains(password)) << key.toStdString();
}

TEST_F(NetworkTab, BandSwitchAndSavedConnectNameTheProfileAfterId)
{
    auto tab = make();
    scan(tab.get());
    tab->ssid_selected(0); // 2.4 GHz row while the 5 GHz access point stays in use
    stubs.clearCalls();
    {
        Answers answers({hometest::type("pw"), hometest::ok()});
        tab->connect_button->click();
        ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 60000));
    }
    const QStringList nm = stubs.lines("nmcli");
    EXPECT_TRUE(nm.contains("connection modify id Home:Net wifi.band bg"));
    EXPECT_TRUE(nm.contains("connection up id Home:Net ifname wlan0"));

    ASSERT_TRUE(boardsim::waitUntil([&] { return tab->saved_connect_button->isEnabled(); }, 60000));
    stubs.clearCalls();
    tab->saved_selected(1);
    tab->saved_connect_button->click();
    ASSERT_TRUE(boardsim::waitUntil(
        [&] { return stubs.lines("nmcli").contains("connection up id Cafe ifname wlan0"); }, 60000));

    // Forget names the profile after "id" too; a failure says so. (The connect's internet
    // test holds the controls until it ends.)
    ASSERT_TRUE(boardsim::waitUntil([&] { return tab->delete_button->isEnabled(); }, 60000));
    stubs.set("nmcli-delete.rc", "10");
    Answers forget({hometest::ok()});
    tab->delete_button->click();
    ASSERT_TRUE(boardsim::waitUntil([&] { return !forget.seen.isEmpty(); }, 60000));
    EXPECT_EQ(forget.seen, QStringList{"|Error removing network."});
    EXPECT_TRUE(stubs.lines("nmcli").contains("connection delete id Cafe"));
}

TEST_F(NetworkTab, NamesThatReadAsOptionsOrHelpAreRefusedBeforeAnyNmcli)
{
    auto tab = make();
    for (const char *name : {"-a", "--show-secrets", "help"}) {
        stubs.set("nmcli-scan.out", QByteArray(name) + ":AA\\:BB\\:CC\\:00\\:00\\:09::60:6\n");
        scan(tab.get());
        tab->ssid_selected(0);
        ASSERT_EQ(tab->target_ssid, QString::fromLatin1(name));
        stubs.clearCalls();
        Answers answers({hometest::ok()});
        tab->connect_button->click();
        EXPECT_EQ(answers.seen, QStringList{"|Error starting network connection."}) << name;
        EXPECT_TRUE(stubs.lines("nmcli").isEmpty()) << name;
        EXPECT_TRUE(stubs.lines("sudo").isEmpty()) << name;
    }
}

TEST_F(NetworkTab, SelectionsAndFailuresSayWhatWentWrong)
{
    auto tab = make();
    {
        Answers answers({hometest::ok(), hometest::ok(), hometest::ok()});
        tab->connect_button->click();
        tab->saved_connect_button->click();
        tab->delete_button->click();
        EXPECT_EQ(answers.seen, (QStringList{"|Please select a WiFi network", "|Please select a saved WiFi network",
                                             "|Please select a saved WiFi network"}));
    }
    // An open network connects without a prompt; a failing connect says so.
    scan(tab.get());
    tab->ssid_selected(2); // "Cafe", open
    stubs.set("nmcli-connect.rc", "4");
    stubs.clearCalls();
    {
        Answers answers({hometest::ok()});
        tab->connect_button->click();
        ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 60000));
        EXPECT_EQ(answers.seen, QStringList{"|Error starting network connection."});
    }
    const QStringList connects = stubs.lines("nmcli").filter("wifi connect");
    EXPECT_EQ(connects, QStringList{"d wifi connect Cafe bssid AA:BB:CC:00:00:04 ifname wlan0"});
    for (QPushButton *b : {tab->test_button, tab->saved_connect_button, tab->disconnect_button, tab->delete_button,
                           tab->scan_button, tab->connect_button})
        EXPECT_TRUE(b->isEnabled());

    // Cancelling the password prompt runs no connect.
    tab->ssid_selected(0);
    stubs.clearCalls();
    {
        Answers answers({hometest::cancel()});
        tab->connect_button->click();
    }
    EXPECT_TRUE(stubs.lines("nmcli").filter("wifi connect").isEmpty());

    // Outside text in a message stays text.
    stubs.remove("nmcli-connect.rc");
    stubs.set("nmcli-ssids.out", "<b>Bold</b>:AA\\:BB\\:CC\\:00\\:00\\:05\n");
    stubs.set("nmcli-inuse.out", "*:AA\\:BB\\:CC\\:00\\:00\\:05:149\n");
    settle(tab.get());
    tab->ssid_selected(3);
    QString format;
    Answers answers({hometest::type("pw"), [&](QWidget *modal) {
                         auto *box = qobject_cast<QMessageBox *>(modal);
                         ASSERT_TRUE(box);
                         format = box->textFormat() == Qt::PlainText ? "plain" : "rich";
                         box->done(QMessageBox::Ok);
                     }});
    tab->connect_button->click();
    ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 60000));
    EXPECT_EQ(answers.seen, QStringList{"|Connected to <b>Bold</b>"});
    EXPECT_EQ(format, "plain");
}

TEST_F(NetworkTab, OneSlowRefreshAtATimeAndNothingOutlivesTheTab)
{
    auto tab = make();
    scan(tab.get());
    stubs.set("nmcli-scan.sleep", "20.123");
    stubs.clearCalls();
    tab->resize(1000, 700);
    tab->show();
    tab->signal_timer->setInterval(20);
    tab->signal_timer->start();
    // The first tick starts a refresh; the ticks after it find it under way.
    ASSERT_TRUE(boardsim::waitUntil([&] { return stubs.lines("nmcli").filter("ifname").size() == 1; }, 60000));
    boardsim::waitUntil([] { return false; }, 1000);
    EXPECT_TRUE(tab->refresh_running());
    EXPECT_EQ(stubs.lines("nmcli").filter("ifname").size(), 1);
    EXPECT_EQ(stubs.lines("udevadm").size(), 2) << "one adapter look-up per refresh";

    QElapsedTimer quitting;
    quitting.start();
    tab.reset();
    // Waiting for the tool would take its whole 20 s sleep.
    EXPECT_LT(quitting.elapsed(), 20000);
    // The sleeping tool is gone: no process of the stub folder is left.
    QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs)) {
        QFile cmd(proc.filePath(pid + "/cmdline"));
        if (cmd.open(QIODevice::ReadOnly)) {
            const QByteArray line = cmd.readAll();
            EXPECT_NE(line, QByteArray("sleep\0" "20.123\0", 13)) << pid.toStdString();
        }
    }
}

TEST_F(NetworkTab, ToolsOverTheirTimeLimitCountAsFailed)
{
    // The tools' limit is a test setting here, below the connect's own 10 s.
    const ToolLimit limit(2000);
    auto tab = make();
    scan(tab.get());
    // Far longer than any limit: an end within minutes is the limit's doing, however loaded the machine.
    stubs.set("nmcli-connect.sleep", "900");
    tab->ssid_selected(2);
    QElapsedTimer clock;
    clock.start();
    Answers answers({hometest::ok()});
    tab->wifi_connect(QStringLiteral("Cafe"));
    ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 300000));
    EXPECT_TRUE(answers.seen.contains("|Error starting network connection.")) << answers.seen.join(',').toStdString();
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_LT(clock.elapsed(), 300000);
    EXPECT_TRUE(tab->connect_button->isEnabled());
}

TEST_F(NetworkTab, AHungToolHoldsNeitherTheStartNorTheTestButtonAndItsTimeOutIsLogged)
{
    QTemporaryDir logDir;
    ASSERT_TRUE(AppLog::instance()->setup_logging(logDir.filePath("app.log")));
    QStringList logged;
    QObject listening; // the connection ends with the test
    QObject::connect(AppLog::instance(), &AppLog::record, &listening,
                     [&](const QString &, const QString &, const QString &message) { logged << message; });
    // nmcli never answers the saved-networks question; the limit is short for the test.
    stubs.set("nmcli-saved.sleep", "900");
    const ToolLimit limit(3000);
    auto hung = [&] { return stubs.lines("nmcli").contains("-t -f NAME,TYPE,DEVICE connection show"); };
    const auto timeOuts = [&] {
        return logged.filter("did not answer within 3000 ms and was stopped: sudo nmcli -t -f NAME,TYPE,DEVICE connection").size();
    };

    // Another part of the program keeps ticking on the GUI thread; it notes each time it
    // ran while the hung nmcli was waited for.
    int ticksWhileHung = 0;
    NetworkWidget *watched = nullptr;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (watched && hung() && timeOuts() == 0)
            ++ticksWhileHung;
    });
    ticker.start();

    // Built at once: no tool has run yet.
    auto tab = std::make_unique<NetworkWidget>(nullptr, bench->ctl());
    EXPECT_TRUE(stubs.lines("nmcli").isEmpty());
    EXPECT_TRUE(tab->starting());
    watched = tab.get();
    ASSERT_TRUE(boardsim::waitUntil([&] { return !tab->starting(); }, 120000));
    EXPECT_GT(ticksWhileHung, 0);
    EXPECT_EQ(timeOuts(), 1) << logged.join('\n').toStdString();
    // The rest of the start went on without the saved list.
    EXPECT_EQ(tab->saved_list->rowCount(), 0);
    EXPECT_EQ(tab->current_ssid, "Home:Net");

    // The Test button returns at once, with no event loop of its own turning inside it,
    // while nmcli hangs again; the test goes on once the tool's time is up.
    ASSERT_TRUE(boardsim::waitUntil([&] { return tab->test_button->isEnabled() && !tab->tools_running(); }, 60000));
    stubs.clearCalls();
    tab->test_button->click();
    EXPECT_EQ(timeOuts(), 1);
    ASSERT_TRUE(boardsim::waitUntil([&] { return hung(); }, 60000));
    ASSERT_TRUE(boardsim::waitUntil([&] { return timeOuts() == 2; }, 60000));
    ASSERT_TRUE(boardsim::waitUntil([&] { return !tab->tools_running(); }, 60000));
    EXPECT_NE(tab->connection_status->text(), "?");
    // The internet request that follows the tools gives the controls back when it ends.
    EXPECT_TRUE(boardsim::waitUntil([&] { return tab->test_button->isEnabled(); }, 60000));
}

// A one-shot HTTP server answering every request with `body`.
class TinyHttp : public QTcpServer {
public:
    explicit TinyHttp(QByteArray body) : m_body(std::move(body))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                ++requests;
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size()) +
                             "\r\nConnection: close\r\n\r\n" + m_body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }
    int requests = 0;

private:
    QByteArray m_body;
};

TEST_F(NetworkTab, InternetTestFeedsTheStatusBarIcons)
{
    TinyHttp web("<html>ok</html>");
    auto tab = make();
    StatusBar bar(nullptr, bench->ctl(), tab.get(), true);
    // The bar starts a test of its own; it ends before ours starts.
    ASSERT_TRUE(boardsim::waitUntil(
        [&] { return !tab->tools_running() && tab->connection_status->text() != "Testing"; }, 60000));
    EXPECT_EQ(bar.networkPicture(), "res/wifi_off.svg");
    QSignalSpy wifiOn(tab.get(), &NetworkWidget::wifi_connected);
    QSignalSpy wifiOff(tab.get(), &NetworkWidget::wifi_disconnected);

    tab->internet_test_url = web.url();
    // The controls are disabled while the request is under way.
    bool disabledWhileTesting = false;
    QObject::connect(tab.get(), &NetworkWidget::ethernet_disconnected, tab.get(), [&] {
        if (tab->connection_status->text() == "Testing" && !tab->scan_button->isEnabled())
            disabledWhileTesting = true;
    });
    tab->test_connection();
    ASSERT_TRUE(boardsim::waitUntil([&] { return wifiOn.count() >= 1; }, 60000));
    EXPECT_TRUE(disabledWhileTesting);
    EXPECT_EQ(tab->connection_status->text(), "CONNECTED");
    EXPECT_EQ(tab->connection_status->objectName(), "NetworkOK");
    EXPECT_TRUE(tab->property("last_test_had_data").toBool());
    EXPECT_TRUE(boardsim::waitUntil([&] { return tab->ip_address->text() == "192.168.1.20"; }, 60000));
    EXPECT_TRUE(tab->scan_button->isEnabled());
    EXPECT_EQ(bar.networkPicture(), "res/wifi_on.svg");

    // Nobody listening: the request fails.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    tab->internet_test_url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const int before = int(wifiOff.count());
    tab->test_connection();
    ASSERT_TRUE(boardsim::waitUntil([&] { return wifiOff.count() > before; }, 60000));
    boardsim::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(tab->connection_status->text().compare("FAILED", Qt::CaseInsensitive) == 0)
        << tab->connection_status->text().toStdString();
    EXPECT_FALSE(tab->property("last_test_had_data").toBool());
    EXPECT_EQ(bar.networkPicture(), "res/wifi_off.svg");

    // A cable: no request at all, the wired icon, and no Wi-Fi connects.
    stubs.set("ip.out", "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n");
    const int requests = web.requests;
    tab->internet_test_url = web.url();
    QSignalSpy wired(tab.get(), &NetworkWidget::ethernet_connected);
    tab->test_connection();
    ASSERT_TRUE(boardsim::waitUntil([&] { return wired.count() >= 1 && !tab->tools_running(); }, 60000));
    EXPECT_EQ(tab->connection_status->text(), "CONNECTED");
    EXPECT_EQ(tab->adapter_status->text(), "Wired Connection Active");
    EXPECT_EQ(bar.networkPicture(), "res/ethernet.svg");
    EXPECT_FALSE(tab->connect_button->isEnabled());
    EXPECT_FALSE(tab->saved_connect_button->isEnabled());
    EXPECT_TRUE(tab->test_button->isEnabled());
    boardsim::waitUntil([] { return false; }, 300);
    EXPECT_EQ(web.requests, requests);
    // Wired: no saved row is highlighted.
    for (int r = 0; r < tab->saved_list->rowCount(); ++r)
        EXPECT_EQ(tab->saved_list->item(r, 0)->background().style(), Qt::NoBrush);
}

TEST_F(NetworkTab, ExternalAdapterChoiceIsStoredAndAMissingAdapterIsReported)
{
    stubs.set("udevadm-wlan1.out", "E: ID_BUS=usb\nE: ID_USB_DRIVER=rt2800usb\nUSB\n");
    stubs.set("nmcli-devstatus.out", "wlan0 wifi connected\nwlan1 wifi disconnected\n");
    auto tab = make();
    ASSERT_NE(tab->external_button, nullptr);
    EXPECT_TRUE(tab->internal_button->isChecked());
    tab->external_button->click();
    EXPECT_TRUE(bench->settings()->getBool(MachSettings::wifi_external));
    stubs.clearCalls();
    scan(tab.get());
    EXPECT_EQ(stubs.lines("nmcli").filter(" ifname "),
              QStringList{"-t -f SSID,BSSID,SECURITY,SIGNAL,CHAN device wifi list ifname wlan1"});

    // The USB adapter is pulled out: scans come back empty, a connect says why.
    stubs.remove("udevadm-wlan1.out");
    scan(tab.get());
    EXPECT_EQ(tab->available_list->rowCount(), 0);
    EXPECT_TRUE(tab->scan_button->isEnabled());
    tab->target_ssid = QStringLiteral("Cafe");
    tab->target_security.clear();
    Answers answers({hometest::ok()});
    tab->connect_button->click();
    ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 60000));
    EXPECT_EQ(answers.seen, QStringList{"Error|Unable to detect WiFi adapter."});
}

// Each action against an nmcli that answers only when the test lets it: the tap returns at
// once, with no event loop of its own turning inside it; the tab shows that it works, and
// neither a second tap nor another action starts a tool; the answer shows once nmcli ends.
TEST_F(NetworkTab, ActionsReturnAtOnceShowTheyWorkAndStartNothingMoreUntilTheirToolEnds)
{
    auto tab = make();
    scan(tab.get());
    const QList<QPushButton *> buttons{tab->test_button, tab->saved_connect_button, tab->disconnect_button,
                                       tab->delete_button, tab->scan_button, tab->connect_button};
    auto enabled = [&] {
        int n = 0;
        for (QPushButton *b : buttons)
            n += b->isEnabled() ? 1 : 0;
        return n;
    };

    struct Case {
        const char *name;
        QString hold;      // the stub command the action waits on
        QString command;   // its arguments as logged
        QString working;   // the status meanwhile
        QPushButton *button;
        std::function<void()> again; // the same action asked for without its button
        QStringList message;         // what it tells once over
    } cases[] = {
        {"scan", "nmcli-scan.hold", "-t -f SSID,BSSID,SECURITY,SIGNAL,CHAN device wifi list ifname wlan0",
         "Scanning for networks", tab->scan_button, [&] { tab->scan_wifi(); }, {}},
        {"connect", "nmcli-connect.hold", "d wifi connect Cafe bssid AA:BB:CC:00:00:04 ifname wlan0",
         "Connecting to Cafe", tab->connect_button, [&] { tab->wifi_connect(QStringLiteral("Cafe")); },
         {"|Connected to Home:Net"}},
        {"disconnect", "nmcli-other.hold", "device disconnect wlan0", "Disconnecting", tab->disconnect_button,
         [&] { tab->disconnect_network(); }, {}},
        {"forget", "nmcli-delete.hold", "connection delete id Cafe", "Removing Cafe", tab->delete_button,
         [&] { tab->forget_network(QStringLiteral("Cafe")); }, {"|Network removed."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tab->ssid_selected(2); // "Cafe", open: no prompt
        tab->saved_selected(1);
        ASSERT_TRUE(boardsim::waitUntil([&] { return enabled() == 6 && !tab->tools_running(); }, 60000));
        stubs.set(c.hold, "");
        stubs.clearCalls();
        Answers answers(QList<Answers::Action>(c.message.size(), hometest::ok()));

        const auto posted = toolstubs::postBeforeTap(tab.get());
        c.button->click();
        EXPECT_FALSE(posted()) << "the tap turned an event loop of its own";
        // nmcli has started and waits for the test.
        ASSERT_TRUE(boardsim::waitUntil([&] { return stubs.lines("nmcli").contains(c.command); }, 60000));
        EXPECT_TRUE(posted());
        EXPECT_TRUE(tab->busy());
        EXPECT_EQ(tab->adapter_status->text(), c.working);
        EXPECT_EQ(enabled(), 0);
        EXPECT_EQ(tab->scan_button->objectName(), "NetworkDisabled");

        // A second tap, the same action asked for otherwise, and another action: none runs.
        c.button->click();
        c.again();
        tab->forget_network(QStringLiteral("Elsewhere"));

        stubs.remove(c.hold);
        ASSERT_TRUE(boardsim::waitUntil([&] { return !tab->busy() && answers.seen.size() == c.message.size(); },
                                        60000));
        EXPECT_EQ(answers.seen, c.message);
        // Every tool started meanwhile has ended, so every one has been logged.
        ASSERT_TRUE(boardsim::waitUntil([&] { return !tab->tools_running(); }, 60000));
        EXPECT_EQ(stubs.lines("nmcli").filter(c.command).size(), 1);
        EXPECT_FALSE(stubs.lines("nmcli").contains("connection delete id Elsewhere"));
        EXPECT_TRUE(boardsim::waitUntil([&] { return enabled() == 6; }, 60000));
    }
    EXPECT_EQ(column(tab->available_list, 0), (QStringList{"Home:Net", "Home:Net", "Cafe", "<b>Bold</b>"}));
}

// A tab closed while its connect waits on nmcli (the password already on its standard
// input) stops the tool, and nothing of the tab is reached when the tool would have ended.
TEST_F(NetworkTab, ATabClosedWhileItsToolRunsStopsItAndIsLeftAlone)
{
    auto tab = make();
    scan(tab.get());
    ASSERT_TRUE(boardsim::waitUntil([&] { return !tab->tools_running(); }, 60000));
    tab->ssid_selected(1);
    stubs.set("nmcli-connect.hold", "");
    stubs.clearCalls();
    Answers answers({hometest::type("pw")});
    tab->connect_button->click();
    // nmcli has read the password and waits for the test.
    auto passwordRead = [&] {
        for (const toolstubs::Call &call : stubs.calls())
            if (call.program() == "nmcli" && call.args().contains("connect") && call.input == "pw\n")
                return true;
        return false;
    };
    ASSERT_TRUE(boardsim::waitUntil(passwordRead, 60000));
    ASSERT_GE(stubs.running(), 1);

    tab.reset();
    EXPECT_TRUE(boardsim::waitUntil([&] { return stubs.running() == 0; }, 60000));
    stubs.remove("nmcli-connect.hold");
    // Whatever was queued for the tab is delivered now and finds nothing (ASan watches).
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.seen.isEmpty());
    EXPECT_EQ(stubs.lines("nmcli"),
              (QStringList{"device disconnect wlan0", "--ask d wifi connect Home:Net bssid AA:BB:CC:00:00:02 ifname wlan0"}));
}

} // namespace
