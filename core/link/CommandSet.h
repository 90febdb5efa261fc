#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <array>
#include <climits>
#include <concepts>
#include <type_traits>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <utility>

// Where a framed command goes: the serial child's transmit queue in the program,
// a capture in tests.
using FrameSink = std::function<void(const QByteArray &frame)>;

// System-control modes of command 10. The restore mode, 7, has no member; it is sent by
// sysModeRestore().
enum class SysModes : quint8 { GENERAL = 0, HOMING = 1, PROBING = 2, TOOL_SET = 3, TOOL_CHANGE = 4, JOG_DISTANCE = 5 };

// Four floats X, Y, Z, A: jog velocities or handwheel distances.
using AxisFloats = std::array<float, 4>;

// The value of a numbered controller setting. Whole numbers and flags go to the board as
// a 32-bit integer, floating-point numbers as a 32-bit float (also when whole).
class SettingValue {
public:
    enum class Kind { Whole, Flag, Real, Invalid };

    SettingValue(bool flag)
        : m_kind(Kind::Flag), m_whole(flag ? 1 : 0) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    SettingValue(T whole)
    {
        if (fits32(whole)) {
            m_kind = Kind::Whole;
            m_whole = static_cast<qint32>(whole);
        } else if constexpr (std::is_signed_v<T>) {
            m_why = QStringLiteral("%1 does not fit 32 bits").arg(static_cast<qlonglong>(whole));
        } else {
            m_why = QStringLiteral("%1 does not fit 32 bits").arg(static_cast<qulonglong>(whole));
        }
    }
    template <std::floating_point T>
    SettingValue(T real)
        : m_kind(Kind::Real), m_real(static_cast<double>(real)) {}
    // A text is no setting value (a pointer would otherwise pass as a flag).
    SettingValue(const char *) = delete;

    // The value a settings store holds: a flag, a whole number or a floating-point number;
    // anything else gives an invalid value, which modifySetting refuses.
    static SettingValue fromVariant(const QVariant &value);

    Kind kind() const { return m_kind; }
    qint32 whole() const { return m_whole; }
    double real() const { return m_real; }
    // Why an invalid value is invalid, for the log.
    QString reason() const { return m_why; }

private:
    SettingValue(Kind kind, QString why)
        : m_kind(kind), m_why(std::move(why)) {}

    template <std::integral T>
    static constexpr bool fits32(T v)
    {
        if constexpr (std::is_signed_v<T>)
            return static_cast<long long>(v) >= INT32_MIN && static_cast<long long>(v) <= INT32_MAX;
        else
            return static_cast<unsigned long long>(v) <= static_cast<unsigned long long>(INT32_MAX);
    }

    Kind m_kind = Kind::Invalid;
    qint32 m_whole = 0;
    double m_real = 0;
    QString m_why;
};

// Builds and frames every board command. Each method builds the type byte and payload and
// hands the frame to the sink at once; nothing waits for an answer (answers arrive as
// HardwareEvents signals). Any thread may call any method.
//
// Arguments that cannot be right (an axis above 3, a motor driver above 4, an unknown
// mode or setting number, a float that is not finite, a value of no setting type) are
// logged at ERROR and nothing is sent.
class CommandSet : public QObject {
    Q_OBJECT
public:
    static constexpr uint8_t MSG_START = 0x01;
    static constexpr uint8_t MSG_END = 0xFF;
    static constexpr int kMaxFrame = 0xFFFF;

    explicit CommandSet(QObject *parent = nullptr);

    // Set once, before any command is sent. The stop commands (abort, feed hold, cycle
    // stop) go to `urgentSink`, ahead of anything waiting, when one is given; else to
    // `sink` with the rest.
    void setFrameSink(FrameSink sink, FrameSink urgentSink = {});

    // Frame for `txData` (type byte + payload): 01, LE16 total length, txData, FF.
    // Empty when the frame would not fit a 16-bit length.
    static QByteArray buildFrame(const QByteArray &txData);

    // Frames and hands the frame to the sink. A frame longer than 65,535 bytes is
    // refused with a log line: its length would wrap and the board would misread it.
    void _transmit(const QByteArray &txData);

    // Run control and overrides.
    void requestAbort();
    void requestFeedHold();
    void requestCycleStop();
    void requestCycleStart();
    // A cycle start followed by a stream-buffer request, with no buffer request of
    // another thread in between. Returns how many buffer reports the board will have
    // sent once it answered that request: every report read after that one was made
    // after the board had the cycle start.
    quint64 requestCycleStartFenced();
    // The same without a request of its own, for a caller that asks for the buffer right
    // after: the fence is the next stream-buffer request, whoever sends it.
    quint64 requestCycleStartFencedByNext();
    // Stream-buffer requests sent so far (any thread).
    quint64 streamBufferRequests() const;
    void increaseFeedOverride();
    void decreaseFeedOverride();
    void increaseSpindleOverride();
    void decreaseSpindleOverride();
    void resetOverrides();

