/*
 * Builds the network tab and runs it by calling nmcli, udevadm, ip and hostname, each of which
 * answers through a callback, so steps that belong together are chained rather than written one
 * below the other. An operator action sets m_busy and disables the buttons, looks up the chosen
 * adapter, runs its tools, reloads the lists where needed and ends in endAction, which gives the
 * buttons back unless an internet request is still open. The link in use is kept in current_ssid,
 * current_bssid and current_band, which currentSsidLater refreshes and the texts and tables then
 * read. The internet test has its own guards, m_testTools and m_request, because it can overlap an
 * action. A timer rescans while the tab is visible and updates the signal columns without touching
 * the busy state.
 */
#include "ui/system/NetworkWidget.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/settings/Settings.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/SystemCommand.h"
#include "ui/system/TestTrace.h"

#include <QApplication>
#include <QButtonGroup>
#include <QColor>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// These serve both as object names at construction and as the names handed to set_widget_style
// later, so a changed value has to match the style sheet in both uses.
const QString kEnabled = QStringLiteral("Network");
const QString kDisabled = QStringLiteral("NetworkDisabled");
const QString kWarning = QStringLiteral("NetworkWarning");
const QString kOk = QStringLiteral("NetworkOK");
// The alpha of 150 out of 255 lets the table's own background show through the green of the row in
// use.
const QColor kInUse(46, 125, 50, 150);
// The order is the order of probing, and adapter_for relies on these two names being the whole
// set: when one is the USB adapter, the other is taken as the internal one.
const QStringList kAdapters{QStringLiteral("wlan0"), QStringLiteral("wlan1")};

// The program that gets started is sudo, so nmcli itself has to be the first argument.
QStringList nmcli(const QStringList &args) { return QStringList{QStringLiteral("nmcli")} + args; }

QStringList udevadmArgs(const QString &adapter)
{
    return {QStringLiteral("info"), QStringLiteral("-p"), QStringLiteral("/sys/class/net/") + adapter};
}

// The field order is a contract with parse_scan, which reads SSID, BSSID, SECURITY, SIGNAL and
// CHAN by index 0 to 4. The -t switch gives one line per access point with colons between the
// fields.
QStringList scanArgs(const QString &adapter)
{
    return nmcli({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("SSID,BSSID,SECURITY,SIGNAL,CHAN"),
                  QStringLiteral("device"), QStringLiteral("wifi"), QStringLiteral("list"), QStringLiteral("ifname"),
                  adapter});
}

// The access point in use as C3 prints it: its BSSID and band (empty when the channel is
// no number); nothing when no line is marked in use.
struct InUse {
    QString bssid;
    QString band;
};
// Example: the line "*:AA\:BB\:CC\:DD\:EE\:FF:36" is unescaped, loses its first two characters and
// is cut at the last colon, which gives the BSSID AA:BB:CC:DD:EE:FF and channel 36, hence 5GHz.
std::optional<InUse> parseInUse(const QString &output)
{
    for (QString line : output.split(QLatin1Char('\n'))) {
        line.replace(QStringLiteral("\\:"), QStringLiteral(":"));
        if (line.size() <= 2 || !line.startsWith(QLatin1Char('*')))
            continue;
        const QString rest = line.mid(2);
        // After the unescaping above, the colons inside the BSSID look like separators; the last
        // one is the one before the channel.
        const qsizetype cut = rest.lastIndexOf(QLatin1Char(':'));
        InUse found{rest, QString()};
        if (cut >= 0) {
            found.bssid = rest.left(cut);
            bool ok = false;
            const int channel = rest.mid(cut + 1).trimmed().toInt(&ok);
            if (ok)
                found.band = NetworkWidget::band_of(channel);
        }
        return found;
    }
    return std::nullopt;
}

// The comparison is exact, so both sides must be unescaped: split_terse does it for this output
// and parseInUse for the BSSID. An empty result means no such line, or a line whose name is empty.
QString ssidOfBssid(const QString &output, const QString &bssid)
{
    for (const QStringList &fields : NetworkWidget::split_terse(output)) {
        if (fields.size() >= 2 && fields[1] == bssid)
            return fields[0];
    }
    return QString();
}

// Column order matters to the readers of these three queries: parseInUse expects the mark, BSSID
// and channel, ssidOfBssid expects name then BSSID, and fillSaved expects name, type and device.
const QStringList kInUseArgs{QStringLiteral("nmcli"), QStringLiteral("-t"), QStringLiteral("-f"),
                             QStringLiteral("IN-USE,BSSID,CHAN"), QStringLiteral("dev"), QStringLiteral("wifi")};
const QStringList kSsidsArgs{QStringLiteral("nmcli"), QStringLiteral("-t"), QStringLiteral("-f"),
                             QStringLiteral("SSID,BSSID"), QStringLiteral("device"), QStringLiteral("wifi"),
                             QStringLiteral("list")};
const QStringList kSavedArgs{QStringLiteral("nmcli"), QStringLiteral("-t"), QStringLiteral("-f"),
                             QStringLiteral("NAME,TYPE,DEVICE"), QStringLiteral("connection"), QStringLiteral("show")};
const QStringList kWiredArgs{QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("eth0")};

// LOWER_UP is the flag ip prints when the link has a carrier, that is, a cable with something live
// at the other end. A failed command counts as no cable.
bool wiredIn(const SystemCommandResult &link)
{
    return link.ok() && link.text().contains(QLatin1String("LOWER_UP"));
}

// The texts that mean no password is asked for. An empty text is among them, so a row without a
// security cell is treated as an open network.
bool isOpenSecurity(const QString &security)
{
    return security.isEmpty() || security == QLatin1String("--") || security == QLatin1String("Open") ||
           security == QLatin1String("None");
}

// Overwrites a secret's characters before its memory is released.
void wipe(QString &secret)
{
    // Clearing alone would release the memory with the characters still in it. Strings share their
    // data, and fill() detaches from a shared copy first, so each copy of a secret needs its own
    // wipe.
    secret.fill(QChar(u'\0'));
    secret.clear();
}

void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

} // namespace

