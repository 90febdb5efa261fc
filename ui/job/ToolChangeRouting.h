#pragma once
#include "core/events/EventTypes.h"
#include "core/state/MachineGate.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/toolchange/ManualToolchangeController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class Clock;
class ControllerModel;
class QWidget;

// Answers the board's tool-change request in a running program: by the tool-change mode
// it books the new tool, or runs the manual or the automatic (RapidChange ATC) procedure,
// in two parts when only one of the two tools has a changer slot, and keeps the tool
// books ("current_tool", "next_tool") straight around them. A failure that may have left a
// tool on the spindle books its tool unknown with a zero tool offset; every failure aborts
// the program.
class ToolChangeRouting : public QObject {
    Q_OBJECT
public:
    // `panel`: the parent of the boxes and of the manual procedure.
    ToolChangeRouting(QWidget *panel, ControllerModel *controller, const Clock *clock = nullptr);
    ~ToolChangeRouting() override;

    // The board reached a tool change in the program.
    void handle_toolchange_request();
    // The clock the procedures' deadlines read, for those started from now on (tests).
    void setClock(const Clock *clock) { m_clock = clock; }

    // Copies taken at the last request.
    AxisVector toolchange_start_location{0, 0, 0, 0};
    double spindle_toolpath_speed = 0;
    double toolchange_tool_offset = 0;

    // The procedures in progress (at most one at a time).
    QPointer<ManualToolchangeController> manual_controller;
    QPointer<RapidChangeAtcController> atc_controller;

    // A modal box; returns once the operator has closed it. Tests replace it.
    std::function<void(const QString &title, const QString &text)> show_message;
    // When set, replaces the manual procedure's own warning box before it moves.
    std::function<void(const QString &title, const QString &text)> manual_warning;

private:
    void start_manual_change();
    void start_atc_load();
    void start_manual_unload();
    void start_atc_unload();
    ManualToolchangeController *new_manual();
    RapidChangeAtcController *new_atc(bool return_to_location);

    void manual_success();
    void atc_success();
    void manual_unload_done();
    void atc_unload_done();
    void manual_failure(const QString &text);
    void atc_failure(const QString &text);

    void drop_manual();
    void drop_atc();
    void set_tool(const char *key, int tool);
    int tool(const char *key) const;
    void announce_tool(int tool);
    void abort_program();
    // The board leaves its tool-change mode and the program goes on.
    void end_change();
    // What the procedures run inside: the program that asked for the change.
    Holder underHolder() const;
    // The spindle's tool offset back to zero after a failed change, sent inside the program.
    void zeroToolOffset();

    QWidget *m_panel;
    ControllerModel *m_controller;
    const Clock *m_clock;
    // A failed change's zero offset waits for the board to be idle after the abort.
    bool m_zeroPending = false;
};
