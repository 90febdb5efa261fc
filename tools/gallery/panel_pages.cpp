// qmx-gallery-panel-pages: screenshots of the diagnostics page, the spindle warm-up page
// and the network tab, each in the real main window (the network tab in a tab frame of
// the settings page's size), portrait and landscape; the network tab and the time-zone
// detection also while their tools have not answered yet.
//
//   qmx-gallery-panel-pages <out-dir>
//
// Each shot runs in a child process under xvfb-run (or offscreen) with a private HOME;
// the system tools the pages run are stub scripts on PATH with made-up answers.
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/procedures/MessageSpindleWarmup.h"
#include "ui/shell/GuiManager.h"
#include "tools/standins/StandinPages.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/shell/PageFactory.h"
#include "ui/system/DiagnosticsView.h"
#include "ui/system/NetworkWidget.h"
#include "ShotRunner.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>

namespace {

const QList<gallery::Shot> kShots =
    gallery::bothOrientations({"diagnostics", "diaglog", "diagdetect", "warmup", "network", "networkbusy"});

void writeFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The panel's tools as scripts answering from made-up files: a panel with its internal
// adapter, connected to one of four networks in reach, no cable.
void installToolStubs(const QString &dir)
{
    writeFile(dir + "/scan", "Workshop:AA\\:BB\\:CC\\:00\\:00\\:01:WPA2:82:44\n"
                             "Workshop:AA\\:BB\\:CC\\:00\\:00\\:02:WPA2:41:6\n"
                             "Office\\:2F:AA\\:BB\\:CC\\:00\\:00\\:03:WPA1 WPA2:57:11\n"
                             "Guest:AA\\:BB\\:CC\\:00\\:00\\:04::23:1\n"
                             "Neighbour 5G:AA\\:BB\\:CC\\:00\\:00\\:05:WPA3:9:149\n");
    writeFile(dir + "/ssids", "Workshop:AA\\:BB\\:CC\\:00\\:00\\:01\nWorkshop:AA\\:BB\\:CC\\:00\\:00\\:02\n");
    writeFile(dir + "/inuse", "*:AA\\:BB\\:CC\\:00\\:00\\:01:44\n");
    writeFile(dir + "/saved", "Workshop:802-11-wireless:wlan0\nOffice\\:2F:802-11-wireless:\nWired connection 1:802-3-ethernet:\n");
    writeFile(dir + "/sudo", R"(#!/bin/sh
D=$(dirname "$0")
[ "$1" = "-n" ] && shift
case "$*" in
  "nmcli -t -f SSID,BSSID,SECURITY,SIGNAL,CHAN device wifi list ifname "*)
    while [ -f "$D/hold" ]; do sleep 0.1; done
    cat "$D/scan" ;;
  "nmcli -t -f SSID,BSSID device wifi list") cat "$D/ssids" ;;
  "nmcli -t -f IN-USE,BSSID,CHAN dev wifi") cat "$D/inuse" ;;
  "nmcli -t -f NAME,TYPE,DEVICE connection show") cat "$D/saved" ;;
  "nmcli device status") echo "wlan0 wifi connected Workshop" ;;
  "ip link show eth0") echo "2: eth0: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500" ;;
esac
exit 0
)", true);
    writeFile(dir + "/udevadm", "#!/bin/sh\necho 'E: ID_BUS=sdio'\n", true);
    writeFile(dir + "/hostname", "#!/bin/sh\necho '192.168.1.20 fd00::20'\n", true);
    writeFile(dir + "/timedatectl", "#!/bin/sh\necho 'Europe/Berlin'\n", true);
    writeFile(dir + "/curl", "#!/bin/sh\nwhile [ -f \"$(dirname \"$0\")/hold\" ]; do sleep 0.1; done\nexit 22\n", true);
    qputenv("PATH", dir.toLocal8Bit() + ':' + qgetenv("PATH"));
}

// Answers the internet test with a page.
class TinyHttp : public QTcpServer {
public:
    TinyHttp()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    s->disconnectFromHost();
                });
            }
        });
    }
};

