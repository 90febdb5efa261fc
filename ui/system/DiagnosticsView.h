#pragma once
#include "core/events/EventTypes.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <optional>

class ControllerModel;
class QGroupBox;
class QPlainTextEdit;
class QProcess;
class QTextBrowser;
class QTimer;
class ResizablePushButton;

// The licences of the program and its libraries (an HTML resource), on their own tab.
class LicensesView : public QWidget {
    Q_OBJECT
public:
    explicit LicensesView(QWidget *parent);
    QTextBrowser *browser = nullptr;

public slots:
    void read_licenses();
};

// The DIAG page: live read-outs of the board (supply voltages, probe and tool setter,
// spindle link losses, inputs, temperatures, limit switches) and of the panel computer
// (CPU temperature, time, time zone), the application log kept in step with the log,
// the change log and the licences.
class DiagnosticsView : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int kLogTab = 1;
    // Records arriving within this long after the first cause one re-read of the log.
    static constexpr int kLogDelayMs = 250;

    DiagnosticsView(QWidget *parent, ControllerModel *controller);
    // `raspberry_pi` in place of asking the device tree (the panel's rows on any machine).
    DiagnosticsView(QWidget *parent, ControllerModel *controller, bool raspberry_pi);
    ~DiagnosticsView() override;

    // The address of the public service answering "/timezone" with the caller's zone.
    QString timezone_service_url = QStringLiteral("https://ipapi.co");
    // Where the log is read from; the application log's file by default.
    QString log_path;

    std::optional<int> hardware_type;
    bool raspberry_pi = false;

    QLabel *main_power = nullptr;
    QLabel *usb_voltage = nullptr;
    QLabel *probe = nullptr;
    QLabel *toolsetter = nullptr;
    QLabel *packet_loss = nullptr;
    std::array<QLabel *, 8> inputs{};
    std::array<QLabel *, 5> driver_temperatures{};
    QLabel *board_temperature = nullptr;
    std::array<QLabel *, 5> limit_switch_labels{};
    QLabel *cpu_temperature = nullptr;
    QLabel *time_label = nullptr;
    QLabel *timezone_label = nullptr;
    ResizablePushButton *detect_button = nullptr;
    QGroupBox *qmx1_group = nullptr;
    QGroupBox *qmx2_temperature_group = nullptr;
    QGroupBox *qmx2_limit_group = nullptr;
    QPlainTextEdit *log_view = nullptr;
    QPlainTextEdit *change_log_view = nullptr;
    LicensesView *licenses = nullptr;
    QTimer *log_timer = nullptr;
    int log_reads = 0;

public slots:
    void goto_tab(int tab_number);
    void read_diag_log();
    void set_voltages(const DoublePair &values);
    void set_temperatures(const Temperatures &values);
    void update_packet_loss(int value);
    void update_inputs(const InputFlags &values);
    void update_limit_switches(int bits);
    void update_probe_state(int closed);
    void update_toolset_state(int closed);
    void update_cpu_temperature(double degrees);
    void update_time(const QString &text);
    void update_hardware_type(int type);
    void update_serial_num(const QString &serial);
    void watermark(const Watermarks &values);
    void tab_changed(int index);
    void on_log_updated();
    void check_and_read_diag_log();
    // Neither waits: the tools answer later. Detect disables its button and says so in the
    // zone's row until its last tool has answered.
    void handle_detect_timezone();
    void get_current_timezone();
    void read_change_log();

private:
    void build(ControllerModel *controller);
    QWidget *buildHardwareTab();
    QLabel *readout(const QString &text, const QString &name);
    void setReadout(QLabel *label, const QString &text, bool ok);
    // Detect is over: the zone row shows `zone`, or what it showed before.
    void detectEnded(const QString &zone);

    QPointer<QProcess> m_zoneRead;
    QPointer<QProcess> m_detect;
    QString m_zoneBeforeDetect;
};