// The controller must not be null: its settings are read in the initialiser list, before anything
// could check it.
NetworkWidget::NetworkWidget(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , m_settings(controller->settings)
    , m_network(new QNetworkAccessManager(this))
{
    setObjectName(kEnabled);
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;

    auto *statusGroup = new QGroupBox(QStringLiteral("Network Status"), this);
    auto *statusForm = new QFormLayout(statusGroup);
    auto rowLabel = [](const QString &text) {
        auto *label = new QLabel(text);
        label->setObjectName(kEnabled);
        label->setContentsMargins(40, 5, 20, 5);
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        return label;
    };
    adapter_status = new QLabel(QStringLiteral("None"));
    adapter_status->setObjectName(kEnabled);
    // Network names come from other people's access points. Plain text keeps the label from
    // rendering one that looks like markup.
    adapter_status->setTextFormat(Qt::PlainText);
    ip_address = new QLabel();
    ip_address->setObjectName(kEnabled);
    ip_address->setTextFormat(Qt::PlainText);
    statusForm->addRow(rowLabel(QStringLiteral("Adapter Status:")), adapter_status);
    statusForm->addRow(rowLabel(QStringLiteral("IP Address:")), ip_address);

    auto *adapterGroup = new QGroupBox(QStringLiteral("WiFi Adapter"), this);
    auto *adapterRow = new QHBoxLayout(adapterGroup);
    internal_button = new QRadioButton(QStringLiteral("Internal"), adapterGroup);
    internal_button->setObjectName(QStringLiteral("Settings"));
    adapterRow->addWidget(internal_button);
    adapterRow->addStretch();
    internal_button->setChecked(true);
    // Kept so that start_up can insert the External button at index 1, between Internal and the
    // stretch, once a USB adapter has been found.
    m_adapterRow = adapterRow;
    connect(internal_button, &QRadioButton::clicked, this, &NetworkWidget::handle_adapter);

    auto *internetRow = new QHBoxLayout();
    auto *internetLabel = new QLabel(QStringLiteral("Intenet Connection:"));
    internetLabel->setObjectName(kEnabled);
    connection_status = new QLabel(QStringLiteral("?"));
    connection_status->setObjectName(kWarning);
    connection_status->setAlignment(Qt::AlignCenter);
    test_button = new QPushButton(QStringLiteral("Test"));
    internetRow->addWidget(internetLabel);
    internetRow->addWidget(connection_status, 1);
    internetRow->addWidget(test_button);
    connect(test_button, &QPushButton::clicked, this, &NetworkWidget::test_connection);

    auto makeTable = [this](const QStringList &headers) {
        auto *table = new QTableWidget(0, int(headers.size()), this);
        table->setObjectName(kEnabled);
        table->horizontalHeader()->setObjectName(kEnabled);
        table->horizontalHeader()->setStretchLastSection(false);
        // The columns share the width from the start: an empty list (while a scan runs)
        // does not cut its headers.
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        table->verticalHeader()->setVisible(false);
        // Rows a finger can pick.
        table->verticalHeader()->setDefaultSectionSize(44);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        // The cells must stay as they were filled, because ssid_selected takes the name, security,
        // band and BSSID back from their text.
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setHorizontalHeaderLabels(headers);
        return table;
    };

    auto *savedGroup = new QGroupBox(QStringLiteral("Saved Networks"), this);
    auto *savedLayout = new QVBoxLayout(savedGroup);
    saved_list = makeTable({QStringLiteral("SSID"), QStringLiteral("Security"), QStringLiteral("Signal Strength")});
    savedLayout->addWidget(saved_list);
    auto *savedButtons = new QHBoxLayout();
    saved_connect_button = new QPushButton(QStringLiteral("CONNECT"));
    disconnect_button = new QPushButton(QStringLiteral("DISCONNECT"));
    delete_button = new QPushButton();
    delete_button->setIcon(QIcon(resource_path(QStringLiteral("res/delete.png"))));
    delete_button->setIconSize(QSize(icon_size, icon_size));
    delete_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    savedButtons->addStretch();
    savedButtons->addWidget(saved_connect_button);
    savedButtons->addSpacing(20);
    savedButtons->addWidget(disconnect_button);
    savedButtons->addSpacing(20);
    savedButtons->addWidget(delete_button);
    savedLayout->addLayout(savedButtons);

    auto *availableGroup = new QGroupBox(QStringLiteral("Available Networks"), this);
    auto *availableLayout = new QVBoxLayout(availableGroup);
    available_list = makeTable({QStringLiteral("SSID"), QStringLiteral("Security"), QStringLiteral("Band"),
                                QStringLiteral("Signal Strength"), QStringLiteral("BSSID")});
    // The BSSID is hidden from the operator but still filled in: ssid_selected reads it, and
    // wifi_connect uses it to reach the very access point that was picked.
    available_list->setColumnHidden(4, true);
    availableLayout->addWidget(available_list);
    scan_button = new QPushButton(QStringLiteral("Scan"));
    connect_button = new QPushButton(QStringLiteral("Connect"));
    availableLayout->addWidget(scan_button);
    availableLayout->addWidget(connect_button);

    for (QPushButton *button : {test_button, saved_connect_button, disconnect_button, delete_button, scan_button,
                                connect_button}) {
        button->setObjectName(kEnabled);
        button->setMinimumHeight(60);
    }
    // Set after the loop above, because the fixed size has to replace the minimum height of 60
    // given there to each button.
    delete_button->setFixedSize(icon_size + 20, icon_size + 20);
    saved_connect_button->setMinimumWidth(160);
    disconnect_button->setMinimumWidth(160);
    test_button->setMinimumWidth(120);

    connect(saved_list, &QTableWidget::cellClicked, this, [this](int row) { saved_selected(row); });
    connect(available_list, &QTableWidget::cellClicked, this, [this](int row) { ssid_selected(row); });
    // The lambdas read the selection at the time of the click, so the slot works on the row picked
    // last rather than on the value at construction.
    connect(saved_connect_button, &QPushButton::clicked, this, [this] { connect_network(saved_ssid); });
    connect(disconnect_button, &QPushButton::clicked, this, &NetworkWidget::disconnect_network);
    connect(delete_button, &QPushButton::clicked, this, [this] { forget_network(saved_ssid); });
    connect(scan_button, &QPushButton::clicked, this, &NetworkWidget::scan_wifi);
    connect(connect_button, &QPushButton::clicked, this, [this] { wifi_connect(target_ssid); });
    // The periodic scan reaches the tables through this signal instead of a direct call, so other
    // listeners can follow the same results.
    connect(this, &NetworkWidget::signals_updated, this, &NetworkWidget::update_signal_strengths_ui);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(statusGroup);
    layout->addWidget(adapterGroup);
    layout->addLayout(internetRow);
    // Upright screens stack the two lists and share the height equally; wide ones put them side by
    // side and leave a small stretch below.
    if (portrait) {
        layout->addWidget(savedGroup, 1);
        layout->addWidget(availableGroup, 1);
    } else {
        auto *lists = new QHBoxLayout();
        lists->addWidget(savedGroup);
        lists->addWidget(availableGroup);
        layout->addLayout(lists, 10);
        layout->addStretch(1);
    }

    // The tools answer after the tab is built: a hung one never holds up the program's start.
    QTimer::singleShot(0, this, &NetworkWidget::start_up);

    // Only created here. showEvent starts it and hideEvent stops it, so no new refresh begins
    // while the tab is hidden.
    signal_timer = new QTimer(this);
    signal_timer->setInterval(kSignalRefreshMs);
    connect(signal_timer, &QTimer::timeout, this, &NetworkWidget::refresh_signals);
    // Nothing of ours may outlive the program.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &NetworkWidget::stop_background_work);
}

NetworkWidget::~NetworkWidget()
{
    stop_background_work();
    // A test still under way ends here, without reaching a half-destroyed tab.
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>()) {
        // Disconnecting comes first because abort() makes the reply emit its error and finished
        // signals, which would otherwise call back into this object during its destruction.
        reply->disconnect(this);
        reply->abort();
    }
}

