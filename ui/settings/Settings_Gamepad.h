#pragma once
#include <QStringList>
#include <QWidget>

class ControllerModel;
class Gamepad;
class GamepadWidget;
class QLabel;
class ResizableComboBox;
class ResizableLabel;
class ResizablePushButton;
class Settings;

// The "Joystick" tab: which attached game controller the reader prefers, whether one is
// connected, a button test on a picture, and the fixed assignment of sticks and buttons.
class Settings_Gamepad : public QWidget {
    Q_OBJECT
public:
    Settings_Gamepad(QWidget *parent, ControllerModel *controller, Gamepad *gamepad);

    ResizableComboBox *selector = nullptr;
    ResizablePushButton *detect_button = nullptr;
    ResizableLabel *status_readout = nullptr;
    GamepadWidget *picture = nullptr;

public slots:
    void update_gamepad_list(const QStringList &names);
    void handle_detect();
    void handle_select_gamepad(int index);
    void update_connect_state(bool connected);

private:
    Gamepad *m_gamepad;
    Settings *m_settings;
};
