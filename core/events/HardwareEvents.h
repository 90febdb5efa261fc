#pragma once
#include "core/Raspi.h"
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <memory>
#include <optional>

class Clock;
class QJsonObject;
class QTimer;

// Where the bus looks to decide on, and read, the CPU temperature.
struct CpuTemperatureSource {
    QString modelPath = QStringLiteral("/proc/device-tree/model");
    QString thermalPath = QString::fromLatin1(kThermalZonePath);
};

// The event bus: reassembles the board's frames, decodes each into typed signals, and
// carries the notices that parts of the program raise to reach each other.
// Lives in "HwEventThread"; every signal reaches receivers in other threads queued.
class HardwareEvents : public QObject {
    Q_OBJECT
public:
    static constexpr quint8 MSG_START = 0x01;
    static constexpr quint8 MSG_TERMINATOR = 0xFF;
    // A partial frame that gets no further byte for this long is dropped, so one stray
    // header cannot hold back the frames behind it.
    static constexpr int kPartialFrameMs = 50;

    explicit HardwareEvents(QObject *parent = nullptr);
    explicit HardwareEvents(const CpuTemperatureSource &cpu, QObject *parent = nullptr);
    ~HardwareEvents() override;

    // Board model: 0 not yet identified, 1 QMX-1, 2 QMX-2. Written by the board search
    // in the GUI thread, read by the decoder.
    std::atomic<int> hardwareMode{0};
    // While set only bootloader replies are decoded. Set by the search, cleared by the
    // connection service (GUI thread); consulted before every message.
    std::atomic<bool> bootloader_mode{false};
    // The rotary axis A is enabled, as last reported by the board's "axis_enable".
    std::atomic<bool> rotaryEnabled{true};
    // Stream-buffer reports received so far: set against the requests sent, it tells a
    // report made after a cycle start from one made before.
    std::atomic<quint64> streamBufferReports{0};

    // Homed per the board's last HOMED report, all four axes while the rotary axis is
    // enabled, else X, Y and Z. An axis stops counting as homed when an e-stop or a motor
    // error of that axis is reported, until the board reports it homed again. Any thread.
    bool is_machine_homed() const;

    // Decodes every complete frame (or bootloader reply) at the front of `rxData` and
    // returns what is left for the next chunk. Bus thread only.
    QByteArray processMessage(const QByteArray &rxData);

    // Bytes kept for the next chunk (bus thread only).
    const QByteArray &pendingBytes() const { return rxBuffer; }

    // The 1 s CPU temperature timer; null off a Raspberry Pi.
    QTimer *cpuTemperatureTimer() const { return m_cpuTimer; }

    // Test seam: the clock that judges how long a partial frame has waited (the system
    // clock by default). Set before the bus receives anything.
    void setClock(const Clock *clock);