void NetworkWidget::start_up()
{
    // Nothing here waits: a hung tool holds neither the program's start nor the operator.
    externalAdapterLater(0, [this](std::optional<QString> external) {
        // Ends both paths of the look-up. When no External button is offered, the stored choice is
        // reset to internal; otherwise chosenAdapterLater would go on asking for an adapter that
        // is not there.
        auto chosen = [this] {
            if (external_button && m_settings->getBool(MachSettings::wifi_external)) {
                external_button->setChecked(true);
            } else {
                internal_button->setChecked(true);
                m_settings->set_parameter(MachSettings::wifi_external, false);
            }
            // The start counts as finished when the first test's tools have answered. The internet
            // request may still be open then.
            testLater([this] { m_starting = false; });
        };
        if (!external) {
            chosen();
            return;
        }
        // "External" only for a USB adapter that NetworkManager also manages.
        toolLater(QStringLiteral("sudo"), nmcli({QStringLiteral("device"), QStringLiteral("status")}),
                  [this, chosen, adapter = *external](const SystemCommandResult &status) {
                      if (status.ok() && status.text().contains(adapter) && !external_button) {
                          // It gets the same parent as the internal button, which makes Qt treat
                          // the two radio buttons as one exclusive group.
                          external_button = new QRadioButton(QStringLiteral("External"), internal_button->parentWidget());
                          external_button->setObjectName(QStringLiteral("Settings"));
                          m_adapterRow->insertWidget(1, external_button);
                          connect(external_button, &QRadioButton::clicked, this, &NetworkWidget::handle_adapter);
                      }
                      chosen();
                  });
    });
}

int &NetworkWidget::default_tool_limit_ms()
{
    // Handed out by reference, so an assignment changes it for the whole program. toolLater uses
    // it as an upper bound, even for calls that pass a larger limit of their own.
    static int limit = SystemCommand::kTimeLimitMs;
    return limit;
}

QString &NetworkWidget::default_internet_test_url()
{
    static QString url = QStringLiteral("https://example.com/");
    return url;
}

// ---- parsing ----------------------------------------------------------------------

QList<QStringList> NetworkWidget::split_terse(const QString &output)
{
    // Example: "My\:Net:WPA2" becomes the two fields "My:Net" and "WPA2". Only an escaped colon is
    // undone; other backslashes stay in the text. An empty line in the middle gives a record with
    // one empty field, so callers check the size or use value().
    QList<QStringList> records;
    // Without the trimming, the newline at the end of the output would add one more record holding
    // a single empty field.
    const QString text = output.trimmed();
    if (text.isEmpty())
        return records;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        QStringList fields;
        QString field;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            // The length check makes a backslash at the very end of a line an ordinary character
            // instead of reading past the line.
            if (c == QLatin1Char('\\') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char(':')) {
                field += QLatin1Char(':');
                ++i;
            } else if (c == QLatin1Char(':')) {
                fields << field;
                field.clear();
            } else {
                field += c;
            }
        }
        // The last field has no colon after it, so it is added here. This also keeps empty fields
        // at the end: "a::" gives three fields.
        fields << field;
        records << fields;
    }
    return records;
}

QString NetworkWidget::band_of(int channel)
{
    // Accepts a channel number or a frequency: 6 and 2412 give 2.4GHz, 36 and 5180 give 5GHz. A
    // channel that could not be read arrives from parse_scan as 0 and therefore counts as 2.4GHz.
    return channel < 36 || (channel >= 2400 && channel <= 2500) ? QStringLiteral("2.4GHz") : QStringLiteral("5GHz");
}

QString NetworkWidget::signal_text(int strength)
{
    // The lowest bar is drawn for each strength and these seven limits add the higher ones.
    // Example: 60 exceeds 12, 25, 37 and 50, so the text is "[60]", five rising bars and three
    // spaces. A value equal to a limit does not pass it.
    static const int thresholds[] = {12, 25, 37, 50, 62, 75, 87};
    QString text = QStringLiteral("[%1]").arg(strength);
    text += QChar(0x2581);
    for (int i = 0; i < 7; ++i)
        text += strength > thresholds[i] ? QChar(char16_t(0x2582 + i)) : QLatin1Char(' ');
    return text;
}

bool NetworkWidget::unsafe_leading_name(const QString &name)
{
    // The second test catches the beginnings of "help" as well: "h", "he", "hel" and "help" are
    // refused, while "helper" passes. Each text starts with an empty one, hence the extra check
    // for an empty name.
    return name.startsWith(QLatin1Char('-')) || (!name.isEmpty() && QStringLiteral("help").startsWith(name));
}

QList<NetworkWidget::ScanEntry> NetworkWidget::parse_scan(const QString &output)
{
    // An entry holds name, BSSID, security, signal text and band, in that order, and the rest of
    // the code reads them by index. Networks that hide their name are dropped. Short lines are
    // tolerated through value(), and a signal that is no number becomes 0.
    QList<ScanEntry> entries;
    for (const QStringList &fields : split_terse(output)) {
        if (fields.value(0).isEmpty())
            continue;
        entries << ScanEntry{fields.value(0), fields.value(1), fields.value(2),
                             signal_text(fields.value(3).toInt()), band_of(fields.value(4).toInt())};
    }
    return entries;
}

// ---- adapters and queries ------------------------------------------------------------