    // System-control mode: 0 to 5, or 7 (restore).
    void sysMode(quint8 mode);
    void sysMode(SysModes mode);
    void sysModeHoming();
    void sysModeProbing();
    void sysModeToolset();
    void sysModeToolChange();
    void sysModeRestore();
    void sysModeExit();

    // Axes (0 X, 1 Y, 2 Z, 3 A), homing, zeroing and work offsets. Lengths in mm.
    void motorReset(quint8 driver); // 0 X, 1 Y1, 2 Y2, 3 Z, 4 A
    void setAxisHomed(quint8 axis, bool homeState);
    void requestHoming(quint8 axis);
    void manualZero(quint8 axis);
    void adjustStall(const QString &dir);
    void setAxisPosition(quint8 axis, float newPosition);
    void requestOffsets();
    void setWorkOffset(quint8 offsetIndex, quint8 offsetAxis, float offsetValue);
    void requestCurrentWcs();

    // Jogging and moves (mm, A in degrees, mm/min).
    void jogDistance(float x, float y, float z, float a, float speed = 0.0f);
    void jogSpeed(const AxisFloats &targetSpeeds);
    void jogSetSpeed(float new_speed);
    void jogMpos(float x, float y, float z, float a, float f);
    void jogPendant(const AxisFloats &targetDelta);

    // Spindle, outputs, tool values and MDI.
    void setOutput(quint8 outputNum, bool outputState);
    void sendMdi(const QString &mdiString);
    void setToolDiameter(float newDiameter);
    void setToolOffset(float newOffset);
    void setSpindleOffset(float newOffset);
    void spindleRelease();
    void spindleForward();
    void spindleReverse();
    void spindleOff();
    void spindleFrequency(float newFreq);

    // Probing and tool setter.
    void probeStart();
    void toolsetStart();

    // Numbered controller settings.
    void requestAllSettings();
    void requestOneSetting(quint8 settingNum);
    void modifySetting(quint8 settingNum, quint8 targetAxis, const SettingValue &settingValue);
    void saveSettings();
    // The rotary axis switch (one value for the whole board).
    static constexpr quint8 kRotarySwitch = 22;
    // The setting numbers the board accepts in modifySetting.
    static bool isWritableSetting(quint8 settingNum);

    // Status and diagnostic requests, answered by the message of the same number.
    void requestStatusLite();
    void requestWcsOffsets();
    void requestDistanceMode();
    void requestProbeState();
    void requestToolsetState();
    void requestVoltages();
    void requestPacketLoss();
    void requestInputs();
    void requestTemperatures();
    void requestOutputs();
    void requestUnits();
    void requestHomed();
    void requestMotorErrors();
    void requestHomeSwitches();
    void requestToolDiameter();
    void requestToolOffset();
    void requestSpindleState();
    void requestSpindleCurrent();
    void requestSpindleTarget();
    void requestStreamBuffer();
    void requestMotorBuffer();
    void requestCurrentLine();
    void requestMpos();
    void requestWatermarks();

    // Link control: the board's unasked reports on or off.
    void enableAsync();
    void disableAsync();

    // On-board file store.
    void fileCount();
    void fileInfo();
    void fileTarget(quint32 fileNum);
    void fileStartUpload(const QString &fileName);
    void filePacket(const QByteArray &payload);
    void fileFinishUpload();
    void fileDelete(const QString &fileName);
    void fileOpen();
    void sdStartStreaming();

    // Programmer fixture ("RADA2"); its type numbers overlap the board's.
    void progConnectEut(bool connect);
    void progBootloaderSelect(bool select);
    void progInputControl(quint8 state);
    void progHomeSwitchControl(quint8 state);
    void progPowerControl(bool on);
    void progProbe(bool on);
    void progToolset(bool on);
    void progScopeCapture();
    void progStatusRequest();
    void prog_serial(const QString &serial_num);
    void progSetSpindleEnable(bool on);
    void progSelectEncoder(quint8 encoder_index);

    // Pendant adapter status request.
    void jdq4_request_status();

protected:
    FrameSink m_sink;
    FrameSink m_urgentSink;

private:
    void sendType(quint8 type);
    void sendUrgent(quint8 type);
    mutable std::mutex m_orderMutex;
    quint64 m_bufferRequests = 0;
    bool axisOk(const char *method, quint8 axis) const;
    bool finiteOk(const char *method, std::initializer_list<float> values) const;

signals:
    // A tool-length offset went to the board: the program's copy follows what it sent.
    void tool_offset_sent(double offset);
    // The same for the spindle reference, the tool diameter and the rotary switch: the
    // board reports none of them unasked, and the spindle reference not even when asked.
    void spindle_offset_sent(double offset);
    void tool_diameter_sent(double diameter);
    void rotary_switch_sent(bool enabled);
};
