/*
 * Shows board and panel readings, the application log, the change log and the licences as four
 * tabs. build() connects the signals of the controller's event bus to slots, and most of those
 * slots end in setReadout(), which sets a label's text and its good or warning style together. The
 * hardware type decides which temperature and limit switch readings are taken up. Log records
 * start a short timer, so a burst costs one re-read of the file. External tools run as
 * asynchronous processes whose callbacks continue the work, and the destructor stops those still
 * running.
 */
#include "ui/system/DiagnosticsView.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/SystemCommand.h"
#include "ui/system/TestTrace.h"

#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Used both as object names when the labels are made and as the style names given to
// set_widget_style later, so the two uses have to stay in step.
const QString kOk = QStringLiteral("HardwareOK");
const QString kWarning = QStringLiteral("HardwareWarning");
const QString kRowText = QStringLiteral("HardwareText");

// An unreadable file and an empty one both give an empty string; only `found` tells them apart.
// The pointer is written without a check, so it must not be null.
QString readResource(const QString &relative, bool *found)
{
    QFile file(resource_path(relative));
    *found = file.open(QIODevice::ReadOnly);
    return *found ? QString::fromUtf8(file.readAll()) : QString();
}

// The form is made without a parent. The caller has to put it into a layout or a widget, which
// then takes ownership.
QFormLayout *readoutForm()
{
    auto *form = new QFormLayout();
    form->setVerticalSpacing(30);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignCenter);
    return form;
}

QString openClosed(bool closed) { return closed ? QStringLiteral("CLOSED") : QStringLiteral("OPEN"); }

} // namespace

// The text is loaded here once, after the browser exists, because read_licenses() writes straight
// into it.
LicensesView::LicensesView(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("StreamText"));
    browser->setReadOnly(true);
    browser->setOpenExternalLinks(true);
    layout->addWidget(browser);
    read_licenses();
}

void LicensesView::read_licenses()
{
    bool found = false;
    const QString html = readResource(QStringLiteral("licenses.txt"), &found);
    if (found)
        browser->setHtml(html);
    else
        browser->append(QStringLiteral("License info not found."));
    // Puts the view back at the top, whichever branch filled it.
    browser->moveCursor(QTextCursor::Start);
}

// Asks the device whether it is a Raspberry Pi and passes the answer on, so that the other
// constructor can be given either value directly.
DiagnosticsView::DiagnosticsView(QWidget *parent, ControllerModel *controller)
    : DiagnosticsView(parent, controller, is_raspberry_pi())
{
}

DiagnosticsView::DiagnosticsView(QWidget *parent, ControllerModel *controller, bool raspberryPi)
    : QTabWidget(parent)
    , raspberry_pi(raspberryPi)
{
    build(controller);
}

DiagnosticsView::~DiagnosticsView()
{
    // A tool still under way ends here, without reaching a half-destroyed page.
    SystemCommand::stop(m_zoneRead);
    // One handle is enough for the whole detection: each of its three steps stores its own process
    // in m_detect when it starts.
    SystemCommand::stop(m_detect);
}

