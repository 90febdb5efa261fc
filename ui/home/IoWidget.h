#pragma once
#include "core/events/EventTypes.h"

#include <QStringList>
#include <QWidget>
#include <array>

class CommPort;
class MachineGate;
class ControllerModel;
class HardwareState;
class Settings;
class SvgButton;

// The board's four switchable outputs as toggle buttons named by the operator's labels.
// A tap asks for the opposite of the last reported state; the look follows the reports.
class IoWidget : public QWidget {
    Q_OBJECT
public:
    IoWidget(QWidget *parent, ControllerModel *controller, bool portraitOrientation = true);

    QStringList output_names;
    OutputFlags output_state{false, false, false, false};
    std::array<SvgButton *, 4> output_buttons{};

public slots:
    void toggle_output(int n);
    void update_outputs(const OutputFlags &states);
    void update_output_labels();

private:
    void read_labels();

    CommPort *comm;
    MachineGate *gate;
    Settings *settings;
    const HardwareState *state;
};
