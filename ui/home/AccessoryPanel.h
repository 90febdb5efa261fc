#pragma once
#include <QWidget>

class ControllerModel;
class DevWidget;
class JoggingWidget;
class MacroWidget;
class MdiWidget;
class OffsetWidget;
class ProbingWidget;
class QTabWidget;
class SpindleWidget;
class ToolWidget;

// The home page's main tab set: JOG, (MACRO,) PROBE, SPINDLE, TOOL, OFFSETS, (MDI), the
// bracketed ones only in portrait; DEV is added last once developer mode is raised.
class AccessoryPanel : public QWidget {
    Q_OBJECT
public:
    AccessoryPanel(QWidget *parent, ControllerModel *controller);

    QTabWidget *tabs = nullptr;
    JoggingWidget *jogging = nullptr;
    MacroWidget *macros = nullptr; // portrait only
    ProbingWidget *probing = nullptr;
    SpindleWidget *spindle = nullptr;
    ToolWidget *tool = nullptr;
    OffsetWidget *offsets = nullptr;
    MdiWidget *mdi = nullptr; // portrait only
    DevWidget *dev = nullptr; // once developer mode is on

    QStringList tabTitles() const;

public slots:
    // "PWM" for a laser spindle (mode 3), "SPINDLE" for any other mode.
    void update_spindle_mode(int mode);
    // Adds the DEV tab once per run and asks the board for its serial number.
    void activate_dev_mode();

private:
    void followCurrentPage();

    ControllerModel *m_controller;
};
