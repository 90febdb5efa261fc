#pragma once
#include "ui/system/SystemCommand.h"

#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class ControllerModel;
class QHBoxLayout;
class QLabel;
class QNetworkAccessManager;
class QProcess;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimer;
class Settings;

// The panel's network tab: chooses the Wi-Fi adapter, lists the saved and the visible
// networks, connects, disconnects and forgets, tells whether the wired link is up and
// whether the internet answers, and announces the outcome to the status bar. Everything
// goes through NetworkManager's nmcli and the other system tools, run from argument
// lists and never waited for: the tab hears of their ends later. One operator action runs
// at a time; the Wi-Fi password reaches nmcli only on its standard input.
class NetworkWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool last_test_had_data MEMBER last_test_had_data)
public:
    static constexpr int icon_size = 80;
    // The connect command's own limit; every other tool has the common one.
    static constexpr int kConnectLimitMs = 10000;
    static constexpr int kSignalRefreshMs = 5000;
    static constexpr int kRequestLimitMs = 15000;

    // One network seen by an adapter: SSID, BSSID, security, signal text, band.
    using ScanEntry = QStringList;

    NetworkWidget(QWidget *parent, ControllerModel *controller);
    ~NetworkWidget() override;

    // Terse nmcli output: one record a line, fields cut at ":" not escaped as "\:".
    static QList<QStringList> split_terse(const QString &output);
    // "2.4GHz" or "5GHz" for a channel number.
    static QString band_of(int channel);
    // "[s]" and eight bar characters.
    static QString signal_text(int strength);
    // Whether nmcli would read `name` as an option or as "help" where it follows a
    // sub-command directly.
    static bool unsafe_leading_name(const QString &name);

    // The HTTPS page fetched by the internet test; new tabs start with the default.
    static QString &default_internet_test_url();
    // The longest any tool of the tab may take (the connect's own limit is shorter).
    static int &default_tool_limit_ms();
    QString internet_test_url = default_internet_test_url();

    bool last_test_had_data = false;

    std::optional<QString> target_ssid;
    QString target_security;
    QString target_band;
    QString target_bssid;
    std::optional<QString> saved_ssid;
    QString current_ssid;
    QString current_bssid;
    QString current_band;

    QLabel *adapter_status = nullptr;
    QLabel *ip_address = nullptr;
    QLabel *connection_status = nullptr;
    QRadioButton *internal_button = nullptr;
    QRadioButton *external_button = nullptr;
    QPushButton *test_button = nullptr;
    QPushButton *saved_connect_button = nullptr;
    QPushButton *disconnect_button = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *scan_button = nullptr;
    QPushButton *connect_button = nullptr;
    QTableWidget *saved_list = nullptr;
    QTableWidget *available_list = nullptr;
    QTimer *signal_timer = nullptr;

    bool refresh_running() const { return !m_refresh.isNull(); }
    // An operator action (scan, connect, disconnect, forget) has not ended yet; its
    // buttons are disabled meanwhile and a second one starts nothing.
    bool busy() const { return m_busy; }
    // The tools of the tab's start (adapters, the first internet test) have not all answered.
    bool starting() const { return m_starting; }
    // Tools the tab's refreshes and tests run without waiting have not all answered.
    bool tools_running() const;

public slots:
    void update_current_ssid();
    void get_saved_networks();
    void scan_wifi();
    void wifi_connect(const std::optional<QString> &ssid);
    void connect_network(const std::optional<QString> &ssid);
    void disconnect_network();
    void forget_network(const std::optional<QString> &ssid);
    void handle_adapter();
    void saved_selected(int row);
    void ssid_selected(int row);
    void set_controls_enabled(bool enabled);
    void widget_set_enabled(QWidget *widget, bool enabled);
    void update_signal_strengths_ui(const QList<QStringList> &entries);
    void refresh_signals();

    void test_connection();
    void process_result(QNetworkReply *reply);
    // The internet test's end as the cable says: the controls and the ethernet signal.
    void showWired(bool wired);
    void process_error(QNetworkReply *reply, QNetworkReply::NetworkError code);

    // Ends the background refresh and stops the timer (the program is quitting).
    void stop_background_work();

signals:
    void signals_updated(const QList<QStringList> &entries);
    void wifi_connected();
    void wifi_disconnected();
    void ethernet_connected();
    void ethernet_disconnected();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static std::optional<QString> adapter_for(bool external, const std::optional<QString> &externalAdapter);
    static QList<ScanEntry> parse_scan(const QString &output);
    void setConnectionStatus(const QString &text, const QString &name);
    void addRow(QTableWidget *table, const QStringList &cells, bool highlight, const QString &plainSsid = {});
    void resetTable(QTableWidget *table, const QStringList &headers);
    void inform(const QString &title, const QString &text, bool parented = true);
    void refreshStep(int stage, std::optional<QString> externalAdapter);
    void start_up();

    // The tab's questions: each runs its tools one after the other and calls `then` on the
    // GUI thread with the outcome.
    using Then = std::function<void()>;
    void toolLater(const QString &program, const QStringList &args,
                   std::function<void(const SystemCommandResult &)> then, int limitMs = SystemCommand::kTimeLimitMs,
                   const QByteArray &input = {});
    void externalAdapterLater(int stage, std::function<void(std::optional<QString>)> then);
    // The adapter the Wi-Fi actions use, or none.
    void chosenAdapterLater(std::function<void(std::optional<QString>)> then);
    void scanLater(std::function<void(std::optional<QList<ScanEntry>>)> then);
    void currentSsidLater(Then then);
    void wiredLater(std::function<void(bool)> then);
    void ipAddressLater();
    void savedNetworksLater(Then then);
    // A test whose tools all run without waiting; `started` once it has its answer or
    // has sent its request.
    void testLater(Then started);
    void fillSaved(const QString &savedOutput, const QList<ScanEntry> &scan, const QString &highlight);
    void showCurrentSsid();
    // The internet test's word on the link, unless an operator action is under way.
    void showTestText(const QString &text);

    // The operator actions' steps. An action begins only when none is under way.
    bool beginAction();
    void endAction();
    // The saved list is read again, the action ends and `message` (if any) is shown.
    void finishAction(const QString &title, const QString &message);
    void disconnectLater(const QString &adapter, Then then);
    void connectedLater(const QString &ssid, const QString &band, const QString &adapter);
    void connectOutcome();

    Settings *m_settings;
    QNetworkAccessManager *m_network;
    QPointer<QProcess> m_refresh;
    QList<QPointer<QProcess>> m_later;
    // A test whose tools are under way takes a second call as one more test after it.
    bool m_testTools = false;
    bool m_testAgain = false;
    QList<std::function<void()>> m_testWaiters;
    // The internet test's request under way, and the cable as the last test found it.
    QPointer<QNetworkReply> m_request;
    bool m_wired = false;
    QHBoxLayout *m_adapterRow = nullptr;
    bool m_starting = true;
    bool m_busy = false;
};