    // From here on the screen's share of each status report (position, speeds, spindle,
    // `status_frame`) reaches the thread of `owner` coalesced: only the newest of each is
    // emitted there, at most once per frame of the screen, from that thread. State and
    // mode changes still go out from the bus as they come, after whatever was pending.
    // Call once, from `owner`'s thread, before the bus receives anything.
    void paceStatusFor(QObject *owner);
    // How long the screen takes for one frame.
    static constexpr int kFrameMs = 16;

public slots:
    void receiveData(const QByteArray &data);
    // Drops any half-received frame before the next chunk is decoded. Safe to call (or
    // connect directly) from any thread: link opened, board identified, link error.
    void reset_buffer();
    // Drops the partial frame at the front of the buffer when no byte has come for
    // kPartialFrameMs, and decodes what follows its first byte. Bus thread only; the
    // bus's own timer calls it.
    void drop_stale_partial();
    // The link to the board is lost: the half frame goes and the machine state returns
    // to NONE (emitted as `mach_state`), as before the first report of a connection.
    void link_lost();
    void set_hardware_type(int newMode);
    void set_bootloader_mode();
    void update_cpu_temperature();
    void file_upload_relay();

signals:
    // ---- decoded from the board ----
    // Every status report, in the bus's thread (the polling and the stream's own flow).
    void status_received();
    void state_report(MachState state);
    // A change of the reported state or mode: each transition, in order.
    void mach_state(MachState state);
    void system_mode(SysMode mode);
    void mach_pos(AxisVector position);
    void current_speeds(DoublePair currentAndTarget);
    void spindle_onoff(bool on);
    // The status shown was brought up to date (at most once per frame when paced).
    void status_frame();
    void feed_override(int percent);
    void spindle_override(int percent);
    void wcs_offset(AxisVector offset);
    void dist_mode(const QString &mode);
    void probe_state(int state);
    void toolset_state(int state);
    void voltage(DoublePair motorAndUsb);
    void spindle_packet_loss(int count);
    void gpio_inputs(InputFlags inputs);
    void temperature(Temperatures degrees);
    void gpio_output(OutputFlags outputs);
    void current_units(const QString &units);
    void home_state(AxisFlags homed);
    void motor_error(MotorFlags errors);
    void limit_switches(int bits);
    void tool_select(int tool);
    void wcs_current(const QString &wcs);
    void tool_diameter(double diameter);
    void tool_offset(double offset);
    void spindle_connected(bool connected);
    void spindle_current(int rpm);
    void spindle_torque(double torque);
    void spindle_target(int rpm);
    void stream_level(int percent);
    void planner_update(IntPair levelAndSize);
    void motor_level(int percent);
    void current_line(int line);
    void toolset_result(double value);
    void spindle_offset(double offset);
    void dwell_timer(double seconds);
    void pause_started();
    void homing_axis(int axis);
    void torque(IntPair motors);
    void stall_threshold(IntPair motors);
    void homing_speed(double speed);
    void diag_watermark(Watermarks values);
    void error_buffer(const QString &text);
    void hardware_error(const QString &text);
    void eeprom_complete();
    void probe_fail();
    void probe_success();
    void toolset_fail();
    void toolset_success();
    void toolchange_request();
    // The program's tool change is done: the board was told to leave its tool-change mode,
    // and the program that asked for the change goes on.
    void toolchange_complete();
    // A program or a macro ran through its end with nothing stopping it: the board's program
    // end, and any tool change of its own it was in then done. Only this reads "Program Complete.".
    void run_complete();
    void planner_ack();
    void planner_nack();
    void prog_end();
    // The board sent its identity frame unasked: it has started afresh.
    void board_identity();
    void steppers_started();
    void steppers_stopped();
    void stepper_error();
    void file_count(int count);
    void work_offsets(WorkOffset offset);
    void settings_junction(double value);
    void settings_arc(double value);
    void settings_axis(const QVariantList &values);
    void settings_steps(const QVariantList &values);
    void settings_max_v(const QVariantList &values);
    void settings_accel(const QVariantList &values);
    void settings_min_travel(const QVariantList &values);
    void settings_max_travel(const QVariantList &values);
    void settings_home_v(const QVariantList &values);
    void settings_home_pos(const QVariantList &values);
    void settings_inverted(const QVariantList &values);
    void settings_hold_current(const QVariantList &values);
    void settings_run_current(const QVariantList &values);
    void settings_microsteps(const QVariantList &values);
    void settings_probe(const QVariantList &values);
    void settings_probe_speed(double value);
    void settings_spindle_mode(int mode);
    void settings_spindle_delay(int seconds);
    void settings_pwm_freq(int frequency);
    void settings_pwm_max(int maximum);
    void settings_serial_num(const QString &serial);
    void settings_rotary_enabled(bool enabled);
    void prog_usb_connected(bool on);
    void prog_bootloader_enabled(bool on);
    void prog_pwr_ctrl_state(bool on);
    void prog_probe_state(bool on);
    void prog_toolset_state(bool on);
    void prog_encoder_count(IntPair indexAndCount);
    void prog_status_received(bool received);
    void prog_output_state(int state);
    void prog_scope_data(ScopeData data);
    void boot_erase_complete();
    void boot_blank_failed();
    void boot_blank_ok();
    void boot_address_ok();
    void boot_address_fail();
    void boot_verify_ok();
    void boot_verify_fail();
    void boot_program_ok();
    void boot_program_fail();

    // ---- notices raised by the program's own parts ----
    void abort();
    void tool_num(int tool);
    void current_time(const QString &text);
    void cpu_temperature(double degrees);
    void file_uploaded();
    void shutdown_req();
    void jog_increase_speed();
    void jog_decrease_speed();
    void pwm_output(bool on);
    void probe_start();
    void user_toolchange_confirm();
    void settings_toolset_position(const QList<double> &position);
    void settings_new_atc_parameters();
    void settings_toolset_enabled(bool enabled);
    void settings_toolchange_mode();
    void settings_jog_speeds();
    void settings_new_jog_distances();
    void settings_new_root_folder();
    void settings_new_output_labels();
    void settings_stall_thresholds();
    void settings_home_speed();
    void file_name(const QString &name);
    void file_info(const QString &info);
    void file_total_lines(int lines);
    void file_progress(double fraction);
    void tool_table_changed();
    void dev_gcode_delay(int delay);
    void activate_dev_mode();
    void jdq4_connected(bool connected);
    void jdq4_switches(int switches);

protected:
    // A receiver connected late to the status it shows hears it with the next report,
    // changed or not.
    void connectNotify(const QMetaMethod &signal) override;

private:
    using Decoder = void (HardwareEvents::*)(QByteArrayView payload);
    struct DecoderEntry {
        quint8 type;
        const char *name;
        qsizetype payloadSize; // smallest payload the layout reads
        Decoder decode;
        bool variable = false; // the payload may be longer than payloadSize (text, samples)
    };
    static const DecoderEntry *findDecoder(quint8 type);
    // False when a board frame of `type` can never be `length` bytes long.
    static bool lengthPossible(quint8 type, int length);
    void armPartialTimer();