std::optional<QString> NetworkWidget::adapter_for(bool external, const std::optional<QString> &externalAdapter)
{
    if (external)
        return externalAdapter;
    // The internal adapter is wlan0 unless the USB one has taken that name: external wlan0 gives
    // wlan1, external wlan1 or none gives wlan0. For the external choice above, no adapter found
    // means no result, which callers have to handle.
    return externalAdapter == QLatin1String("wlan0") ? QStringLiteral("wlan1") : QStringLiteral("wlan0");
}

void NetworkWidget::showCurrentSsid()
{
    // Shows what currentSsidLater stored last and asks no tool itself, so it belongs in that
    // call's continuation.
    if (current_ssid.isEmpty())
        adapter_status->setText(QStringLiteral("No connection"));
    else if (!current_band.isEmpty())
        adapter_status->setText(QStringLiteral("Connected to %1 (%2)").arg(current_ssid, current_band));
    else
        adapter_status->setText(QStringLiteral("Connected to %1").arg(current_ssid));
}

void NetworkWidget::showTestText(const QString &text)
{
    // An operator action under way keeps its own text until it ends.
    if (!m_busy)
        adapter_status->setText(text);
}

void NetworkWidget::update_current_ssid()
{
    currentSsidLater([this] { showCurrentSsid(); });
}

// ---- lists ----------------------------------------------------------------------------

void NetworkWidget::resetTable(QTableWidget *table, const QStringList &headers)
{
    table->setRowCount(0);
    table->setHorizontalHeaderLabels(headers);
}

void NetworkWidget::addRow(QTableWidget *table, const QStringList &cells, bool highlight, const QString &plainSsid)
{
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < cells.size(); ++column) {
        auto *item = new QTableWidgetItem(cells[column]);
        // update_signal_strengths_ui rewrites the visible text to something like "Home (5GHz)", so
        // the bare name is stored beside it for later use as the profile's name.
        if (column == 0 && table == saved_list)
            item->setData(Qt::UserRole, plainSsid);
        if (highlight)
            item->setBackground(kInUse);
        table->setItem(row, column, item);
    }
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

void NetworkWidget::get_saved_networks()
{
    resetTable(saved_list, {QStringLiteral("SSID"), QStringLiteral("Security"), QStringLiteral("Signal Strength")});
    savedNetworksLater([] {});
}

void NetworkWidget::fillSaved(const QString &savedOutput, const QList<ScanEntry> &scan, const QString &highlight)
{
    // Emptied again at the moment of filling: several reloads can overlap, and each must replace
    // the rows of the one before instead of adding to them.
    resetTable(saved_list, {QStringLiteral("SSID"), QStringLiteral("Security"), QStringLiteral("Signal Strength")});
    for (const QStringList &fields : split_terse(savedOutput)) {
        if (fields.size() < 3)
            continue;
        const QString &name = fields[0];
        // A profile not in use has no device, so its type decides; one in use is also recognised
        // by the adapter it runs on.
        const bool wifi = kAdapters.contains(fields[2]) || fields[1] == QLatin1String("802-11-wireless");
        if (!wifi)
            continue;
        QString security;
        QString signal;
        for (const ScanEntry &entry : scan) {
            if (entry[0] != name)
                continue;
            // Several access points can share the name in use. The one with the current BSSID wins
            // wherever it stands in the scan, and the first with the same name serves until it is
            // found. For other networks the first match is enough.
            if (name == current_ssid && !current_bssid.isEmpty()) {
                if (entry[1] == current_bssid) {
                    security = entry[2];
                    signal = entry[3];
                    break;
                }
                if (security.isEmpty()) {
                    security = entry[2];
                    signal = entry[3];
                }
            } else {
                security = entry[2];
                signal = entry[3];
                break;
            }
        }
        addRow(saved_list, {name, security, signal}, !highlight.isEmpty() && name == highlight, name);
    }
}

// ---- the tab's questions ---------------------------------------------------------------

void NetworkWidget::toolLater(const QString &program, const QStringList &args,
                              std::function<void(const SystemCommandResult &)> then, int limitMs,
                              const QByteArray &input)
{
    // Processes that are gone are dropped here, so the list does not grow. The others stay in it
    // for tools_running to see and for stop_background_work to stop.
    m_later.removeIf([](const QPointer<QProcess> &p) { return p.isNull(); });
    m_later << SystemCommand::start(this, program, args, std::move(then), std::min(limitMs, default_tool_limit_ms()),
                                    input);
}

bool NetworkWidget::tools_running() const
{
    // A finished process can still exist for a while before it is deleted, so the done mark is
    // checked besides the pointer.
    for (const QPointer<QProcess> &p : m_later)
        if (p && !p->property("qmxDone").toBool())
            return true;
    return false;
}

void NetworkWidget::externalAdapterLater(int stage, std::function<void(std::optional<QString>)> then)
{
    // Ends the walk through kAdapters. With wlan1 as the USB adapter, stage 0 fails and stage 1
    // reports "wlan1"; with no USB adapter, stage 2 lands here and reports none.
    if (stage >= int(kAdapters.size())) {
        then(std::nullopt);
        return;
    }
    const QString adapter = kAdapters[stage];
    toolLater(QStringLiteral("udevadm"), udevadmArgs(adapter), [this, stage, adapter, then](const SystemCommandResult &info) {
        if (info.started && !info.timedOut && info.text().contains(QLatin1String("USB")))
            then(adapter);
        else
            externalAdapterLater(stage + 1, then);
    });
}

void NetworkWidget::chosenAdapterLater(std::function<void(std::optional<QString>)> then)
{
    // The setting is read when the look-up has answered, so a choice changed in the meantime still
    // counts.
    externalAdapterLater(0, [this, then](std::optional<QString> external) {
        then(adapter_for(m_settings->getBool(MachSettings::wifi_external), external));
    });
}

void NetworkWidget::scanLater(std::function<void(std::optional<QList<ScanEntry>>)> then)
{
    // The two kinds of nothing differ: no value means there is no adapter to scan with, while an
    // empty list means the scan failed or found no named network.
    chosenAdapterLater([this, then](std::optional<QString> adapter) {
        if (!adapter) {
            then(std::nullopt);
            return;
        }
        toolLater(QStringLiteral("sudo"), scanArgs(*adapter), [then](const SystemCommandResult &scan) {
            then(scan.ok() ? parse_scan(scan.text()) : QList<ScanEntry>{});
        });
    });
}

