#pragma once
// The run page's 3D toolpath view. Callers (GUI thread, event-bus thread) only store a value
// and queue a command; the worker loop `run` in "PlotThread" carries the commands out, builds
// the scene's geometry on the CPU and publishes it as an immutable snapshot that the canvas
// uploads and draws in the GUI thread. The view also answers whether a program fits the travel.
#include "core/Clock.h"
#include "core/events/EventTypes.h"
#include "core/gcode/WorkEnvelope.h"
#include "ui/job/PlotCamera.h"
#include "ui/job/PlotCommandQueue.h"
#include "ui/job/PlotScene.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class PlotCanvas;
class QCheckBox;
class QMenu;
class QPushButton;
class QWidget;
class SvgButton;

enum class PlotCommands {
    CLEAR_PLOT,
    DRAW_PLOT,
    UPDATE_TOOLPOS,
    CLEAR_CUTTINGAREA,
    DRAW_CUTTINGAREA,
    DRAW_TOOLPATH,
    UPDATE_WCS,
    UPDATE_TOOL_OFFSET,
    DRAW_ORIGIN,
    DELETE_TOOLPATH,
    UPDATE_CAMERA_MODE,
    UPDATE_CAMERA_VIEW,
    UPDATE_MACHINE,
    UPDATE_TRAVEL,
    ZOOM_EXTENTS,
    DRAW_GRID,
    // Draws the toolpath again, unasked by the run page: the offsets of a work system
    // the program runs in changed.
    REPLOT,
    EXIT,
};

enum class CameraView { top, iso, front };
enum class ZoomTarget { machine, travel, toolpath };

// The answer of the travel check: whether the program fits, and if not, why and by how much.
struct BoundsCheck {
    bool fits = false;
    QString text;
    double amount = 0;
    bool operator==(const BoundsCheck &) const = default;
};

// The points of the last plot: X, Y, Z and A (degrees) as floats, 16 bytes a point, merged
// where a drawing cannot tell them apart and never more than a budget (PathMerger.h); `min`
// and `max` are the exact path's. The same buffer is the toolpath line's vertex data, so no
// copy is made for drawing.
struct ToolpathPoints {
    std::shared_ptr<const std::vector<float>> xyza;
    bool isRotary = false;
    double tolerance = 0;   // mm the drawn points may stray from the exact path
    qint64 blocks = 0;      // blocks read
    qint64 drawnBlocks = 0; // blocks the points show, from the first (fewer only when no merge holds the path within the budget)
    Eigen::Vector3f min{0, 0, 0};
    Eigen::Vector3f max{0, 0, 0};
    // Coarser drawings of the same points and how far each may stray, coarsest last (PathLevels.h).
    std::vector<std::pair<std::shared_ptr<const std::vector<float>>, double>> coarser;
    qsizetype count() const { return xyza ? qsizetype(xyza->size() / 4) : 0; }
};

class Plot3D : public QObject {
    Q_OBJECT
public:
    static constexpr double kAxisLength = 50;
    static constexpr double kArrowHeadSize = 5; // pixels on the screen, as line widths are
    static constexpr qint64 kConeIntervalMs = 500;

    // `parent` becomes the parent of plotWidget; the view object itself has none.
    explicit Plot3D(QWidget *parent = nullptr, bool isPortrait = true, const Clock *clock = nullptr);
    ~Plot3D() override;

    // The panel above the canvas, and the canvas.
    QWidget *plotWidget = nullptr;
    PlotCanvas *canvas = nullptr; // none where the platform cannot draw it
    QWidget *canvasArea = nullptr; // the canvas, or its empty place
    PlotCamera *camera = nullptr;

    // Operations: each stores its argument and queues a command; none waits for the worker.
    void update_max_travel(const QVariantList &travel);
    void update_mcs(AxisVector position);
    void update_wcs_offsets(AxisVector offsets);
    void update_tool_offset(double offset);
    void set_units(const QString &units);
    void setCuttingArea(const QList<double> &volume);
    // One work system's offsets as the board reported them (index 0 to 5: G54 to G59).
    void update_work_offsets(const WorkOffset &offsets);
    // The work system in force ("G54" .. "G59.3"): its offsets are the ones in force.
    void update_current_wcs(const QString &wcs);
    // The program runs in a work system whose offsets the board has not reported yet.
    bool lacksWorkOffsets() const;
    // The loaded program's moves per work system (the whole program's): the check and the
    // drawing place each at its system's offsets. Nothing set: the cutting area, at the
    // offsets in force.
    void setWorkEnvelopes(const std::optional<WorkEnvelopes> &envelopes);
    void clearToolpath();
    void plotGcode();
    BoundsCheck check_out_of_bounds() const;
    // The same for the given moves (a start at a line: the moves from that line on).
    BoundsCheck check_out_of_bounds(const WorkEnvelopes &envelopes) const;
    void stop();