    void dispatch(quint8 type, QByteArrayView payload);
    void emitBootReply(char reply);
    void clearHomedAxes(quint8 axisMask);
    // The screen's values of the reports not yet shown; only the newest of each is kept.
    struct StatusFrame {
        std::optional<AxisVector> position;
        std::optional<DoublePair> speeds;
        std::optional<bool> spindle;
        bool report = false;
        void merge(const StatusFrame &newer);
        bool empty() const { return !position && !speeds && !spindle && !report; }
    };
    struct Pacing;
    // Hands the screen's values of a report to the pacer, or emits them at once unpaced.
    void offerFrame(StatusFrame frame);
    // Emits now, from the bus, whatever the pacer still holds: a transition follows it.
    void flushFrame();
    void emitFrame(const StatusFrame &frame);

    // Decoders, one per received type (StatusDecoders.cpp, ReportDecoders.cpp,
    // JsonMessages.cpp, ProgrammerDecoders.cpp).
    void jsonMessage(QByteArrayView payload);
    void statusCode(QByteArrayView payload);
    void errorCode(QByteArrayView payload);
    void homingMessage(QByteArrayView payload);
    void watermarkMessage(QByteArrayView payload);
    void errorBuffer(QByteArrayView payload);
    void statusLiteMessage(QByteArrayView payload);
    void overrideMessage(QByteArrayView payload);
    void wcsOffsetMessage(QByteArrayView payload);
    void distanceModeMessage(QByteArrayView payload);
    void probeStateMessage(QByteArrayView payload);
    void toolsetStateMessage(QByteArrayView payload);
    void voltageMessage(QByteArrayView payload);
    void packetLossMessage(QByteArrayView payload);
    void inputsMessage(QByteArrayView payload);
    void temperaturesMessage(QByteArrayView payload);
    void outputsMessage(QByteArrayView payload);
    void unitsMessage(QByteArrayView payload);
    void homedMessage(QByteArrayView payload);
    void motorErrorsMessage(QByteArrayView payload);
    void homeSwitchesMessage(QByteArrayView payload);
    void toolSelectMessage(QByteArrayView payload);
    void currentWcsMessage(QByteArrayView payload);
    void toolDiameterMessage(QByteArrayView payload);
    void toolOffsetMessage(QByteArrayView payload);
    void spindleStateMessage(QByteArrayView payload);
    void spindleCurrentMessage(QByteArrayView payload);
    void spindleTargetMessage(QByteArrayView payload);
    void streamBufferMessage(QByteArrayView payload);
    void motorBufferMessage(QByteArrayView payload);
    void currentLineMessage(QByteArrayView payload);
    void mposMessage(QByteArrayView payload);
    void toolsetResultMessage(QByteArrayView payload);
    void spindleOffsetMessage(QByteArrayView payload);
    void dwellTimerMessage(QByteArrayView payload);
    void pauseStartedMessage(QByteArrayView payload);
    void progStatusMessage(QByteArrayView payload);
    void progScopeMessage(QByteArrayView payload);

    void jsonSettings(const QJsonObject &msg);

    // Bus thread only.
    QByteArray rxBuffer;
    AxisVector current_mcs{-999999, -999999, -999999, -999999};
    double current_speed = -9999999;
    double target_speed = -9999999;
    std::optional<MachState> m_lastState;
    std::optional<SysMode> m_lastMode;
    std::optional<bool> m_lastSpindle;
    std::shared_ptr<Pacing> m_pacing;
    std::atomic<bool> m_announceAll{false};

    // Homed flags X..A as bits 0..3: replaced whole by HOMED reports, cleared per axis
    // by e-stops and motor errors; read from the GUI thread.
    std::atomic<quint8> current_home_state{0};
    std::atomic<bool> m_resetPending{false};

    QString m_thermalPath;
    QTimer *m_cpuTimer = nullptr; // child
    const Clock *m_clock = nullptr;
    QTimer *m_partialTimer = nullptr; // child
    qint64 m_lastByteMs = 0;
};
