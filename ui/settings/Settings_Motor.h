#pragma once
#include <QList>
#include <QVariantList>
#include <QWidget>
#include <array>
#include <optional>

class ControllerModel;
class QGridLayout;
class QTabWidget;
class ResizableCheckButton;
class ResizableComboBox;
class ResizableLabel;
class ResizablePushButton;

// The "Motor Drivers" settings tab: one tab per axis X, Y, Z, A with the driver and motion
// settings of that axis. Rows of values the board holds show only what the board last
// reported (never the store); an edit sends the numbered setting, stores it, and the row
// changes when the board reports the value back. The homing speeds and stall thresholds
// are the program's own and show (and change) the store.
class Settings_Motor : public QWidget {
    Q_OBJECT
public:
    Settings_Motor(QWidget *parent, ControllerModel *controller);

    // Microstepping choices: index n stands for 2^n microsteps.
    static const QStringList &microstepChoices();

    struct AxisRows {
        ResizableCheckButton *rotary = nullptr; // A tab only
        ResizableCheckButton *inverted = nullptr;
        ResizableLabel *microstepsLabel = nullptr;
        ResizableComboBox *microsteps = nullptr;
        ResizablePushButton *steps = nullptr;
        ResizablePushButton *maxVelocity = nullptr;
        ResizablePushButton *acceleration = nullptr;
        ResizableLabel *stepRate = nullptr;
        ResizablePushButton *minTravel = nullptr;
        ResizablePushButton *maxTravel = nullptr;
        ResizablePushButton *coarseSpeed = nullptr;
        ResizableLabel *coarseThresholdLabel = nullptr;
        ResizablePushButton *coarseThreshold = nullptr;
        ResizablePushButton *fineSpeed = nullptr;
        ResizableLabel *fineThresholdLabel = nullptr;
        ResizablePushButton *fineThreshold = nullptr;
        ResizablePushButton *homePosition = nullptr;
        ResizableLabel *holdCurrentLabel = nullptr;
        ResizablePushButton *holdCurrent = nullptr;
        ResizableLabel *runCurrentLabel = nullptr;
        ResizablePushButton *runCurrent = nullptr;
    };

    QTabWidget *tabs = nullptr;
    std::array<AxisRows, 4> axes;
    ResizablePushButton *toggleUnitsButton = nullptr;
    bool unitsInMinutes = true;

    // The board's last reports (none before the first).
    std::optional<QVariantList> steps_per_mm, max_v, acceleration, min_travel, max_travel, home_pos;

public slots:
    // Board reports.
    void update_hardware_type(int type);
    void handle_current_units(const QString &units);
    void update_inverted(const QVariantList &values);
    void update_rotary_enabled(bool enabled);
    void update_microsteps(const QVariantList &counts);
    // An empty list re-displays the kept report.
    void update_steps(const QVariantList &values = {});
    void update_max_v(const QVariantList &values = {});
    void update_acceleration(const QVariantList &values = {});
    void update_min_travel(const QVariantList &values = {});
    void update_max_travel(const QVariantList &values = {});
    void update_home_pos(const QVariantList &values = {});
    void update_hold_current(const QVariantList &registers);
    void update_run_current(const QVariantList &registers);
    // The store's values.
    void update_home_speed();
    void update_stall_thresholds();
    void toggle_units();
    void calculate_step_rate();

    // Operator entries (Settings_MotorEntries.cpp).
    void set_rotary_enabled(bool state);
    void set_inverted(int axis, bool state);
    void set_microsteps(int axis, int index);
    void set_steps_per_mm(int axis);
    void set_max_v(int axis);
    void set_acceleration(int axis);
    void set_min_travel(int axis);
    void set_max_travel(int axis);
    void set_home_pos(int axis);
    void set_home_speed(int axis, bool isFine);
    void set_hold_current(int axis);
    void set_run_current(int axis);
    void set_stall_threshold(int axis, bool is_coarse);

signals:
    // A numbered setting went to the board (the settings page then offers the permanent save).
    void setting_sent();

private:
    QWidget *buildTab(int axis, bool portrait);
    void connectEntries(int axis);
    bool metric() const;
    void redisplayUnits();
    // Keeps a non-empty report, or re-displays the kept one; false with nothing to show.
    bool keep(std::optional<QVariantList> &kept, const QVariantList &values);
    // Stores element `axis` of a four-element list key.
    void storeAt(const char *key, int axis, const QVariant &value);
    // The keypad: (number, true) when a finite number of sane size was accepted; shows
    // the refusal itself.
    std::optional<double> askNumber(const QString &title, const QString &prompt, int axis, const QString &initial);
    void refuse(const QString &text);
    // Common path of the travel rows.
    void setTravel(int axis, const std::optional<QVariantList> &kept, const QString &prompt, quint8 setting,
                   const char *key);
    void setCurrent(int axis, bool hold);

    ControllerModel *m_controller;
    int m_fontCap = 18;
};