void feedDiagnostics(ControllerModel &controller)
{
    HardwareEvents *bus = controller.hwEvents;
    emit controller.comm->hardware_type(2);
    emit bus->voltage(DoublePair{24.12, 4.87});
    emit bus->probe_state(0);
    emit bus->toolset_state(1);
    emit bus->spindle_packet_loss(3);
    emit bus->gpio_inputs(InputFlags{true, false, false, true, false, false, false, false});
    emit bus->temperature(Temperatures{41, 0, 0, 0, 0});
    emit bus->limit_switches(0x04);
    emit bus->cpu_temperature(52.6);
    emit bus->current_time(QStringLiteral("2026-12-14 20:15:42"));
}

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();
    QTemporaryDir tools;
    installToolStubs(tools.path());
    TinyHttp web;
    NetworkWidget::default_internet_test_url() = QStringLiteral("http://127.0.0.1:%1/").arg(web.serverPort());
    // The page as on the panel computer, whatever machine takes the picture.
    PageFactory::setApplicationPageMaker([](ApplicationPages page, QWidget *parent, ControllerModel *controller) {
        if (page == ApplicationPages::DiagnosticPage)
            return static_cast<QWidget *>(new DiagnosticsView(parent, controller, true));
        return standins::applicationPage(page, parent, controller);
    });
    // A log with a few lines for the log tab.
    AppLog::instance()->setup_logging();
    LOG_INFO() << QStringLiteral("Application started.");
    LOG_DEBUG() << QStringLiteral("Looking for the controller on 1 port.");
    LOG_INFO() << QStringLiteral("Connected to /dev/ttyACM0");
    LOG_INFO() << QStringLiteral("Hardware: QMX-2 Version: 1.6.3");
    LOG_INFO() << QStringLiteral("Device serial number: QMX2-004217");
    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-panel-pages")});
        gallery::showOnScreen(window);
        QWidget *target = &window;
        std::unique_ptr<QTabWidget> frame;
        if (view == QLatin1String("diagnostics") || view == QLatin1String("diaglog") ||
            view == QLatin1String("diagdetect")) {
            window.change_page_handler(NavigationRequest{ApplicationPages::DiagnosticPage,
                                                         view == QLatin1String("diaglog") ? std::optional<int>(1)
                                                                                          : std::nullopt});
            feedDiagnostics(controller);
            if (view == QLatin1String("diagdetect")) {
                // Detect tapped, its lookup not answered yet.
                auto *page = window.findChild<DiagnosticsView *>();
                gallery::waitFor([page] { return page && page->timezone_label->text() != QLatin1String("?"); }, 30000);
                writeFile(tools.filePath(QStringLiteral("hold")), "");
                if (page) {
                    page->handle_detect_timezone();
                    // The time-zone row is at the foot of the hardware tab.
                    if (auto *scroll = page->findChild<QScrollArea *>())
                        scroll->ensureWidgetVisible(page->detect_button);
                }
            }
        } else if (view == QLatin1String("warmup")) {
            controller.display_message(MessageTypes::SPINDLE_WARMUP);
        } else if (view == QLatin1String("network") || view == QLatin1String("networkbusy")) {
            // The settings page's frame around its network tab, over the page area.
            frame = std::make_unique<QTabWidget>();
            frame->setObjectName(QStringLiteral("Settings"));
            auto *tab = new NetworkWidget(frame.get(), &controller);
            frame->addTab(new QWidget(), QStringLiteral("General"));
            frame->addTab(tab, QStringLiteral("Network"));
            frame->setCurrentIndex(1);
            frame->setGeometry(window.screen()->geometry());
            frame->show();
            // The scan answers later; the row is picked once it has.
            tab->scan_wifi();
            gallery::waitFor([tab] { return !tab->busy() && !tab->starting() && !tab->tools_running(); }, 30000);
            tab->ssid_selected(1);
            tab->available_list->selectRow(1);
            if (view == QLatin1String("networkbusy")) {
                // Scan tapped again, nmcli not answered yet.
                gallery::waitFor([tab] { return tab->scan_button->isEnabled(); }, 30000);
                writeFile(tools.filePath(QStringLiteral("hold")), "");
                tab->scan_button->click();
            }
            target = frame.get();
        }
        gallery::pump(1500);
        if (!gallery::savePicture(target->grab(), file))
            status = 1;
        frame.reset();
        controller.shutdown();
    }
    PageFactory::setApplicationPageMaker({});
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::galleryMain(argc, argv, "qmx-gallery-panel-pages", render, kShots);
}