void NetworkWidget::currentSsidLater(Then then)
{
    // Two queries are needed: the first finds the access point marked in use, the second turns its
    // BSSID into a name. The three fields change together once the last answer is in, and a failed
    // first query clears them. The continuation runs on each path, since callers may be waiting in
    // it to end an action.
    toolLater(QStringLiteral("sudo"), kInUseArgs, [this, then](const SystemCommandResult &result) {
        const std::optional<InUse> inUse = result.ok() ? parseInUse(result.text()) : std::nullopt;
        if (!inUse) {
            current_band.clear();
            current_bssid.clear();
            current_ssid.clear();
            then();
            return;
        }
        toolLater(QStringLiteral("sudo"), kSsidsArgs, [this, then, found = *inUse](const SystemCommandResult &ssids) {
            current_band = found.band;
            current_bssid = found.bssid;
            current_ssid = ssids.ok() ? ssidOfBssid(ssids.text(), found.bssid) : QString();
            then();
        });
    });
}

void NetworkWidget::wiredLater(std::function<void(bool)> then)
{
    toolLater(QStringLiteral("sudo"), kWiredArgs, [then](const SystemCommandResult &link) { then(wiredIn(link)); });
}

void NetworkWidget::ipAddressLater()
{
    toolLater(QStringLiteral("hostname"), {QStringLiteral("-I")}, [this](const SystemCommandResult &host) {
        // The tool prints the addresses of all interfaces in one line. The first is shown, and an
        // empty answer clears the label.
        ip_address->setText(host.text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).value(0));
    });
}

void NetworkWidget::savedNetworksLater(Then then)
{
    // Asks for the link in use, the cable, the saved profiles and a scan, one after the other, and
    // fills the table from all four. Each path must end in the continuation, because finishAction
    // releases the controls there.
    currentSsidLater([this, then] {
        wiredLater([this, then](bool wired) {
            // While a cable is in, no saved network is highlighted, even when Wi-Fi is connected
            // as well.
            const QString highlight = wired ? QString() : current_ssid;
            toolLater(QStringLiteral("sudo"), kSavedArgs, [this, then, highlight](const SystemCommandResult &saved) {
                if (!saved.ok()) {
                    resetTable(saved_list, {QStringLiteral("SSID"), QStringLiteral("Security"),
                                            QStringLiteral("Signal Strength")});
                    then();
                    return;
                }
                scanLater([this, then, highlight, text = saved.text()](std::optional<QList<ScanEntry>> scan) {
                    fillSaved(text, scan.value_or(QList<ScanEntry>{}), highlight);
                    then();
                });
            });
        });
    });
}

void NetworkWidget::scan_wifi()
{
    if (!beginAction())
        return;
    // The old rows go before the scan starts, so the operator cannot pick a network from an
    // outdated list meanwhile.
    resetTable(available_list, {QStringLiteral("SSID"), QStringLiteral("Security"), QStringLiteral("Band"),
                                QStringLiteral("Signal Strength"), QStringLiteral("BSSID")});
    adapter_status->setText(QStringLiteral("Scanning for networks"));
    scanLater([this](std::optional<QList<ScanEntry>> scan) {
        currentSsidLater([this, found = scan.value_or(QList<ScanEntry>{})] {
            showCurrentSsid();
            // The entry's order differs from the table's: name, security, band, signal and BSSID
            // are taken from indexes 0, 2, 4, 3 and 1 to match the headers.
            for (const ScanEntry &entry : found)
                addRow(available_list, {entry[0], entry[2], entry[4], entry[3], entry[1]}, false);
            endAction();
        });
    });
}

void NetworkWidget::saved_selected(int row)
{
    QTableWidgetItem *item = saved_list->item(row, 0);
    if (!item)
        return;
    // The stored name is preferred because the visible one may carry a band, and a profile is
    // looked up under its bare name.
    const QVariant stored = item->data(Qt::UserRole);
    saved_ssid = stored.isValid() ? stored.toString() : item->text();
}

void NetworkWidget::ssid_selected(int row)
{
    auto text = [&](int column) {
        QTableWidgetItem *item = available_list->item(row, column);
        return item ? item->text() : QString();
    };
    // These four belong to one row and are replaced together. The numbers follow the headers set
    // in the constructor, with column 3, the signal, left out. A missing cell gives an empty text.
    target_ssid = text(0);
    target_security = text(1);
    target_band = text(2);
    target_bssid = text(4);
}

void NetworkWidget::handle_adapter()
{
    // Stores the choice and nothing else: the connection stays as it is, and the next adapter
    // look-up picks the setting up.
    m_settings->set_parameter(MachSettings::wifi_external, external_button && external_button->isChecked());
}

// ---- periodic signal refresh ---------------------------------------------------------

void NetworkWidget::refresh_signals()
{
    // With both lists empty there is no signal to update, so the scan is saved.
    if (saved_list->rowCount() == 0 && available_list->rowCount() == 0)
        return;
    // One refresh at a time: a tick that finds one under way is skipped.
    if (refresh_running())
        return;
    refreshStep(0, std::nullopt);
}

// Runs without blocking the tab: the adapter look-up (udevadm for wlan0, then wlan1) and
// the scan, one tool after the other.
void NetworkWidget::refreshStep(int stage, std::optional<QString> externalAdapter)
{
    if (stage < int(kAdapters.size())) {
        const QString adapter = kAdapters[stage];
        m_refresh = SystemCommand::start(this, QStringLiteral("udevadm"), udevadmArgs(adapter),
                                         [this, stage, adapter](const SystemCommandResult &info) {
                                             // Cleared before going on, so that m_refresh stands
                                             // for a process under way and not for one that has
                                             // answered.
                                             m_refresh.clear();
                                             // A USB adapter ends the look-up early: the stage
                                             // jumps past the list and the call goes straight to
                                             // the scan below.
                                             if (info.started && !info.timedOut &&
                                                 info.text().contains(QLatin1String("USB")))
                                                 refreshStep(int(kAdapters.size()), adapter);
                                             else
                                                 refreshStep(stage + 1, std::nullopt);
                                         });
        return;
    }
    const std::optional<QString> adapter =
        adapter_for(m_settings->getBool(MachSettings::wifi_external), externalAdapter);
    // The external adapter is chosen but was not found. The refresh ends without a message and the
    // next tick tries again.
    if (!adapter)
        return;
    m_refresh = SystemCommand::start(this, QStringLiteral("sudo"), scanArgs(*adapter),
                                     [this](const SystemCommandResult &scan) {
                                         m_refresh.clear();
                                         // A failed scan is reported as an empty list. The
                                         // available rows then keep their last strengths, while
                                         // the saved rows lose theirs.
                                         emit signals_updated(scan.ok() ? parse_scan(scan.text())
                                                                        : QList<ScanEntry>{});
                                     });
}