// The slots connected here write to labels that buildHardwareTab() makes further down, mostly
// without a null check, so no event may reach them before that call has returned.
void DiagnosticsView::build(ControllerModel *controller)
{
    setObjectName(QStringLiteral("Diagnostics"));
    // The path is taken once, here. If the log has no path yet, the default one is used, and a
    // later change of the log's path is not followed.
    log_path = AppLog::instance()->log_path();
    if (log_path.isEmpty())
        log_path = AppLog::default_log_path();

    connect(controller->comm, &CommPort::hardware_type, this, &DiagnosticsView::update_hardware_type);
    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::diag_watermark, this, &DiagnosticsView::watermark);
    connect(bus, &HardwareEvents::voltage, this, &DiagnosticsView::set_voltages);
    connect(bus, &HardwareEvents::temperature, this, &DiagnosticsView::set_temperatures);
    connect(bus, &HardwareEvents::limit_switches, this, &DiagnosticsView::update_limit_switches);
    connect(bus, &HardwareEvents::probe_state, this, &DiagnosticsView::update_probe_state);
    connect(bus, &HardwareEvents::toolset_state, this, &DiagnosticsView::update_toolset_state);
    connect(bus, &HardwareEvents::gpio_inputs, this, &DiagnosticsView::update_inputs);
    connect(bus, &HardwareEvents::spindle_packet_loss, this, &DiagnosticsView::update_packet_loss);
    connect(bus, &HardwareEvents::settings_serial_num, this, &DiagnosticsView::update_serial_num);
    connect(bus, &HardwareEvents::current_time, this, &DiagnosticsView::update_time);
    // The label for this reading exists only on a Raspberry Pi, so the signal is left unconnected
    // elsewhere.
    if (raspberry_pi)
        connect(bus, &HardwareEvents::cpu_temperature, this, &DiagnosticsView::update_cpu_temperature);

    // The order of the addTab calls sets the tab numbers: this tab is 0 and the log must come
    // next, because kLogTab is 1. A tab inserted between them would break the log refresh.
    addTab(buildHardwareTab(), QStringLiteral("Hardware"));

    log_view = new QPlainTextEdit(this);
    log_view->setObjectName(QStringLiteral("StreamText"));
    log_view->setReadOnly(true);
    log_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Log lines keep their length and scroll sideways: a narrow panel stays readable.
    log_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    addTab(log_view, QStringLiteral("Diagnostic Log"));
    read_diag_log();

    // Every record of the application log, from whatever thread, ends up here queued.
    log_timer = new QTimer(this);
    // Single shot: the timer stays idle after firing until on_log_updated() starts it for the next
    // record.
    log_timer->setSingleShot(true);
    log_timer->setInterval(kLogDelayMs);
    connect(log_timer, &QTimer::timeout, this, &DiagnosticsView::check_and_read_diag_log);
    connect(AppLog::instance(), &AppLog::record, this, &DiagnosticsView::on_log_updated, Qt::QueuedConnection);

    change_log_view = new QPlainTextEdit(this);
    change_log_view->setObjectName(QStringLiteral("StreamText"));
    change_log_view->setReadOnly(true);
    addTab(change_log_view, QStringLiteral("Change Log"));
    read_change_log();

    licenses = new LicensesView(this);
    addTab(licenses, QStringLiteral("Licenses"));

    setCurrentIndex(0);
    // Connected last, so the tab changes caused by adding tabs and selecting the first one do not
    // trigger a further read of the log.
    connect(this, &QTabWidget::currentChanged, this, &DiagnosticsView::tab_changed);
}

