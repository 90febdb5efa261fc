#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"

#include <QWidget>

class Clock;
class ControllerModel;
class ElidedLabel;
class QProgressBar;
class ResizableLabel;
class ToolChangeRouting;

// The loaded file's facts and progress on the run page: name (as a marquee when long),
// information, progress, current line, lines sent, elapsed time and estimate, current and
// target feed. It also answers the board's spindle prompts and routes the program's tool
// changes (ToolChangeRouting).
class FileInfoWidget : public QWidget {
    Q_OBJECT
public:
    FileInfoWidget(QWidget *parent, ControllerModel *controller, bool isPortrait = true,
                   const Clock *clock = nullptr);

    int total_lines = 1;
    int last_executed = 0;
    bool user_spindle_change = false;

    ElidedLabel *filenameLabel = nullptr;
    ResizableLabel *fileInfoLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    ResizableLabel *currentLineLabel = nullptr;
    ResizableLabel *linesSentLabel = nullptr;
    ResizableLabel *etaReadout = nullptr;
    ResizableLabel *speedReadout = nullptr;

    ToolChangeRouting *routing = nullptr;

    // A modal box; returns once the operator has closed it. Tests replace it.
    std::function<void(const QString &title, const QString &text)> show_message;

public slots:
    void gcode_executed(int line);
    // A stopped job: its line, with the word. The board's late line reports keep the word,
    // until a job sends lines again or the operator picks a line. `how` is the word (an
    // e-stop's "E-Stop at "); empty: "Stopped at ".
    void gcode_stopped(int line, const QString &how = QString());
    void clear_stopped() { m_stopped = false; }
    void gcode_sent(int count);
    void handle_speed(const DoublePair &speeds);
    void handle_filename(const QString &text);
    void handle_file_info(const QString &text);
    void handle_total_lines(int lines);
    void handle_abort();
    void reset_stats();
    void monitor_state(MachState state);
    void handle_toolchange_request();

private:
    bool m_stopped = false; // the current line reads "Stopped at" (or the word given)
    QString m_stoppedWord;
    void setLabel(ResizableLabel *label, const QString &text);
    void spindlePrompt(const QString &text);
    void emitProgress(double fraction);

    ControllerModel *m_controller;
};