void NetworkWidget::update_signal_strengths_ui(const QList<QStringList> &entries)
{
    for (int row = 0; row < available_list->rowCount(); ++row) {
        QTableWidgetItem *ssid = available_list->item(row, 0);
        QTableWidgetItem *band = available_list->item(row, 2);
        QTableWidgetItem *signal = available_list->item(row, 3);
        if (!ssid || !band || !signal)
            continue;
        for (const ScanEntry &entry : entries) {
            // The band is part of the match because one name can be listed twice: "Home" on 2.4GHz
            // must not take the strength of "Home" on 5GHz.
            if (entry[0] == ssid->text() && entry[4] == band->text()) {
                signal->setText(entry[3]);
                break;
            }
        }
    }
    for (int row = 0; row < saved_list->rowCount(); ++row) {
        QTableWidgetItem *first = saved_list->item(row, 0);
        QTableWidgetItem *signal = saved_list->item(row, 2);
        if (!first || !signal)
            continue;
        QVariant stored = first->data(Qt::UserRole);
        // A row without a stored name gets it from its visible text now, before that text is
        // changed below.
        if (!stored.isValid()) {
            stored = first->text();
            first->setData(Qt::UserRole, stored);
        }
        const QString name = stored.toString();
        const ScanEntry *found = nullptr;
        // For the network in use, only its own access point counts; another one with the same name
        // could be much stronger or weaker than the actual link.
        if (name == current_ssid && !current_bssid.isEmpty()) {
            for (const ScanEntry &entry : entries)
                if (entry[0] == name && entry[1] == current_bssid && !found)
                    found = &entry;
        } else {
            for (const ScanEntry &entry : entries)
                if (entry[0] == name && !found)
                    found = &entry;
        }
        if (found) {
            // Built from the stored name each time, so the band is replaced at each refresh and
            // does not pile up behind the name.
            first->setText(QStringLiteral("%1 (%2)").arg(name, (*found)[4]));
            signal->setText((*found)[3]);
        } else {
            first->setText(name);
            signal->setText(QString());
        }
    }
}

void NetworkWidget::stop_background_work()
{
    // Runs when the program quits and again from the destructor. The second call finds the
    // pointers cleared and the list empty.
    if (signal_timer)
        signal_timer->stop();
    SystemCommand::stop(m_refresh);
    m_refresh.clear();
    // The list is emptied before the first process is stopped, so the loop walks its own copy even
    // if stopping one changes m_later.
    for (const QPointer<QProcess> &p : std::exchange(m_later, {}))
        SystemCommand::stop(p);
}

void NetworkWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Starting restarts the interval, so the first refresh comes a full interval after the tab
    // appears.
    signal_timer->start(kSignalRefreshMs);
}

void NetworkWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    signal_timer->stop();
}

// ---- actions --------------------------------------------------------------------------

void NetworkWidget::inform(const QString &title, const QString &text, bool parented)
{
    traceText("NETWORK", "message", text);
    MessageBox(parented ? this : nullptr, title, text, Qt::PlainText);
}

bool NetworkWidget::beginAction()
{
    // A false result means another action is running and the caller must do nothing. After a true
    // one, each path has to reach endAction, or the buttons stay disabled.
    if (m_busy)
        return false;
    m_busy = true;
    set_controls_enabled(false);
    return true;
}

void NetworkWidget::endAction()
{
    // Must come before set_controls_enabled, which keeps the buttons disabled for as long as this
    // flag is set.
    m_busy = false;
    // An internet request under way gives the controls back when it ends.
    if (m_request)
        return;
    set_controls_enabled(true);
    // With a cable in, connecting and disconnecting Wi-Fi stay disabled, while test, scan and
    // delete come back.
    if (m_wired)
        for (QWidget *w : std::initializer_list<QWidget *>{saved_connect_button, connect_button, disconnect_button})
            widget_set_enabled(w, false);
}

void NetworkWidget::finishAction(const QString &title, const QString &message)
{
    // The saved list is reloaded while the action still counts as busy, so the buttons return
    // together with the new list.
    savedNetworksLater([this, title, message] {
        endAction();
        // Last: nothing of the tab is touched once the message has been shown.
        if (!message.isEmpty())
            inform(title, message);
    });
}

void NetworkWidget::wifi_connect(const std::optional<QString> &ssid)
{
    if (m_busy)
        return;
    if (!ssid) {
        inform(QString(), QStringLiteral("Please select a WiFi network"), false);
        return;
    }
    // nmcli takes the name right after "connect": one that reads as an option or as
    // "help" would change what it does.
    if (unsafe_leading_name(*ssid)) {
        inform(QString(), QStringLiteral("Error starting network connection."));
        return;
    }
    // The row picked now: the lists stay live while the tools run.
    const QString band = target_band;
    const QString bssid = target_bssid;
    // Wiped once handed to nmcli, or when the action is dropped on the way.
    std::shared_ptr<QByteArray> secret(new QByteArray, [](QByteArray *bytes) {
        wipe(*bytes);
        delete bytes;
    });
    if (!isOpenSecurity(target_security)) {
        // Other events are handled while the keyboard is open, so the tab may be gone or another
        // action may have begun by the time it closes. The pointer and m_busy are therefore
        // checked before anything else is touched.
        QPointer<NetworkWidget> alive(this);
        auto [typed, accepted] = KeyboardDialog::getString(this, QString(), QStringLiteral("Enter SSID password:"),
                                                           QString(), KeyboardDialog::Echo::Hidden);
        if (!alive || m_busy || !accepted || typed.isEmpty()) {
            wipe(typed);
            // Cancelling or entering nothing gives up the connection attempt and just reloads the
            // saved list.
            if (alive && !m_busy)
                get_saved_networks();
            return;
        }
        QByteArray utf8 = typed.toUtf8();
        wipe(typed);
        // nmcli asks for the missing secret and reads it from standard input: the
        // password never stands among the arguments, which any user can list.
        secret->reserve(utf8.size() + 1);
        // Thanks to the room reserved above, neither append has to move the bytes, which would
        // leave a copy of the password behind in released memory. The newline ends the line nmcli
        // reads.
        secret->append(utf8).append('\n');
        wipe(utf8);
    }

    // The result needs no check: m_busy was tested above, and no event has been handled since.
    beginAction();
    chosenAdapterLater([this, ssid = *ssid, band, bssid, secret](std::optional<QString> adapter) {
        if (!adapter) {
            endAction();
            inform(QStringLiteral("Error"), QStringLiteral("Unable to detect WiFi adapter."));
            return;
        }
        // The adapter is released first. Whether that worked is not asked, since the connect that
        // follows gives its own answer.
        disconnectLater(*adapter, [this, ssid, band, bssid, secret, adapter = *adapter] {
            adapter_status->setText(QStringLiteral("Connecting to %1").arg(ssid));
            // With -n, sudo fails at once instead of prompting for a password of its own, which
            // nobody could answer here.
            QStringList args{QStringLiteral("-n"), QStringLiteral("nmcli")};
            if (!secret->isEmpty())
                args << QStringLiteral("--ask");
            args << QStringLiteral("d") << QStringLiteral("wifi") << QStringLiteral("connect") << ssid;
            // Naming the access point keeps nmcli from choosing another one with the same name.
            // For a picked row the arguments end like "d wifi connect Home bssid AA:BB:CC:DD:EE:FF
            // ifname wlan0".
            if (!bssid.isEmpty())
                args << QStringLiteral("bssid") << bssid;
            args << QStringLiteral("ifname") << adapter;
            toolLater(
                QStringLiteral("sudo"), args,
                [this, ssid, band, adapter](const SystemCommandResult &result) {
                    if (result.ok())
                        connectedLater(ssid, band, adapter);
                    else
                        finishAction(QString(), QStringLiteral("Error starting network connection."));
                },
                kConnectLimitMs, *secret);
            wipe(*secret);
        });
    });
}