// Makes a centred label for a value. Plain text format keeps Qt from treating a reading as markup.
// The label has no parent until a form layout takes it in.
QLabel *DiagnosticsView::readout(const QString &text, const QString &name)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QWidget *DiagnosticsView::buildHardwareTab()
{
    // Read once while building: turning the screen later does not rearrange this tab.
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("Diagnostics"));
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("Diagnostics"));
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(content);

    auto rowLabel = [](const QString &text) {
        auto *label = new QLabel(text);
        label->setObjectName(kRowText);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };

    auto *main = readoutForm();
    // Readings start in the warning style, so a value that has not arrived yet is not shown as
    // good.
    main_power = readout(QStringLiteral("0.00V"), kWarning);
    usb_voltage = readout(QStringLiteral("0.00V"), kWarning);
    probe = readout(QStringLiteral("OPEN"), kWarning);
    toolsetter = readout(QStringLiteral("OPEN"), kWarning);
    // Starts as good, unlike the rows above, because 0% lies under the limit of 50 that
    // update_packet_loss() applies.
    packet_loss = readout(QStringLiteral("0%"), kOk);
    main->addRow(rowLabel(QStringLiteral("Main Power:")), main_power);
    main->addRow(rowLabel(QStringLiteral("USB Voltage:")), usb_voltage);
    main->addRow(rowLabel(QStringLiteral("Probe:")), probe);
    main->addRow(rowLabel(QStringLiteral("Tool Setter:")), toolsetter);
    main->addRow(rowLabel(QStringLiteral("RS-485 Packet Loss")), packet_loss);

    auto *inputRow = new QHBoxLayout();
    for (int half = 0; half < 2; ++half) {
        auto *form = readoutForm();
        // Splits the eight inputs into two columns: half 0 covers inputs 0 to 3, half 1 covers 4
        // to 7.
        for (int i = half * 4; i < half * 4 + 4; ++i) {
            inputs[i] = readout(QStringLiteral("OPEN"), kWarning);
            form->addRow(rowLabel(QStringLiteral("Input %1").arg(i)), inputs[i]);
        }
        inputRow->addLayout(form);
    }
    if (portrait) {
        layout->addLayout(main);
        layout->addSpacing(30);
        layout->addLayout(inputRow);
    } else {
        auto *row = new QHBoxLayout();
        row->addLayout(main);
        row->addLayout(inputRow);
        layout->addLayout(row);
    }

    // Without a Raspberry Pi cpu_temperature stays null, which is why update_cpu_temperature()
    // tests it.
    if (raspberry_pi) {
        layout->addSpacing(30);
        auto *form = readoutForm();
        cpu_temperature = readout(QStringLiteral("?°C"), kWarning);
        form->addRow(rowLabel(QStringLiteral("RPi CPU Temperature:")), cpu_temperature);
        layout->addLayout(form);
    }

    auto group = [&](const QString &title) {
        auto *box = new QGroupBox(title, content);
        box->setObjectName(QStringLiteral("Diagnostics"));
        layout->addWidget(box);
        return box;
    };
    // This group and the two QMX-2 groups are all left visible here; update_hardware_type() hides
    // what does not apply once type 1 or 2 is reported.
    qmx1_group = group(QStringLiteral("QMX-1 Driver Temperatures"));
    {
        auto *form = readoutForm();
        for (int i = 0; i < 5; ++i) {
            driver_temperatures[i] = readout(QStringLiteral("?°C"), kWarning);
            form->addRow(rowLabel(QStringLiteral("Driver %1 Temperature:").arg(i)), driver_temperatures[i]);
        }
        qmx1_group->setLayout(form);
    }
    qmx2_temperature_group = group(QStringLiteral("QMX-2 Temperature"));
    {
        auto *form = readoutForm();
        board_temperature = readout(QStringLiteral("?°C"), kWarning);
        form->addRow(rowLabel(QStringLiteral("Board Temperature:")), board_temperature);
        qmx2_temperature_group->setLayout(form);
    }
    qmx2_limit_group = group(QStringLiteral("QMX-2 Limit Switches"));
    {
        auto *form = readoutForm();
        // The order is the bit order used by update_limit_switches(): bit 0 is X, bit 1 is Y1, and
        // so on up to bit 4 for A. Reordering the names would label the wrong switch.
        const QStringList names{QStringLiteral("X Limit Switch"), QStringLiteral("Y1 Limit Switch"),
                                QStringLiteral("Y2 Limit Switch"), QStringLiteral("Z Limit Switch"),
                                QStringLiteral("A Limit Switch")};
        for (int i = 0; i < 5; ++i) {
            limit_switch_labels[i] = readout(QStringLiteral("OPEN"), kWarning);
            form->addRow(rowLabel(names[i]), limit_switch_labels[i]);
        }
        qmx2_limit_group->setLayout(form);
    }

    // On other machines the time label, the zone label and the Detect button stay null, and the
    // methods that use them check for that.
    if (raspberry_pi) {
        auto *form = readoutForm();
        time_label = new QLabel(QStringLiteral("?"));
        time_label->setObjectName(kRowText);
        time_label->setTextFormat(Qt::PlainText);
        form->addRow(rowLabel(QStringLiteral("Time:")), time_label);
        auto *zoneRow = new QHBoxLayout();
        timezone_label = new QLabel(QStringLiteral("?"));
        timezone_label->setObjectName(QStringLiteral("HardwareTimeZone"));
        timezone_label->setTextFormat(Qt::PlainText);
        detect_button = new ResizablePushButton(QStringLiteral("Detect"));
        detect_button->setObjectName(QStringLiteral("JogButton"));
        detect_button->setMaximumWidth(200);
        detect_button->setMinimumHeight(60);
        detect_button->setMaxFontSize(portrait ? 28 : 22);
        connect(detect_button, &QPushButton::clicked, this, &DiagnosticsView::handle_detect_timezone);
        // The stretch of 1 gives the spare width to the zone name, so the button keeps to its own
        // size.
        zoneRow->addWidget(timezone_label, 1);
        zoneRow->addWidget(detect_button);
        form->addRow(rowLabel(QStringLiteral("Timezone:")), zoneRow);
        layout->addLayout(form);
        // Only starts the query, so the row shows "?" until the answer arrives. It has to come
        // after timezone_label is made, because the callback writes there.
        get_current_timezone();
    }
    layout->addStretch(100);
    return scroll;
}

