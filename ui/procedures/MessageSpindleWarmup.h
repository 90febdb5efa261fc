#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

class Clock;
class MachineGate;
class MachineHold;
class ControllerModel;
class HardwareEvents;
class HardwareState;
class QAbstractButton;
class QLCDNumber;
class QLabel;
class QPushButton;
class QTimer;
class ResizablePushButton;
class Settings;

// The spindle warm-up: runs the spindle forward through five timed stages (speed and
// minutes per stage, editable before START and kept in the settings store), switches it
// off and asks to close. The countdown reads an injectable clock.
class MessageSpindleWarmup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStages = 5;
    // Seconds between the spindle-off command and the request to close.
    static constexpr int kClosingSeconds = 3;

    MessageSpindleWarmup(QWidget *parent, ControllerModel *controller);
    // A page removed while the spindle runs (replaced by a more urgent page, dismissed
    // from elsewhere) switches it off: it never runs on unattended.
    ~MessageSpindleWarmup() override;

    // The clock the stages are timed on (the system clock when none).
    void setClock(const Clock *clock);

    // [rpm, minutes] per stage; stage n uses entry n - 1.
    QList<QList<int>> warmup_params;
    int stage = 1;
    int time_remaining = 1;
    QTimer *timer = nullptr;

    QLabel *title = nullptr;
    QLabel *status = nullptr;
    QLCDNumber *countdown = nullptr;
    QPushButton *start_button = nullptr;
    QAbstractButton *cancel_button = nullptr;
    std::array<ResizablePushButton *, kStages> rpm_buttons{};
    std::array<ResizablePushButton *, kStages> time_buttons{};

    bool spindleRunning() const { return m_spindleOn; }

public slots:
    void update_parameters();
    void handle_set_rpm(int stage);
    void handle_set_time(int stage);
    void handle_start();
    void handle_timer();
    void update_timer_display();
    void disable_button(QAbstractButton *button);
    void abort();

signals:
    void dismiss();

private:
    QWidget *stageBox(int stage, int iconSize, int maxFont);
    void storeParameters();
    void spindleOff();

    QPointer<MachineGate> m_gate;
    // The warm-up holds the machine from its start until the spindle is off.
    std::unique_ptr<MachineHold> m_hold;
    QPointer<HardwareEvents> m_events;
    Settings *m_settings;
    QPointer<HardwareState> m_state;
    const Clock *m_clock;
    qint64 m_deadline = 0;
    bool m_started = false;
    bool m_spindleOn = false;

};
