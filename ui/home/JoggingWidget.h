#pragma once
#include "core/Clock.h"
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"
#include "core/link/CommandSet.h"
#include "ui/home/JogMode.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class AnalogSliderWidget;
class AnalogStickWidget;
class JogSpeedChoice;
class ResizableLabel;
class ControllerModel;
class PendantWidget;
class QStackedWidget;
class ResizablePushButton;

// The jog pad: arrows that jog a chosen distance per tap or at a chosen speed while held,
// the touch stick and sliders, and the on-screen handwheel; plus the moves to the machine
// and work origins. Used by the home page and, without the A column, by procedure pages.
class JoggingWidget : public QWidget {
    Q_OBJECT
public:
    using Direction = std::array<int, 4>;

    // Pages of `top_pane`.
    enum Page { ArrowsPage = 0, AnalogPage = 1, DialPage = 2, XyOriginPage = 3, ZOriginPage = 4 };
    // Frames sent on the release of an arrow that jogs by speed: one lost frame must not
    // leave the machine moving.
    static constexpr int kStopRepeats = 4;

    // `clock` paces the stick and sliders (the system clock when null).
    JoggingWidget(QWidget *parent, ControllerModel *controller, bool showRotary = true, const Clock *clock = nullptr);

    // As tall as its finger-sized rows need: a page that fixes the pad's height leaves
    // the rest to what is above it.
    QSize sizeHint() const override;

    const bool showRotary;
    JogMode jog_mode = JogMode::ARROWS_DIST;
    int distance_index = 1;
    int speed_index = 1;
    QList<double> metric_jog_distances;
    QList<double> imperial_jog_distances;
    double distance = 0;
    std::optional<QString> current_units;
    std::optional<MachState> mach_state;
    AxisVector mach_pos{0, 0, 0, 0};
    AxisFlags home_state{false, false, false, false};
    QList<double> travel_min{0, 0, 0, 0};
    QList<double> travel_max{1, 1, -1, 1};
    // Which ends are known (stored or reported); an axis is clamped only with both.
    std::array<bool, 4> travel_min_known{};
    std::array<bool, 4> travel_max_known{};
    bool rotary_enabled = false;
    bool jog_controls_enabled = false;

    QStackedWidget *top_pane = nullptr;
    QWidget *jog_distance_widget = nullptr;
    QWidget *jog_speed_widget = nullptr;
    PendantWidget *pendant_controls = nullptr;
    AnalogStickWidget *analog_stick = nullptr;
    AnalogSliderWidget *z_slider = nullptr;
    AnalogSliderWidget *a_slider = nullptr;
    // Up-left, up, up-right, left, XY origin, right, down-left, down, down-right, Z up, Z0, Z down.
    QList<ResizablePushButton *> jog_buttons;
    static constexpr qsizetype kXYOriginButton = 4;
    static constexpr qsizetype kZOriginButton = 10;
    // A+, A0, A- (only with showRotary).
    QList<ResizablePushButton *> rotary_buttons;
    static constexpr qsizetype kAOriginButton = 1;
    // Arrows, analog, dial.
    QList<ResizablePushButton *> mode_buttons;
    QList<ResizablePushButton *> distance_buttons;
    QList<ResizablePushButton *> speed_buttons;
    // Buttons of pages 3 and 4: machine origin, work origin, cancel.
    QList<ResizablePushButton *> xy_origin_buttons;
    QList<ResizablePushButton *> z_origin_buttons;
    // Says when a distance jog was cut short by the travel limits.
    ResizableLabel *limit_label = nullptr;

public slots:
    void state_handler(MachState state);
    void set_units(const QString &units);
    void set_jog_enable(bool enable);
    void set_jog_mode(JogMode requested);
    void set_distance(int index);
    void set_speed(int index);
    void update_jog_speed(int index);
    void increase_jog_speed();
    void decrease_jog_speed();
    void handle_new_jog_speeds();
    void update_distance_labels();
    void set_min_travel(const QVariantList &values);
    void set_max_travel(const QVariantList &values);
    void set_mach_pos(const AxisVector &position);
    void update_home_state(const AxisFlags &homed);
    void update_rotary_enabled(bool enabled);
    void pressed_handler(const Direction &direction);
    void released_handler(const Direction &direction);
    void jog_distance(const Direction &direction);
    void handle_analog_xy(double x, double y);
    void handle_analog_z(double z);
    void handle_analog_a(double a);
    void goto_xy_mpos_origin();
    void goto_xy_wpos_origin();
    void goto_z_mpos_origin();
    void goto_z_wpos_origin();
    void goto_a_origin();

protected:
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    QWidget *build_arrows_page();
    QWidget *build_analog_page(const Clock *clock);
    QWidget *build_origin_page(const QString &title, const QString &machineIcon, const QString &machineText,
                               const QString &workIcon, const QString &workText, QList<ResizablePushButton *> &buttons);
    QWidget *build_bottom_row();
    ResizablePushButton *arrow_button(const QString &icon, double margin, const Direction &direction);
    void style_button(ResizablePushButton *button, const QString &name);
    void show_mode_page();
    bool speed_mode() const { return jog_mode == JogMode::ARROWS_SPEED || jog_mode == JogMode::ANALOG_SPEED; }
    bool usable_state() const;
    double unit_factor() const;
    void send_analog(const AxisFloats &vector);
    void stop_held_controls();
    void goto_xy_origin(bool machine);
    // Origin moves go out only in a state that allows them; false (with the reason shown)
    // otherwise. Asked again after each question, since the state may change meanwhile.
    bool origin_move_allowed(bool idleOnly);
    // The question of a Z or A origin move (when the setting asks for it) and the state
    // checks around it; true when the move may go out.
    bool confirm_origin_move(const QString &question);
    void follow_speed_choice(int index);
    void take_speed_step(int index);
    void read_stored_travel();
    bool travel_known(size_t axis) const;

    ControllerModel *m_controller;
    JogSpeedChoice *m_speedChoice;
    // The stored limits last read, to notice a change of the store.
    QList<double> m_storedMin;
    QList<double> m_storedMax;
    // The stick or a slider has a speed jog running (the last vector they sent was not zero).
    bool m_analogMoving = false;
    // Where the distance jogs sent will leave the machine, until it is seen there (or the
    // jogs are cut short): a tap while one runs is clamped from there, not from where the
    // last report found the machine.
    std::optional<AxisVector> m_jogEnd;
};