// Text and style change together here, so a reading cannot keep the colour of its previous value.
void DiagnosticsView::setReadout(QLabel *label, const QString &text, bool ok)
{
    label->setText(text);
    set_widget_style(label, ok ? kOk : kWarning);
}

// A number outside the existing tabs is ignored and the current tab stays.
void DiagnosticsView::goto_tab(int tab_number)
{
    if (tab_number >= 0 && tab_number < count())
        setCurrentIndex(tab_number);
}

// Reloads the whole file instead of adding the new part. log_reads counts each attempt, including
// those where the file could not be opened.
void DiagnosticsView::read_diag_log()
{
    ++log_reads;
    QFile file(log_path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_view->setPlainText(QStringLiteral("Log not found."));
    } else {
        log_view->setPlainText(QString::fromUtf8(file.readAll()));
    }
    // Moves to the end so that the last lines are in view after the text was replaced.
    log_view->moveCursor(QTextCursor::End);
    log_view->verticalScrollBar()->setValue(log_view->verticalScrollBar()->maximum());
}

// values[0] is the main supply and values[1] the USB supply. The limits are tested on the
// unrounded value: 23.996 is shown as "24.00V" but still gets the warning style.
void DiagnosticsView::set_voltages(const DoublePair &values)
{
    setReadout(main_power, QString::number(values[0], 'f', 2) + QLatin1Char('V'), values[0] >= 24.0);
    setReadout(usb_voltage, QString::number(values[1], 'f', 2) + QLatin1Char('V'), values[1] >= 4.9);
}

void DiagnosticsView::set_temperatures(const Temperatures &values)
{
    // Both limits are exclusive: 6 and 64 count as good, while 5 and 65 give a warning.
    auto show = [this](QLabel *label, int degrees) {
        setReadout(label, QString::number(degrees) + QStringLiteral("°C"), degrees > 5 && degrees < 65);
    };
    // Before a hardware type is known the optional is empty and equals neither number, so the
    // values are dropped. Type 1 fills the five driver rows; type 2 uses the first value alone.
    if (hardware_type == 1) {
        for (int i = 0; i < 5; ++i)
            show(driver_temperatures[i], values[i]);
    } else if (hardware_type == 2) {
        show(board_temperature, values[0]);
    }
}

void DiagnosticsView::update_packet_loss(int value)
{
    // 49% is still good, 50% is a warning.
    setReadout(packet_loss, QString::number(value) + QLatin1Char('%'), value < 50);
}

// Closed counts as the good state here. `values` must hold an entry for each of the eight labels,
// since the loop runs over the labels.
void DiagnosticsView::update_inputs(const InputFlags &values)
{
    for (size_t i = 0; i < inputs.size(); ++i)
        setReadout(inputs[i], openClosed(values[i]), values[i]);
}