    // Panel operations (GUI thread).
    void set_plot_mode(PlotCamera::Mode mode);
    void set_camera_view(CameraView view);
    void zoom_to_extents(ZoomTarget target = ZoomTarget::machine);
    void set_machine_visibility(bool on);
    void set_travel_visibility(bool on);
    void set_origin_visibility(bool on);
    void set_tool_visibility(bool on);
    void set_cutting_visibility(bool on);
    void set_toolpath_visibility(bool on);
    void set_button_style(QWidget *button, const QString &name);

    // The analysis whose blocks are drawn ("gcode" unless told otherwise).
    void setAnalysisTag(const QString &tag);
    // The command line that the machine model reads ("--mesh", "--wireframe-width");
    // the program's own unless set.
    void setCommandLine(const QStringList &arguments);

    // Read-outs for the canvas and for checks of the view's state.
    std::shared_ptr<const PlotSnapshot> snapshot() const;
    ToolpathPoints toolpath() const;
    std::array<double, 6> mach_limits() const;
    std::array<double, 3> machineSize() const; // W, D, H
    AxisVector wcsOffsetsInForce() const;
    // G54 (0) to G59 (5) as last reported; nothing before the board reported it.
    std::optional<std::array<double, 3>> workOffsetsOf(int index) const;
    double toolOffsetInForce() const;
    CameraView camera_view() const;
    ZoomTarget zoom_target() const;
    PlotCamera::Mode camera_mode() const;
    bool isRunning() const { return m_running.load(); }
    // Waits until every queued command has been carried out (false after `timeoutMs`).
    bool waitIdle(int timeoutMs);

    // Panel controls.
    SvgButton *rotateButton = nullptr;
    SvgButton *panButton = nullptr;
    SvgButton *zoomButton = nullptr;
    SvgButton *top_view_button = nullptr;
    SvgButton *iso_view_button = nullptr;
    SvgButton *front_view_button = nullptr;
    SvgButton *fit_view_button = nullptr;
    SvgButton *show_button = nullptr;
    QMenu *fit_menu = nullptr;
    QMenu *show_menu = nullptr;
    QPushButton *fit_machine_button = nullptr;
    QPushButton *fit_travel_button = nullptr;
    QPushButton *fit_toolpath_button = nullptr;
    QCheckBox *machine_button = nullptr;
    QCheckBox *travel_button = nullptr;
    QCheckBox *origin_button = nullptr;
    QCheckBox *tool_button = nullptr;
    QCheckBox *cutting_button = nullptr;
    QCheckBox *toolpath_button = nullptr;
    int icon_size = 80;

public slots:
    // The worker loop; started by "PlotThread".
    void run();

signals:
    void currentBlock(int blocks);
    void plotComplete();
    void requestUpdate();

private:
    struct Fields;
    struct Scene;

    static AxisVector latestWcs(const Fields &f);

    void queue(PlotCommands command);
    void execute(PlotCommands command);
    void publish();
    void buildPanel(QWidget *parent, bool isPortrait);

    // Worker steps.
    void plot(bool replot = false);
    void drawToolpath();
    void drawCuttingArea();
    void updateWcs();
    void updateToolOffset();
    void updateToolPosition();
    void drawTravel();
    void drawOrigin();
    void drawGrid();
    void updateMachine();
    void placeCameraView();
    void fitView(std::optional<ZoomTarget> target = std::nullopt); // the FIT menu's choice unless given
    double fitTangent() const;
    BoundsCheck checkBounds() const;
    BoundsCheck checkEnvelopes(const WorkEnvelopes &envelopes) const;
    // Per work slot: what its blocks are moved by from the offsets in force (zero where
    // the offsets are the ones in force or unknown).
    std::array<std::array<double, 3>, kWorkSlots> slotShifts() const;

    const Clock &m_clock;
    PlotCommandQueue<PlotCommands> m_queue;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_mutex; // guards m_fields and m_published
    std::unique_ptr<Fields> m_fields;
    std::shared_ptr<const PlotSnapshot> m_published;

    std::unique_ptr<Scene> m_scene; // worker only
    // The panel belongs to its Qt parent, which may go first.
    QPointer<QWidget> m_panelGuard;
    QPointer<PlotCanvas> m_canvasGuard;
};