// The connect has answered: the band the operator picked is pinned on the profile and,
// when another access point was taken, the profile is brought up again on it.
void NetworkWidget::connectedLater(const QString &ssid, const QString &band, const QString &adapter)
{
    currentSsidLater([this, ssid, band, adapter] {
        showCurrentSsid();
        // NetworkManager calls the bands "bg" and "a", so "2.4GHz" becomes bg and "5GHz" becomes
        // a. Any other text leaves this empty, and the connection is then judged as it stands.
        QString nmBand;
        if (band.contains(QLatin1String("2.4")))
            nmBand = QStringLiteral("bg");
        else if (band.contains(QLatin1Char('5')))
            nmBand = QStringLiteral("a");
        if (band.isEmpty() || nmBand.isEmpty()) {
            connectOutcome();
            return;
        }
        // The profile is addressed by the network's name. The outcome of this call is ignored,
        // because the band actually in use is queried next and decides what happens.
        toolLater(QStringLiteral("sudo"),
                  nmcli({QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("id"), ssid,
                         QStringLiteral("wifi.band"), nmBand}),
                  [this, ssid, band, adapter](const SystemCommandResult &) {
                      currentSsidLater([this, ssid, band, adapter] {
                          // Already on the wanted band, so the link is left up and the second
                          // activation is skipped.
                          if (current_band == band) {
                              connectOutcome();
                              return;
                          }
                          adapter_status->setText(QStringLiteral("Switching to %1...").arg(band));
                          toolLater(QStringLiteral("sudo"),
                                    nmcli({QStringLiteral("connection"), QStringLiteral("up"), QStringLiteral("id"),
                                           ssid, QStringLiteral("ifname"), adapter}),
                                    [this](const SystemCommandResult &) {
                                        currentSsidLater([this] {
                                            showCurrentSsid();
                                            connectOutcome();
                                        });
                                    });
                      });
                  });
    });
}

void NetworkWidget::connectOutcome()
{
    // Judges by the link just queried and not by the tools' exit codes, so it must be called from
    // a currentSsidLater continuation.
    if (current_ssid.isEmpty()) {
        finishAction(QString(), QStringLiteral("Failed to connect to network."));
        return;
    }
    // Started while the action is still busy, so the test leaves the status text alone. If its
    // request is open when the action ends, endAction leaves the buttons to the request.
    test_connection();
    // The name is copied now because the test started above queries the link too and can overwrite
    // current_ssid before this answer arrives.
    wiredLater([this, ssid = current_ssid](bool wired) {
        finishAction(QString(), wired ? QStringLiteral("SSID %1 saved (wired connection is active).").arg(ssid)
                                      : QStringLiteral("Connected to %1").arg(ssid));
    });
}

void NetworkWidget::connect_network(const std::optional<QString> &ssid)
{
    if (m_busy)
        return;
    if (!ssid) {
        inform(QString(), QStringLiteral("Please select a saved WiFi network"));
        return;
    }
    beginAction();
    chosenAdapterLater([this, ssid = *ssid](std::optional<QString> adapter) {
        if (!adapter) {
            endAction();
            return;
        }
        adapter_status->setText(QStringLiteral("Connecting to %1").arg(ssid));
        connection_status->setText(QStringLiteral("WAIT"));
        toolLater(QStringLiteral("sudo"),
                  nmcli({QStringLiteral("connection"), QStringLiteral("up"), QStringLiteral("id"), ssid,
                         QStringLiteral("ifname"), *adapter}),
                  [this, ssid](const SystemCommandResult &result) {
                      // Ended before the test starts, since showTestText keeps quiet while an
                      // action is busy and the text would stay at "Connecting to". The test also
                      // reloads the saved list, so finishAction is not needed here.
                      endAction();
                      if (result.ok())
                          test_connection();
                      else
                          inform(QStringLiteral("Error"), QStringLiteral("Failed to connect to network: %1").arg(ssid));
                  });
    });
}

void NetworkWidget::disconnectLater(const QString &adapter, Then then)
{
    toolLater(QStringLiteral("sudo"), nmcli({QStringLiteral("device"), QStringLiteral("disconnect"), adapter}),
              [this, then](const SystemCommandResult &) {
                  // Shown whatever the tool answered. A caller that needs the true state has to
                  // query it afterwards.
                  adapter_status->setText(QStringLiteral("Disconnected"));
                  ip_address->clear();
                  setConnectionStatus(QStringLiteral("DISCONNECTED"), kWarning);
                  wiredLater([this, then](bool wired) {
                      // With a cable in, the test puts the connected state back in place of the
                      // one just shown. The continuation does not wait for it.
                      if (wired)
                          test_connection();
                      then();
                  });
              });
}

void NetworkWidget::disconnect_network()
{
    if (!beginAction())
        return;
    chosenAdapterLater([this](std::optional<QString> adapter) {
        if (!adapter) {
            endAction();
            return;
        }
        adapter_status->setText(QStringLiteral("Disconnecting"));
        // The empty message makes finishAction reload the list and release the buttons without
        // showing a box.
        disconnectLater(*adapter, [this] { finishAction(QString(), QString()); });
    });
}