void DiagnosticsView::update_limit_switches(int bits)
{
    // Only type 2 has these rows in use; with another or unknown type the bits are ignored.
    if (hardware_type != 2)
        return;
    for (int i = 0; i < 5; ++i) {
        // Bit i belongs to label i. With bits = 10 (binary 01010) bits 1 and 3 are set, so Y1 and
        // Z show CLOSED and the other three OPEN. Higher bits are ignored.
        const bool closed = (bits >> i) & 1;
        setReadout(limit_switch_labels[i], openClosed(closed), closed);
    }
}

// Any non-zero value means closed. The label is touched only when its text changes, which saves
// restyling on repeated reports. This works because the initial "OPEN" already has the warning
// style that an open probe would get.
void DiagnosticsView::update_probe_state(int closed)
{
    const QString text = openClosed(closed != 0);
    if (probe->text() != text)
        setReadout(probe, text, closed != 0);
}

// Works as update_probe_state() does, with the shown text serving as the remembered state.
void DiagnosticsView::update_toolset_state(int closed)
{
    const QString text = openClosed(closed != 0);
    if (toolsetter->text() != text)
        setReadout(toolsetter, text, closed != 0);
}

void DiagnosticsView::update_cpu_temperature(double degrees)
{
    // The limit applies to the unrounded value, so 79.96 appears as "80.0°C" and still counts as
    // good.
    if (cpu_temperature)
        setReadout(cpu_temperature, QString::number(degrees, 'f', 1) + QStringLiteral("°C"), degrees < 80.0);
}

void DiagnosticsView::update_time(const QString &text)
{
    if (time_label)
        time_label->setText(text);
}

// The type is stored for set_temperatures() and update_limit_switches(), which filter by it. For a
// type other than 1 or 2 the groups stay as they were, and both methods then ignore their input.
void DiagnosticsView::update_hardware_type(int type)
{
    hardware_type = type;
    if (type == 1) {
        qmx1_group->setVisible(true);
        qmx2_temperature_group->setVisible(false);
        qmx2_limit_group->setVisible(false);
    } else if (type == 2) {
        qmx1_group->setVisible(false);
        qmx2_temperature_group->setVisible(true);
        qmx2_limit_group->setVisible(true);
    }
}

// Writes the number to the log and reloads the view at once, whichever tab is in front, instead of
// waiting for the timer.
void DiagnosticsView::update_serial_num(const QString &serial)
{
    LOG_INFO() << QStringLiteral("Device serial number: ") + serial;
    read_diag_log();
}

// Like the serial number, the reading has no label of its own: it is shown through the log, which
// is reloaded straight away.
void DiagnosticsView::watermark(const Watermarks &values)
{
    LOG_INFO() << QStringLiteral("Task: %1\tWM: %2").arg(values.value(0)).arg(values.value(1));
    read_diag_log();
}

// Catches up on records that arrived while another tab was in front, since the timer skips the
// reload then.
void DiagnosticsView::tab_changed(int index)
{
    if (index == kLogTab)
        read_diag_log();
}

void DiagnosticsView::on_log_updated()
{
    // A running timer is not restarted, so a steady stream of records cannot put off the reload:
    // records at 0, 100 and 200 ms lead to one reload at about 250 ms.
    if (!log_timer->isActive())
        log_timer->start();
}

void DiagnosticsView::check_and_read_diag_log()
{
    // The tab is checked when the timer fires, not when the record came in, so leaving the log
    // within the delay saves the reload.
    if (currentIndex() == kLogTab)
        read_diag_log();
}

void DiagnosticsView::get_current_timezone()
{
    // One query at a time: a second call while the first is running does nothing.
    if (m_zoneRead)
        return;
    m_zoneRead = SystemCommand::start(this, QStringLiteral("timedatectl"),
                                      {QStringLiteral("show"), QStringLiteral("--va"), QStringLiteral("-p"),
                                       QStringLiteral("Timezone")},
                                      [this](const SystemCommandResult &result) {
                                          // Frees the handle, so that a later call can start a new
                                          // query.
                                          m_zoneRead.clear();
                                          // Detect's own text stays until Detect is over.
                                          if (result.ok() && timezone_label && !m_detect)
                                              timezone_label->setText(result.text().trimmed());
                                      });
}

