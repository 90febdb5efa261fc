#pragma once
#include "core/NumberField.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class ControllerModel;
class QLabel;
class QProcess;
class QPushButton;
class ResizableCheckButton;
class ResizableLabel;
class ResizablePushButton;
class ResizableRadioButton;

// The "General" tab: program preferences that live in the settings store only (prompts,
// power-up units, probing speeds and plate sizes, jog speeds and distances), the G-code
// root folder, and on the Calvera panel the screen brightness through "ddcutil".
class Settings_General : public QWidget {
    Q_OBJECT
public:
    // Where the device-tree model is read to tell a Raspberry Pi (tests point it elsewhere).
    static QString device_tree_model_path;
    // How long the display tool may take before it is stopped.
    static constexpr int kToolTimeoutMs = 5000;

    Settings_General(QWidget *parent, ControllerModel *controller);
    ~Settings_General() override;

    // Brightness from the output of "ddcutil getvcp 10"; 100 when it holds none.
    static int parse_brightness(const QByteArray &output);

    bool has_brightness() const { return brightness_readout != nullptr; }
    bool has_library() const { return root_folder_label != nullptr; }
    int brightness() const { return m_brightness; }
    QString units() const { return m_units; }
    bool display_tool_running() const { return !m_tool.isNull(); }

signals:
    // A run of the display tool has ended (or failed to start, or was stopped).
    void display_tool_done();

public:

    ResizableCheckButton *origin_check = nullptr;
    ResizableCheckButton *zero_check = nullptr;
    ResizableCheckButton *delete_check = nullptr;
    ResizableRadioButton *metric_radio = nullptr;
    ResizableRadioButton *imperial_radio = nullptr;
    // Coarse, fine for XYZ, then for rotary.
    std::array<ResizablePushButton *, 4> probe_speed_buttons{};
    // X, Y, Z plate dimensions, then X, Y, Z rotary offsets.
    std::array<ResizablePushButton *, 6> dimension_buttons{};
    std::array<ResizablePushButton *, 4> jog_speed_buttons{};
    std::array<ResizablePushButton *, 4> metric_distance_buttons{};
    std::array<ResizablePushButton *, 4> imperial_distance_buttons{};
    QPushButton *brightness_minus = nullptr;
    QPushButton *brightness_plus = nullptr;
    QLabel *brightness_readout = nullptr;
    QLabel *root_folder_label = nullptr;
    QPushButton *root_folder_button = nullptr;

public slots:
    void handle_current_units(const QString &units);
    void handle_jog_speeds_changed();
    void update_probe_speeds();
    void update_probe_dimensions();
    void update_jog_speeds();
    void update_jog_buttons();
    void set_probe_speed(bool isFine, bool isRotary);
    void set_probe_dimension(const QString &axis);
    void set_rotary_offset(const QString &axis);
    void set_jogspeed(const QString &speed);
    void set_jog_distance(const QString &units, int distanceIndex);
    void toggle_origin_prompt(bool state);
    void toggle_zero_prompt(bool state);
    void toggle_delete_prompt(bool state);
    void set_powerup_units_metric();
    void set_powerup_units_imperial();
    void set_root_folder();
    void update_root_folder();
    void brightness_up();
    void brightness_down();
    void set_brightness(int brightness);
    // Starts reading the brightness; the read-out follows when the tool answers. Returns
    // the value known now.
    int get_brightness();

private:
    QWidget *build_preferences();
    QWidget *build_units();
    QWidget *build_probing(bool rotary);
    QWidget *build_jog_speeds();
    QWidget *build_jog_distances();
    QWidget *build_brightness();
    QWidget *build_library();
    ResizablePushButton *value_button();
    ResizableLabel *row_label(const QString &text);
    // A positive entry in the page's units, in mm; none when cancelled or refused.
    // A typed length or speed in mm (mm/min), checked against `field`.
    std::optional<double> ask_length(const QString &title, const QString &message, const NumberField &field);
    void store_element(const char *key, int index, double value);
    double to_mm(double value) const;
    void run_next_display_tool();

    ControllerModel *m_controller;
    QString m_units;
    QList<double> m_jogSpeeds;
    int m_brightness = 100;
    // One display tool at a time, never waited for on the GUI thread: the run in flight,
    // and the last value asked for meanwhile (presses in between are passed over).
    QPointer<QProcess> m_tool;
    std::optional<int> m_pendingBrightness;
    bool m_readPending = false;
    // Once the operator has chosen a value, a read that answers late does not undo it.
    bool m_brightnessChosen = false;
    int m_cap = 18;
};