void NetworkWidget::forget_network(const std::optional<QString> &ssid)
{
    if (m_busy)
        return;
    if (!ssid) {
        inform(QString(), QStringLiteral("Please select a saved WiFi network"));
        return;
    }
    beginAction();
    const QString shown = adapter_status->text();
    const QString removing = QStringLiteral("Removing %1").arg(*ssid);
    adapter_status->setText(removing);
    toolLater(QStringLiteral("sudo"),
              nmcli({QStringLiteral("connection"), QStringLiteral("delete"), QStringLiteral("id"), *ssid}),
              [this, shown, removing](const SystemCommandResult &result) {
                  // The link's own text again, unless something newer took its place.
                  if (adapter_status->text() == removing)
                      adapter_status->setText(shown);
                  finishAction(QString(), result.ok() ? QStringLiteral("Network removed.")
                                                      : QStringLiteral("Error removing network."));
              });
}

void NetworkWidget::widget_set_enabled(QWidget *widget, bool enabled)
{
    widget->setEnabled(enabled);
    set_widget_style(widget, enabled ? kEnabled : kDisabled);
    // Painted at once, so the change is visible before the event loop gets its next turn.
    widget->repaint();
}

void NetworkWidget::set_controls_enabled(bool enabled)
{
    // An operator action under way keeps them all disabled until it ends.
    for (QWidget *w : std::initializer_list<QWidget *>{test_button, saved_connect_button, disconnect_button,
                                                       delete_button, scan_button, connect_button})
        widget_set_enabled(w, enabled && !m_busy);
}

// ---- link state and internet test ----------------------------------------------------

void NetworkWidget::setConnectionStatus(const QString &text, const QString &name)
{
    connection_status->setText(text);
    set_widget_style(connection_status, name);
}

void NetworkWidget::test_connection()
{
    testLater({});
}

void NetworkWidget::testLater(Then started)
{
    // The callback is told when the tools of a test are done, not how the internet request ends.
    if (started)
        m_testWaiters << started;
    // Calls while the tools of a test are under way ask for one more test, not one each.
    if (m_testTools) {
        m_testAgain = true;
        return;
    }
    m_testTools = true;
    // Takes the callbacks registered so far. Those that arrive during this run stay in
    // m_testWaiters for the repeat: two calls meanwhile lead to one more test, which serves both.
    auto over = [this, waiting = std::exchange(m_testWaiters, {})] {
        // Reset before the callbacks run, so that one of them can start a test itself.
        m_testTools = false;
        for (const Then &then : waiting)
            then();
        if (std::exchange(m_testAgain, false))
            testLater({});
    };
    savedNetworksLater([this, over] {
        wiredLater([this, over](bool wired) {
            m_wired = wired;
            if (wired) {
                // A cable counts as connected without an internet request. The Wi-Fi connect
                // buttons are then disabled, as there is nothing for them to do.
                setConnectionStatus(QStringLiteral("CONNECTED"), kOk);
                ipAddressLater();
                showTestText(QStringLiteral("Wired Connection Active"));
                emit ethernet_connected();
                for (QWidget *w :
                     std::initializer_list<QWidget *>{saved_connect_button, connect_button, disconnect_button})
                    widget_set_enabled(w, false);
                over();
                return;
            }
            showTestText(QStringLiteral("Testing internet connection"));
            setConnectionStatus(QStringLiteral("Testing"), kWarning);
            // Stays in force until process_result or process_error gives the buttons back, which
            // is why the request below has a time limit.
            set_controls_enabled(false);
            emit ethernet_disconnected();
            QNetworkRequest request{QUrl(internet_test_url)};
            // A request that never completes must not leave the controls disabled for good.
            request.setTransferTimeout(kRequestLimitMs);
            QNetworkReply *reply = m_network->get(request);
            // Remembered so that endAction can tell that a request is open and leave the buttons
            // to it.
            m_request = reply;
            connect(reply, &QNetworkReply::finished, this, [this, reply] { process_result(reply); });
            // Qt follows errorOccurred with finished, so both handlers run for a failed request
            // and each has to cope with the other having handled the same reply.
            connect(reply, &QNetworkReply::errorOccurred, this,
                    [this, reply](QNetworkReply::NetworkError code) { process_error(reply, code); });
            over();
        });
    });
}

void NetworkWidget::showWired(bool wired)
{
    // endAction reads this flag when it decides which buttons to give back.
    m_wired = wired;
    // Without a cable the Wi-Fi controls are the operator's way out.
    if (!wired) {
        for (QWidget *w : std::initializer_list<QWidget *>{saved_connect_button, connect_button, disconnect_button})
            widget_set_enabled(w, !m_busy);
        emit ethernet_disconnected();
    } else {
        emit ethernet_connected();
    }
}

void NetworkWidget::process_result(QNetworkReply *reply)
{
    // A newer test may have replaced the request by now; its entry must not be cleared by an older
    // reply.
    if (m_request == reply)
        m_request.clear();
    set_controls_enabled(true);
    // Read now, because the reply will be gone when the cable query below answers. Any bytes at
    // all count as a working connection.
    const bool data = reply->bytesAvailable() > 0;
    // Deferred, since this runs inside a signal of the reply itself, and a repeated call for the
    // same reply does no harm.
    reply->deleteLater();
    // The cable is checked again because it may have been plugged in or pulled out while the
    // request was under way.
    wiredLater([this, data](bool wired) {
        last_test_had_data = data;
        showWired(wired);
        if (data) {
            emit wifi_connected();
            setConnectionStatus(QStringLiteral("CONNECTED"), kOk);
            ipAddressLater();
        } else {
            emit wifi_disconnected();
            setConnectionStatus(QStringLiteral("Failed"), kWarning);
        }
        currentSsidLater([this] {
            // An action that began in the meantime owns the status text, so it is not overwritten.
            if (!m_busy)
                showCurrentSsid();
        });
    });
}

void NetworkWidget::process_error(QNetworkReply *reply, QNetworkReply::NetworkError code)
{
    if (m_request == reply)
        m_request.clear();
    set_controls_enabled(true);
    std::fprintf(stderr, "Internet test failed: network error %d\n", int(code));
    std::fflush(stderr);
    reply->deleteLater();
    // The network name is not refreshed here, because the finished signal of the same reply leads
    // to process_result, which does it.
    wiredLater([this](bool wired) {
        last_test_had_data = false;
        showWired(wired);
        emit wifi_disconnected();
        setConnectionStatus(QStringLiteral("FAILED"), kWarning);
    });
}
