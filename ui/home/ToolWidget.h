#pragma once
#include <QPointer>
#include <memory>
#include <functional>
#include <optional>
#include <QWidget>

class Clock;
class CommPort;
class GatedCommands;
class MachineGate;
class MachineHold;
class ControllerModel;
class HardwareEvents;
class HardwareState;
class ManualToolchangeController;
class QStackedWidget;
class QTabWidget;
class RapidChangeAtcController;
class ResizableLabel;
class ResizablePushButton;
class Settings;
class ToolTableWidget;

// The TOOL tab: the spindle reference and tool length measured on the tool setter, the
// tool in the spindle with manual and automatic changes, and the tool table editor. It
// keeps the persisted tool bookkeeping and leaves the board's system mode after every
// run it started.
class ToolWidget : public QWidget {
    Q_OBJECT
public:
    ToolWidget(QWidget *parent, ControllerModel *controller, bool portraitOrientation = true);
    ~ToolWidget() override;

    bool enabled = false;
    QPointer<ManualToolchangeController> manual_controller;
    QPointer<RapidChangeAtcController> unload_controller;
    QPointer<RapidChangeAtcController> load_controller;

    QTabWidget *tabs = nullptr;
    QStackedWidget *toolsetStack = nullptr;
    ResizableLabel *spindleOffsetReadout = nullptr;
    ResizableLabel *toolOffsetReadout = nullptr;
    ResizableLabel *currentToolReadout = nullptr;
    ResizableLabel *loadLabel = nullptr;
    ResizablePushButton *spindleMeasureButton = nullptr;
    ResizablePushButton *spindleResetButton = nullptr;
    ResizablePushButton *helpButton = nullptr;
    ResizablePushButton *toolMeasureButton = nullptr;
    ResizablePushButton *toolResetButton = nullptr;
    ResizablePushButton *overrideButton = nullptr;
    ResizablePushButton *manualButton = nullptr;
    ResizablePushButton *unloadButton = nullptr;
    ResizablePushButton *loadButton = nullptr;
    QTabWidget *changeTabs = nullptr;
    ToolTableWidget *toolTable = nullptr;

    void set_enable(bool enable);
    void set_current_tool(int number);
    // The clock of the deadlines of the changes started here (tests bring their own).
    void setClock(const Clock *clock) { m_clock = clock; }

public slots:
    void update_toolnum(int number);
    void update_tool_offset(double value);
    void update_spindle_offset(double value);
    void update_units(const QString &units);
    void handle_toolset_enabled(bool on);

    void handle_set_reference();
    void handle_reset_reference();
    void handle_spindle_help();
    void handle_offset_measure();
    void handle_offset_reset();
    void handle_override();
    void manual_toolchange();
    void atc_unload();
    void atc_load();

    void handle_spindle_offset_message(const QString &text);
    void handle_toolset_msg(const QString &text);
    void handle_spindle_offset_success(double value);
    void handle_spindle_offset_fail(const QString &text);
    void set_offset_success(double value);
    void handle_toolset_fail();
    void manual_success();
    void manual_failure(const QString &text);
    void atc_unload_success();
    void atc_unload_failure(const QString &text);
    void atc_load_success();
    void atc_load_failure(const QString &text);

private:
    QWidget *buildToolsetPage();
    QWidget *buildChangePage();
    QString offsetText(double mm) const;
    // The read-out of the tool in the spindle ("Tool unknown" after a change that may have
    // left one there).
    QString toolText(int number) const;
    // Homed and IDLE, or false after the message.
    bool measurementAllowed();
    // A reset of an offset needs a free machine (the gate says why not).
    bool resetAllowed();
    // Asks before a reset that moves the work Z origin by `shift` mm.
    bool confirmReset(const QString &what, double shift);
    bool toolChangeAllowed();
    bool machineFreeForChange();
    // A typed tool number as a whole number, or nothing (after a message) when out of range.
    std::optional<int> toolNumber(double value);
    // `hold`: the failed change's own hold, or none when its start was refused; `ran`: the
    // change moved the machine; `release` lets go of the change before the message is shown.
    void bookFailure(const QString &text, GatedCommands *hold, bool ran, const std::function<void()> &release);
    // Refuses (after the message) an automatic change while the spindle's tool is unknown.
    bool spindleKnown(bool unloading);
    void releaseAtc(QPointer<RapidChangeAtcController> &slot);
    // The measurement's own hold while it tells its outcome (its results go through it).
    GatedCommands *measurementHold() const;
    void message(const QString &title, const QString &text);

    ControllerModel *controller;
    CommPort *comm;
    MachineGate *gate;
    HardwareEvents *hwEvents;
    HardwareState *state;
    Settings *settings;
    int m_maxFont;
    const Clock *m_clock = nullptr;
};
