#pragma once
#include "core/NumberField.h"
#include "core/settings/SettingModes.h"

#include "core/settings/MachSettings.h"

#include <QList>
#include <QWidget>
#include <optional>

class ControllerModel;
class ResizablePushButton;
class ResizableRadioButton;

// The "Spindle" tab: how the board drives the spindle (setting 14), the spindle delay
// (15) and the PWM output's frequency (20) and full-duty value (21). Each accepted entry
// is stored and sent at once; the page shows what the board reports back.
class Settings_Spindle : public QWidget {
    Q_OBJECT
public:
    Settings_Spindle(QWidget *parent, ControllerModel *controller);

    // The mode buttons from top to bottom, with their modes.
    QList<ResizableRadioButton *> mode_buttons;
    QList<SpindleModes> button_modes;
    ResizablePushButton *delay_button = nullptr;
    ResizablePushButton *frequency_button = nullptr;
    ResizablePushButton *max_button = nullptr;

public slots:
    void update_spindle_mode(int mode);
    void set_spindle_mode(SpindleModes mode);
    void update_spindle_delay(int seconds);
    void set_spindle_delay();
    void update_pwm_freq(int frequency);
    void set_pwm_frequency();
    void update_pwm_max(int maximum);
    void set_pwm_max();

signals:
    // A numbered setting went to the board.
    void setting_sent();

private:
    struct Entry {
        const char *title;
        const char *prompt;
        NumberField field;
    };
    // The whole part of an accepted, checked entry; none when cancelled or refused.
    std::optional<int> ask(const Entry &entry);
    void store_and_send(int number, MachSettings key, int value);

    ControllerModel *m_controller;
};
