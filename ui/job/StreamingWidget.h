#pragma once
#include "core/events/MachState.h"
#include "core/gcode/WorkEnvelope.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class Clock;
struct BoundsCheck;
class ControllerModel;
class FileInfoWidget;
class FileViewerWidget;
class GcodeLineBuffer;
class GcodeParser;
class LoadFileDialog;
class OverrideWidget;
class Plot3D;
class QAbstractButton;
class QProgressBar;
class QThread;
class RecoverStateController;
class ResizablePushButton;
class ResizableToolButton;
class StatusMini;

// The run page's control of the loaded job: opens a file, has it analysed (in
// "ParserThread") and drawn, then drives the job's streamer with START, PAUSE and CANCEL
// as the machine state allows, and follows the run: progress, time estimate, buffer
// levels, the job-recovery record, program end, M0 pauses, aborts and board errors. Also
// the line operations: a start at a line after the modal state is restored, Jump to Line,
// Restore of the last job, and (landscape) Open.
class StreamingWidget : public QWidget {
    Q_OBJECT
public:
    StreamingWidget(QWidget *parent, ControllerModel *controller, Plot3D *plot, bool isPortrait = true,
                    const Clock *clock = nullptr);
    ~StreamingWidget() override;

    // The looks of the panel's buttons.
    enum class Look { Enabled, Disabled, Active };
    static Look lookOf(const QAbstractButton *button);

    ControllerModel *controller;
    Plot3D *plot;
    const bool isPortrait;

    QString gcodeFileName;
    int current_line = 0;
    int total_lines = 0;
    QString filesizeString = QStringLiteral("0 Bytes");
    bool stream_ready = false;
    MachState mach_state = MachState::NONE;
    double etaTime = 0;      // s, whole program
    double expectedTime = 0; // s, program start to the current line
    double startTime = 0;    // s on the panel's clock
    double lastUpdate = 0;
    QList<double> timingInfo;
    // Each analysis's time list is read off the GUI thread; a newer open discards an older read.
    quint64 m_timingGeneration = 0;
    double last_recovery_save = 0;
    bool m0_paused = false;
    QMap<qint64, QString> m0_messages;

    GcodeParser *parser = nullptr;
    QThread *parserThread = nullptr;
    LoadFileDialog *progress_dialog = nullptr;
    FileViewerWidget *viewer = nullptr;
    FileInfoWidget *fileinfo_widget = nullptr;
    StatusMini *status_mini = nullptr;
    OverrideWidget *override_widget = nullptr;
    QProgressBar *streamBar = nullptr;
    QProgressBar *motorBar = nullptr;
    ResizableToolButton *rewind_button = nullptr;
    ResizableToolButton *jump_button = nullptr;
    ResizableToolButton *open_button = nullptr; // landscape only
    ResizableToolButton *restore_button = nullptr;
    ResizablePushButton *stream_start_button = nullptr;
    ResizablePushButton *stream_hold_button = nullptr;
    ResizablePushButton *stream_stop_button = nullptr;
    QPointer<RecoverStateController> recovery_controller;
    // The clock the restore before a start at a line runs its dwells and its deadline on;
    // the panel's own unless set (tests drive one by hand).
    const Clock *restoreClock = nullptr;

    // An analysis or a drawing is under way.
    bool loading() const { return m_analysing || m_plotsPending > 0; }
    // The open waiting for the current load to finish, if any.
    std::optional<std::pair<int, QString>> pendingOpen() const { return m_pendingOpen; }

    // Why no program file may be opened now (the machine neither idle nor offline, or a job
    // or a macro streaming); empty when one may.
    static QString openRefusal(const ControllerModel *controller);

    // "HH:MM:SS" from whole seconds; hours run on past 24.
    static QString formatDuration(double seconds);
    // "<n> Bytes", "<x.y> kB", "<x.y> MB".
    static QString sizeText(qint64 bytes);
    // The integer a typed line number stands for (cut towards zero); nothing when it has
    // no integer form (NaN, infinite, beyond the int range).
    static std::optional<int> typedLine(double value);

public slots:
    void stream_openFile(int start_line, const QString &file_name);
    void prep_streaming();
    void start_streaming();
    void hold_streaming();
    void program_abort();
    void handle_jump_to_line();
    void handle_restore();
    void handle_rewind();
    void open_file();
    void jump_to_line(int line);
    void check_restore_state();
    void update_time_estimate(bool forced = false);
    // Ends the analyser's loop and waits for "ParserThread" (at most 2 s).
    void shutdown();

    // Bus and analyser handlers.
    void handle_mach_state(MachState state);
    void handle_current_line(int line);
    void handle_prog_end();
    void handle_abort();
    void handle_hardware_error(const QString &text);
    void handle_error_buffer(const QString &text);
    void handle_m0_pause();
    // The streamer sent nothing of the start: the operator reads why, and nothing holds the machine.
    void start_refused(const QString &why);
    void update_m0_messages(const QMap<qint64, QString> &messages);
    void handle_file_size(qint64 bytes);
    void handle_bytes_read(qint64 bytes);
    void handle_total_lines(qint64 lines);
    void parse_complete(double totalTime);
    void parse_failed(const QString &text);
    void plot_block(int blocks);
    void plot_complete();

private:
    // STARVED under a pause: the operator's (or an M0's), held until START.
    bool pausedStarved() const;
    // IDLE in the program's tool change under a pause, held until START.
    bool pausedInChange() const;
    // Held at an M0 by the board's own word, before its HOLD report has come.
    bool pausedAtM0() const;
    // The job's stream runs and is paused (by the operator or an M0).
    bool jobPaused() const;
    // The job streams: it holds the machine whatever state the board reports between its lines.
    bool jobStreams() const;
    // START, PAUSE and CANCEL as the table has them for `state`; false for a state that
    // leaves them as they are.
    bool applyRunButtons(MachState state);
    double now() const;
    void setLook(QAbstractButton *button, Look look);
    void setEnabledLook(QAbstractButton *button, bool enabled);
    void startAtLine(int line);
    void recovery_success(int line);
    void recovery_fail(int line, const QString &reason);
    void releaseRecovery();
    void startPending();
    // Shows why a file may not be opened now; false when it may.
    bool refuseOpen();
    void streamEnded();
    // Writes `line` to both recovery stores.
    void saveRecoveryLine(int line);
    // The job stopped short (abort, board fault, lost link): the operator reads the line the
    // board stopped at, and the recovery record holds it at once.
    void jobStopped(const QString &how = QString());
    // START may resume a held cycle only while it is the job's or a macro's: a board found
    // holding lines after a lost link is not resumed.
    bool heldRunResumable() const;
    double expectedAt(int line);
    // The travel check of a start at `line`.
    BoundsCheck boundsFrom(int line) const;
    void loadTimingInfo();

    const Clock &m_clock;
    bool m_analysing = false;
    int m_plotsPending = 0;
    bool m_inHardwareError = false;
    // The run that ended went through its end (the bus's run_complete), and whether the
    // end's own handling is done already (a run complete only after its tool change).
    bool m_runComplete = false;
    bool m_endHandled = false;
    void tellComplete();
    // The line the job stopped at short of its end, until the next start, open or jump.
    std::optional<int> m_stoppedAt;
    std::optional<std::pair<int, QString>> m_pendingOpen;
    qint64 m_progressScale = 1;
    std::unique_ptr<GcodeLineBuffer> m_lineIndex;
    // The loaded program's moves per work system.
    EnvelopeSpans m_envelopeSpans;
};