// Runs three tools in a chain: curl asks the service for a zone, timedatectl lists the known
// zones, and sudo timedatectl sets the one found. Each callback starts the next step, and each way
// out goes through detectEnded(). A click during the chain is ignored because m_detect is set.
void DiagnosticsView::handle_detect_timezone()
{
    if (m_detect || !timezone_label)
        return;
    // Saved before the progress text replaces it, so that detectEnded() can put it back after a
    // failure.
    m_zoneBeforeDetect = timezone_label->text();
    timezone_label->setText(QStringLiteral("Detecting..."));
    if (detect_button) {
        detect_button->setEnabled(false);
        set_widget_style(detect_button, QStringLiteral("JogButtonDisabled"));
    }
    // The answer is outside input: only HTTPS, a bounded wait, and a failed answer is a
    // failure rather than a page of text.
    m_detect = SystemCommand::start(
        this, QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("--fail"), QStringLiteral("--max-time"), QStringLiteral("10"),
         QStringLiteral("--proto"), QStringLiteral("=https"), timezone_service_url + QStringLiteral("/timezone")},
        [this](const SystemCommandResult &lookup) {
            // Trimming removes the line end, which would otherwise spoil the comparison with the
            // listed names.
            const QString zone = lookup.text().trimmed();
            // An answer starting with "-" is refused because a command line tool could take it for
            // an option.
            if (!lookup.ok() || zone.isEmpty() || zone.startsWith(QLatin1Char('-'))) {
                detectEnded(QString());
                return;
            }
            // Only a name the system's own time-date tool lists goes on to it.
            m_detect = SystemCommand::start(
                this, QStringLiteral("timedatectl"), {QStringLiteral("list-timezones")},
                [this, zone](const SystemCommandResult &known) {
                    bool listed = false;
                    // A whole line has to match: "Europe" is not accepted just because
                    // "Europe/Paris" is listed.
                    for (const QString &line : known.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                        listed = listed || line.trimmed() == zone;
                    if (!known.ok() || !listed) {
                        detectEnded(QString());
                        return;
                    }
                    m_detect = SystemCommand::start(
                        // -n: a sudo that would ask for a password fails at once instead.
                        this, QStringLiteral("sudo"),
                        {QStringLiteral("-n"), QStringLiteral("timedatectl"), QStringLiteral("set-timezone"), zone},
                        [this, zone](const SystemCommandResult &set) {
                            if (!set.ok()) {
                                LOG_WARNING() << QStringLiteral("The time zone could not be set to ") + zone;
                                detectEnded(QString());
                                return;
                            }
                            // The row and the button are restored before the message box opens, so
                            // they do not depend on how long it stays up.
                            detectEnded(zone);
                            traceText("DIAG", "timezone", zone);
                            MessageBox(this, QStringLiteral("Time Change"),
                                       QStringLiteral("Timezone detect successful. Restart software for changes to "
                                                      "take effect."));
                        });
                });
        });
}

// An empty `zone` stands for failure and brings back the saved text. Clearing m_detect is what
// lets the next click start a new run. timezone_label needs no check, because
// handle_detect_timezone() does not start without it.
void DiagnosticsView::detectEnded(const QString &zone)
{
    m_detect.clear();
    timezone_label->setText(zone.isEmpty() ? m_zoneBeforeDetect : zone);
    if (detect_button) {
        detect_button->setEnabled(true);
        set_widget_style(detect_button, QStringLiteral("JogButton"));
    }
}

void DiagnosticsView::read_change_log()
{
    // Cleared first, because the text is appended below and a second call would otherwise show it
    // twice.
    change_log_view->clear();
    bool found = false;
    const QString text = readResource(QStringLiteral("ChangeLog.txt"), &found);
    change_log_view->appendPlainText(found ? text : QStringLiteral("Change Log not found."));
    // Appending can leave the view at the end, so the cursor goes back and the first line is
    // brought into view.
    change_log_view->moveCursor(QTextCursor::Start);
    change_log_view->ensureCursorVisible();
}
