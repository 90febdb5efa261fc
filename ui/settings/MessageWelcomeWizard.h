#pragma once
#include <QWidget>

class ControllerModel;
class ResizableCheckButton;
class ResizableLabel;
class ResizablePushButton;
class Settings_Defaults;

// The first-run page after a connection: greets the operator and offers the machine
// profiles. It closes when a profile was applied or the operator skips it.
class MessageWelcomeWizard : public QWidget {
    Q_OBJECT
public:
    MessageWelcomeWizard(QWidget *parent, ControllerModel *controller);

    ResizableCheckButton *skip_checkbox = nullptr;
    ResizablePushButton *skip_button = nullptr;
    Settings_Defaults *settings_defaults = nullptr;

public slots:
    void on_defaults_loaded();
    void handle_skip();

signals:
    void dismiss();

private:
    ControllerModel *m_controller;
};
