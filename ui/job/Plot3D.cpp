/*
 * Keeps the 3D picture of machine, toolpath, grid and tool up to date from a worker loop. Setters
 * store a new value in Fields under m_mutex and queue a command that carries no value; run() takes
 * the commands one at a time, execute() rebuilds the parts of Scene concerned from the stored
 * values, and publish() gathers them into a new snapshot for readers. The bounds checks work from
 * Fields and the stored settings, without the Scene. Helpers such as slotShifts(), camera_mode()
 * and checkBounds() take m_mutex themselves, so they are called with it released.
 */
#include "ui/job/Plot3D.h"

#include "core/AppLog.h"
#include "core/gcode/GcodeBlockIterator.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "ui/job/MachineModel.h"
#include "ui/job/PathLevels.h"
#include "ui/job/PathMerger.h"
#include "ui/job/PlotCanvas.h"
#include "ui/job/PlotShapes.h"
#include "ui/job/ToolpathReader.h"
#include "ui/kit/SvgButton.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>

using Eigen::Vector3d;
using Eigen::Vector3f;

namespace {

const Colour kRed(1, 0, 0, 1);
const Colour kGreen(0, 1, 0, 1);
const Colour kBlue(0, 0, 1, 1);
const Colour kGridMinor(0.35f, 0.35f, 0.35f, 1);
const Colour kGridMajor(0.25f, 0.25f, 0.25f, 1);
const Colour kCone(0.85f, 0.85f, 0.85f, 1);
// The longest run() waits for a command before it looks at m_running again.
constexpr auto kWait = std::chrono::milliseconds(100);
// The least time between two currentBlock signals while a program is read.
constexpr qint64 kProgressMs = 100;

double round3(double v) { return std::round(v * 1000) / 1000; }

// A box of the program's moves (X min, X max, Y min, Y max, Z min, Z max) at work offset `o`
// and tool offset `t`, against the travel `L`: the first side it leaves, and by how much.
template <class Box, class Offsets>
BoundsCheck boxInTravel(const Box &c, const Offsets &o, double t, const std::array<double, 6> &L)
{
    // A program coordinate plus the work offset is a machine coordinate. With an offset of 350 and
    // an X maximum of 60, 410 passes a limit of 400 and the result is 10. The excess keeps its
    // sign: -5 against a lower limit of 0 gives -5. Only the first side left is told, in the order
    // X, Y, Z, and a move that just touches a limit still fits.
    if (o[0] + c[0] < L[0])
        return {false, QStringLiteral("Exceeded X minimum travel by"), round3(o[0] + c[0] - L[0])};
    if (o[0] + c[1] > L[1])
        return {false, QStringLiteral("Exceeded X maximum travel by"), round3(o[0] + c[1] - L[1])};
    if (o[1] + c[2] < L[2])
        return {false, QStringLiteral("Exceeded Y minimum travel by"), round3(o[1] + c[2] - L[2])};
    if (o[1] + c[3] > L[3])
        return {false, QStringLiteral("Exceeded Y maximum travel by"), round3(o[1] + c[3] - L[3])};
    // Z travel counts down from 0, so L[4] is the upper limit and L[5] the lower one: the highest
    // point is held against L[4], the lowest against L[5]. The tool offset counts in Z only. With
    // a work offset of -50, a tool offset of 20 and a highest point of 40, the program ends 10
    // above a limit of 0.
    if (o[2] + t + c[5] > L[4])
        return {false, QStringLiteral("Exceeded Z minimum travel by"), round3(o[2] + t + c[5] - L[4])};
    if (o[2] + t + c[4] < L[5])
        return {false, QStringLiteral("Exceeded Z maximum travel by"), round3(o[2] + t + c[4] - L[5])};
    return {true, QString(), 0};
}

PlotNode lineNode(PlotRole role, std::shared_ptr<const PlotGeometry> g, const Colour &c, float width,
                  const Eigen::Affine3f &t = Eigen::Affine3f::Identity())
{
    PlotNode n;
    n.role = role;
    n.geometry = std::move(g);
    n.colour = c;
    n.width = width;
    n.transform = t;
    return n;
}

// Travel limits [X min, X max, Y min, Y max, Z top, Z bottom] from the travel the board was
// given at connection; nothing when no travel was ever stored.
std::optional<std::array<double, 6>> storedTravelLimits()
{
    // A stored travel of 400, 300, 200 gives the limits 0 to 400, 0 to 300 and 0 down to -200; a
    // stored Z of -200 gives the same. Fewer than three axes, or a value that is not finite,
    // counts as no travel at all.
    const Settings settings;
    if (!settings.isStored(MachSettings::axis_max_travel))
        return std::nullopt;
    const QList<double> travel = settings.getDoubleList(MachSettings::axis_max_travel);
    if (travel.size() < 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(travel[i]))
            return std::nullopt;
    }
    return std::array<double, 6>{0, travel[0], 0, travel[1], 0, -std::abs(travel[2])};
}

} // namespace

// What the setters write and the worker reads, touched only with m_mutex held. The drawing methods
// copy what they need into locals under the lock and draw after releasing it, so a long drawing
// does not hold up a setter.
struct Plot3D::Fields {
    double mach_width = 400;
    double mach_depth = 400;
    double mach_height = 200;
    // These starting limits do not follow from the sizes above. The bounds checks leave them alone
    // until travelReported is set and take the stored travel instead.
    std::array<double, 6> mach_limits{0, 1000, 0, 1000, 0, -200};
    bool travelReported = false;
    AxisVector wcs_offsets{0, 0, 0, 0};
    // -999999 on every axis means that no offsets were told yet; latestWcs() then falls back on
    // wcs_offsets. Setters write here, and updateWcs() copies the value into wcs_offsets, which
    // the drawing uses.
    AxisVector pending_wcs_offsets{-999999, -999999, -999999, -999999};
    double tool_offset = 0;
    // Has no mark for "not told yet": it starts at 0 like tool_offset, so the checks can read it
    // directly.
    double pending_tool_offset = 0;
    AxisVector mcs{0, 0, 0, 0};
    bool show_machine = true;
    bool show_travel = true;
    bool show_origin = true;
    bool show_tool = true;
    bool show_cutting = true;
    bool show_toolpath = true;
    bool show_grid = true;
    QString units = QStringLiteral("metric");
    PlotCamera::Mode camera_mode = PlotCamera::Mode::rotate;
    CameraView camera_view = CameraView::iso;
    ZoomTarget zoom_target = ZoomTarget::machine;
    // The first six values are the minimum and maximum of X, Y and Z in turn; the drawing and the
    // check make no use of the last two.
    std::optional<std::array<double, 8>> cutting_volume;
    // G54 to G59 as the board reported them; the program's moves per work system.
    std::array<std::optional<std::array<double, 3>>, kWorkSlots - 1> system_offsets{};
    std::optional<WorkEnvelopes> envelopes;
    QString current_wcs;
    QString tag = QStringLiteral("gcode");
    // When set, it stands in for the application's own arguments in updateMachine().
    std::optional<QStringList> commandLine;
};

// The offsets last told, drawn or not yet: a start's check must not use the ones the drawing
// thread has still to take up.
AxisVector Plot3D::latestWcs(const Fields &f)
{
    return f.pending_wcs_offsets == AxisVector{-999999, -999999, -999999, -999999} ? f.wcs_offsets
                                                                                   : f.pending_wcs_offsets;
}

// The parts of the picture as the worker last built them; the worker reads them without a lock.
// `toolpath` is also copied out by toolpath() for other threads, so it is written under m_mutex.
// Whoever changes a node must set `dirty`, or publish() keeps the old snapshot.
struct Plot3D::Scene {
    ToolpathPoints toolpath;
    std::optional<PlotNode> toolpathLine;
    std::optional<PlotNode> cuttingBox;
    std::optional<PlotNode> travelBox;
    std::optional<PlotNode> gridMinor;
    std::optional<PlotNode> gridMajor;
    std::optional<PlotNode> cone;
    std::vector<PlotNode> originArrows;
    std::vector<Rail> machine_model;
    std::optional<qint64> last_tool_update;
    Vector3f tool_cone_position{0, 0, 0};
    bool dirty = true;
    quint64 generation = 0;
    // The toolpath drawn holds each work system's blocks moved by these (Plot3D::slotShifts).
    bool plotted = false;
    // Compared with fresh slotShifts() to tell whether the program must be read again.
    std::array<std::array<double, 3>, kWorkSlots> drawnShifts{};
};

// `parent` goes to buildPanel() and not to QObject: Qt does not let an object that has a parent
// move to another thread.
Plot3D::Plot3D(QWidget *parent, bool isPortrait, const Clock *clock)
    : QObject(nullptr)
    , m_clock(Clock::or_system(clock))
    , m_fields(std::make_unique<Fields>())
    , m_published(std::make_shared<PlotSnapshot>())
    , m_scene(std::make_unique<Scene>())
{
    camera = new PlotCamera(45, 30, 30, 0, 1600, 100.0, Vector3d(400, 400, 0));
    buildPanel(parent, isPortrait);
    m_panelGuard = plotWidget;
    m_canvasGuard = canvas;
    set_plot_mode(PlotCamera::Mode::rotate);
    // The board reports its travel only when its settings are read: until then the travel it
    // was given stands in, so the machine and its grid are drawn and framed from the start.
    if (const auto stored = storedTravelLimits()) {
        const auto &L = *stored;
        {
            std::lock_guard lock(m_mutex);
            Fields &f = *m_fields;
            f.mach_width = L[1];
            f.mach_depth = L[3];
            f.mach_height = -L[5];
            f.mach_limits = L;
        }
        // These wait in the queue until run() starts.
        queue(PlotCommands::UPDATE_MACHINE);
        queue(PlotCommands::UPDATE_TRAVEL);
        queue(PlotCommands::DRAW_GRID);
    }
}

Plot3D::~Plot3D()
{
    // The canvas (owned by the panel's parent) may outlive the view: let go of it first.
    if (m_canvasGuard)
        m_canvasGuard->detach();
    // A panel with a parent is deleted by that parent, so only one without a parent is deleted
    // here. The camera goes last, after the canvas has been detached.
    if (m_panelGuard && !m_panelGuard->parent())
        delete m_panelGuard.data();
    delete camera;
}

void Plot3D::queue(PlotCommands command)
{
    m_queue.put(command);
}

// ---- operations -------------------------------------------------------------------------

void Plot3D::update_max_travel(const QVariantList &travel)
{
    // Fewer than three values change nothing. Z counts by its size: 200 and -200 both give a
    // height of 200 and a lower limit of -200. From here on travelReported makes the checks use
    // these limits and no longer the stored travel.
    if (travel.size() < 3)
        return;
    {
        std::lock_guard lock(m_mutex);
        Fields &f = *m_fields;
        f.mach_width = travel[0].toDouble();
        f.mach_depth = travel[1].toDouble();
        f.mach_height = std::abs(travel[2].toDouble());
        f.mach_limits = {0, f.mach_width, 0, f.mach_depth, 0, -f.mach_height};
        f.travelReported = true;
    }
    queue(PlotCommands::UPDATE_MACHINE);
    queue(PlotCommands::UPDATE_TRAVEL);
}

void Plot3D::update_mcs(AxisVector position)
{
    {
        std::lock_guard lock(m_mutex);
        m_fields->mcs = position;
    }
    queue(PlotCommands::UPDATE_TOOLPOS);
}

void Plot3D::update_wcs_offsets(AxisVector offsets)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the pending copy changes: updateWcs() needs the old offsets still in wcs_offsets to
        // work out how far the toolpath has to move.
        m_fields->pending_wcs_offsets = offsets;
    }
    queue(PlotCommands::UPDATE_WCS);
}

void Plot3D::update_tool_offset(double offset)
{
    {
        std::lock_guard lock(m_mutex);
        m_fields->pending_tool_offset = offset;
    }
    queue(PlotCommands::UPDATE_TOOL_OFFSET);
}

void Plot3D::set_units(const QString &units)
{
    bool grid = false;
    {
        std::lock_guard lock(m_mutex);
        m_fields->units = units;
        grid = m_fields->show_grid;
    }
    if (grid)
        queue(PlotCommands::DRAW_GRID);
}

void Plot3D::setCuttingArea(const QList<double> &volume)
{
    // Values missing from a short list stay 0 and those past the eighth are dropped, while the log
    // line shows the list as it came.
    std::array<double, 8> v{};
    for (qsizetype i = 0; i < 8 && i < volume.size(); ++i)
        v[size_t(i)] = volume[i];
    QStringList text;
    for (double x : volume)
        text << QString::number(x);
    LOG_INFO() << QStringLiteral("Plot cutting volume [%1]").arg(text.join(QStringLiteral(", ")));
    {
        std::lock_guard lock(m_mutex);
        m_fields->cutting_volume = v;
    }
    queue(PlotCommands::DRAW_CUTTINGAREA);
}

void Plot3D::update_work_offsets(const WorkOffset &offsets)
{
    // `index` counts from 0 for G54, while slot 0 of WorkEnvelopes is kept for moves at the
    // offsets in force: index 1 here is slot 2 there.
    if (offsets.index < 0 || offsets.index >= kWorkSlots - 1 || offsets.values.size() < 3)
        return;
    {
        std::lock_guard lock(m_mutex);
        auto &known = m_fields->system_offsets[size_t(offsets.index)];
        const std::array<double, 3> v{offsets.values[0], offsets.values[1], offsets.values[2]};
        // An offset not known yet never equals `v`, so the first report is stored even when it is
        // all zeros. A repeated report ends here and spares a REPLOT.
        if (known == v)
            return;
        known = v;
    }
    queue(PlotCommands::REPLOT);
}

void Plot3D::update_current_wcs(const QString &wcs)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fields->current_wcs == wcs)
            return;
        m_fields->current_wcs = wcs;
    }
    queue(PlotCommands::REPLOT);
}

namespace {
// The offsets of work slot `slot` (1..6) as known: reported, or the ones in force while it
// is the system in force.
std::optional<std::array<double, 3>> slotOffsets(const std::array<std::optional<std::array<double, 3>>, kWorkSlots - 1> &known,
                                                 const QString &current, const AxisVector &inForce, int slot)
{
    // A reported offset wins over the one in force. If G55 was never reported but is current, with
    // X 120 in force, its X is 120; an unreported G56 then gives nothing. `slot` must be at least
    // 1, since slot 0 would index before the array.
    if (const auto &k = known[size_t(slot - 1)])
        return k;
    if (current == workSlotName(slot))
        return std::array<double, 3>{inForce[0], inForce[1], inForce[2]};
    return std::nullopt;
}
} // namespace

bool Plot3D::lacksWorkOffsets() const
{
    std::lock_guard lock(m_mutex);
    const Fields &f = *m_fields;
    // Without envelopes nothing can be lacking. With them, one used system that was neither
    // reported nor is the current one is enough for true; checkEnvelopes() refuses a program for
    // the same reason.
    if (!f.envelopes)
        return false;
    for (int slot = 1; slot < kWorkSlots; ++slot)
        if (f.envelopes->systems[size_t(slot)].used && !slotOffsets(f.system_offsets, f.current_wcs, f.wcs_offsets, slot))
            return true;
    return false;
}

void Plot3D::setWorkEnvelopes(const std::optional<WorkEnvelopes> &envelopes)
{
    std::lock_guard lock(m_mutex);
    // Only stored, with no command queued: the next check or drawing of the cutting box picks it
    // up.
    m_fields->envelopes = envelopes;
}

void Plot3D::clearToolpath()
{
    queue(PlotCommands::CLEAR_PLOT);
}

void Plot3D::plotGcode()
{
    queue(PlotCommands::DRAW_PLOT);
}

void Plot3D::stop()
{
    // The flag ends the loop in run() and also the reading in plot(), which tests it at each
    // block. The EXIT command reaches a run() that is waiting for work.
    m_running = false;
    queue(PlotCommands::EXIT);
}

void Plot3D::set_plot_mode(PlotCamera::Mode mode)
{
    {
        std::lock_guard lock(m_mutex);
        m_fields->camera_mode = mode;
    }
    // The styles are set in the caller's thread, and Qt allows changes to widgets only in the GUI
    // thread, so call this from there. The camera's own mode follows later, when the worker takes
    // the command.
    const std::pair<QWidget *, PlotCamera::Mode> buttons[] = {
        {rotateButton, PlotCamera::Mode::rotate}, {panButton, PlotCamera::Mode::pan}, {zoomButton, PlotCamera::Mode::zoom}};
    for (const auto &[button, m] : buttons) {
        if (button)
            set_button_style(button, m == mode ? QStringLiteral("PlotButtonSelected") : QStringLiteral("PlotMenuButton"));
    }
    queue(PlotCommands::UPDATE_CAMERA_MODE);
}

void Plot3D::set_camera_view(CameraView view)
{
    {
        std::lock_guard lock(m_mutex);
        m_fields->camera_view = view;
    }
    queue(PlotCommands::UPDATE_CAMERA_VIEW);
}

void Plot3D::zoom_to_extents(ZoomTarget target)
{
    {
        std::lock_guard lock(m_mutex);
        m_fields->zoom_target = target;
    }
    queue(PlotCommands::ZOOM_EXTENTS);
}

// Each use writes one setter: the flag is stored under the lock, the lock is released and a
// command is queued. `command` is expanded inside the setter, so it may use `on`, as the cutting
// area and the toolpath do to choose between drawing and removing.
#define QMX_PLOT_SWITCH(setter, field, command)                                                                        \
    void Plot3D::setter(bool on)                                                                                       \
    {                                                                                                                  \
        {                                                                                                              \
            std::lock_guard lock(m_mutex);                                                                             \
            m_fields->field = on;                                                                                      \
        }                                                                                                              \
        queue(command);                                                                                                \
    }
// The machine, travel, origin and tool switches queue the same command for on and off, because the
// methods behind them read the flag themselves.
QMX_PLOT_SWITCH(set_machine_visibility, show_machine, PlotCommands::UPDATE_MACHINE)
QMX_PLOT_SWITCH(set_travel_visibility, show_travel, PlotCommands::UPDATE_TRAVEL)
QMX_PLOT_SWITCH(set_origin_visibility, show_origin, PlotCommands::DRAW_ORIGIN)
QMX_PLOT_SWITCH(set_tool_visibility, show_tool, PlotCommands::UPDATE_TOOLPOS)
QMX_PLOT_SWITCH(set_cutting_visibility, show_cutting,
                on ? PlotCommands::DRAW_CUTTINGAREA : PlotCommands::CLEAR_CUTTINGAREA)
QMX_PLOT_SWITCH(set_toolpath_visibility, show_toolpath, on ? PlotCommands::DRAW_TOOLPATH : PlotCommands::DELETE_TOOLPATH)
#undef QMX_PLOT_SWITCH

void Plot3D::setAnalysisTag(const QString &tag)
{
    std::lock_guard lock(m_mutex);
    m_fields->tag = tag;
}

void Plot3D::setCommandLine(const QStringList &arguments)
{
    std::lock_guard lock(m_mutex);
    m_fields->commandLine = arguments;
}

// ---- read-outs ----------------------------------------------------------------------------

std::shared_ptr<const PlotSnapshot> Plot3D::snapshot() const
{
    // publish() replaces this pointer and does not alter a snapshot once it is out, so a reader
    // may go on using the one it holds without the lock.
    std::lock_guard lock(m_mutex);
    return m_published;
}

ToolpathPoints Plot3D::toolpath() const
{
    std::lock_guard lock(m_mutex);
    // The copy shares the point data through its pointers, so it stays cheap for a large program.
    return m_scene->toolpath;
}

std::array<double, 6> Plot3D::mach_limits() const
{
    std::lock_guard lock(m_mutex);
    return m_fields->mach_limits;
}

std::array<double, 3> Plot3D::machineSize() const
{
    std::lock_guard lock(m_mutex);
    return {m_fields->mach_width, m_fields->mach_depth, m_fields->mach_height};
}

AxisVector Plot3D::wcsOffsetsInForce() const
{
    std::lock_guard lock(m_mutex);
    return m_fields->wcs_offsets;
}

std::optional<std::array<double, 3>> Plot3D::workOffsetsOf(int index) const
{
    if (index < 0 || index >= kWorkSlots - 1)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    return m_fields->system_offsets[size_t(index)];
}

double Plot3D::toolOffsetInForce() const
{
    std::lock_guard lock(m_mutex);
    return m_fields->tool_offset;
}

CameraView Plot3D::camera_view() const
{
    std::lock_guard lock(m_mutex);
    return m_fields->camera_view;
}

ZoomTarget Plot3D::zoom_target() const
{
    std::lock_guard lock(m_mutex);
    return m_fields->zoom_target;
}

PlotCamera::Mode Plot3D::camera_mode() const
{
    std::lock_guard lock(m_mutex);
    return m_fields->camera_mode;
}

bool Plot3D::waitIdle(int timeoutMs)
{
    return m_queue.waitIdle(std::chrono::milliseconds(timeoutMs));
}

// ---- the check ------------------------------------------------------------------------------

BoundsCheck Plot3D::check_out_of_bounds() const
{
    return checkBounds();
}

BoundsCheck Plot3D::check_out_of_bounds(const WorkEnvelopes &envelopes) const
{
    return checkEnvelopes(envelopes);
}

namespace {
// Moves outside a program's own work system (a G54..G59 it selects).
bool runsInSelectedSystems(const WorkEnvelopes &e)
{
    // Starts at 1 because slot 0 holds the moves at the offsets in force, which the single cutting
    // volume already covers.
    for (int slot = 1; slot < kWorkSlots; ++slot) {
        if (e.systems[size_t(slot)].used)
            return true;
    }
    return false;
}
} // namespace

std::array<std::array<double, 3>, kWorkSlots> Plot3D::slotShifts() const
{
    // With G54 in force at X 100 and G55 at X 250, the X shift of G55 is 150. Slot 0 and systems
    // whose offsets are unknown keep a shift of 0 and so are drawn at the offsets in force.
    // wcs_offsets is used here and not the pending value, since the toolpath line is placed by it.
    std::array<std::array<double, 3>, kWorkSlots> shifts{};
    std::lock_guard lock(m_mutex);
    const Fields &f = *m_fields;
    for (int slot = 1; slot < kWorkSlots; ++slot) {
        if (const auto known = slotOffsets(f.system_offsets, f.current_wcs, f.wcs_offsets, slot))
            for (size_t a = 0; a < 3; ++a)
                shifts[size_t(slot)][a] = (*known)[a] - f.wcs_offsets[a];
    }
    return shifts;
}

BoundsCheck Plot3D::checkEnvelopes(const WorkEnvelopes &envelopes) const
{
    AxisVector inForce{};
    std::array<std::optional<std::array<double, 3>>, kWorkSlots - 1> known{};
    QString current;
    double t = 0;
    std::array<double, 6> L{};
    bool reported = false;
    {
        std::lock_guard lock(m_mutex);
        // Everything is copied under one lock, so a report that arrives midway cannot mix old
        // offsets with new limits. The tool offset, too, is the last one told, not the one drawn.
        inForce = latestWcs(*m_fields);
        known = m_fields->system_offsets;
        current = m_fields->current_wcs;
        t = m_fields->pending_tool_offset;
        L = m_fields->mach_limits;
        reported = m_fields->travelReported;
    }
    if (!reported) {
        const auto stored = storedTravelLimits();
        if (!stored)
            return {false, QStringLiteral("Undefined machine travel"), 0};
        L = *stored;
    }
    // Each system's moves at that system's offsets: the board cuts them there.
    for (int slot = 0; slot < kWorkSlots; ++slot) {
        const SystemBox &b = envelopes.systems[size_t(slot)];
        if (!b.used)
            continue;
        std::array<double, 3> o{inForce[0], inForce[1], inForce[2]};
        if (slot > 0) {
            // An unknown offset fails the check and does not count as 0, unlike in the drawing,
            // where such a system is shown without a shift.
            const auto offsets = slotOffsets(known, current, inForce, slot);
            if (!offsets)
                return {false, QStringLiteral("Undefined work offset of %1").arg(workSlotName(slot)), 0};
            o = *offsets;
        }
        if (const BoundsCheck out = boxInTravel(b.box, o, t, L); !out.fits)
            return out;
    }
    return {true, QString(), 0};
}

BoundsCheck Plot3D::checkBounds() const
{
    std::optional<std::array<double, 8>> v;
    AxisVector o{};
    double t = 0;
    std::array<double, 6> L{};
    bool reported = false;
    std::optional<WorkEnvelopes> envelopes;
    {
        std::lock_guard lock(m_mutex);
        envelopes = m_fields->envelopes;
        v = m_fields->cutting_volume;
        o = latestWcs(*m_fields);
        t = m_fields->pending_tool_offset;
        L = m_fields->mach_limits;
        reported = m_fields->travelReported;
    }
    // A program that selects its own work systems is checked in each of them.
    if (envelopes && runsInSelectedSystems(*envelopes))
        return checkEnvelopes(*envelopes);
    // Only the check of a single box needs the cutting volume; the check of each system above does
    // without it.
    if (!v)
        return {false, QStringLiteral("Undefined cutting volume"), 0};
    // Until the board reports its travel, the travel it was given stands in for it: the
    // initial limits are far larger than most machines.
    if (!reported) {
        const auto stored = storedTravelLimits();
        if (!stored)
            return {false, QStringLiteral("Undefined machine travel"), 0};
        L = *stored;
    }
    return boxInTravel(*v, o, t, L);
}

// ---- the worker ---------------------------------------------------------------------------

void Plot3D::run()
{
    // Set here and not by the caller, so a stop() that came before run() is noticed through its
    // EXIT command, not through the flag.
    m_running = true;
    while (m_running.load()) {
        const auto command = m_queue.get(kWait);
        if (!command)
            continue;
        if (*command == PlotCommands::EXIT) {
            m_running = false;
            break;
        }
        execute(*command);
        publish();
        // Sent after each command, even when publish() found nothing new: a camera command changes
        // the view without making the scene dirty.
        emit requestUpdate();
    }
    m_queue.done();
    LOG_INFO() << QStringLiteral("Plot3D thread finished.");
}

void Plot3D::execute(PlotCommands command)
{
    Scene &s = *m_scene;
    switch (command) {
    case PlotCommands::CLEAR_PLOT:
        s.toolpathLine.reset();
        s.cuttingBox.reset();
        // From here on a REPLOT only looks at the cutting box and does not read the program again.
        s.plotted = false;
        s.dirty = true;
        break;
    case PlotCommands::DRAW_PLOT:
        plot();
        break;
    // plot(true) reads the program without progress signals and leaves the camera where it is.
    case PlotCommands::REPLOT:
        // Only a toolpath whose systems moved apart is read again; otherwise the box may
        // have changed colour.
        if (s.plotted && s.drawnShifts != slotShifts())
            plot(true);
        else
            drawCuttingArea();
        break;
    case PlotCommands::UPDATE_TOOLPOS:
        updateToolPosition();
        break;
    case PlotCommands::CLEAR_CUTTINGAREA:
        s.cuttingBox.reset();
        s.dirty = true;
        break;
    case PlotCommands::DRAW_CUTTINGAREA:
        drawCuttingArea();
        break;
    case PlotCommands::DRAW_TOOLPATH:
        drawToolpath();
        break;
    case PlotCommands::UPDATE_WCS:
        updateWcs();
        break;
    case PlotCommands::UPDATE_TOOL_OFFSET:
        updateToolOffset();
        break;
    case PlotCommands::DRAW_ORIGIN:
        drawOrigin();
        break;
    case PlotCommands::DELETE_TOOLPATH:
        s.toolpathLine.reset();
        s.dirty = true;
        break;
    case PlotCommands::UPDATE_CAMERA_MODE:
        camera->set_mode(camera_mode());
        break;
    case PlotCommands::UPDATE_CAMERA_VIEW:
        placeCameraView();
        break;
    case PlotCommands::UPDATE_MACHINE:
        updateMachine();
        break;
    case PlotCommands::UPDATE_TRAVEL:
        drawTravel();
        break;
    case PlotCommands::ZOOM_EXTENTS:
        fitView();
        break;
    case PlotCommands::DRAW_GRID:
        drawGrid();
        break;
    case PlotCommands::EXIT:
        break;
    }
}

void Plot3D::publish()
{
    Scene &s = *m_scene;
    if (!s.dirty)
        return;
    // The nodes are copied but share their geometry, so a snapshot costs little even with a long
    // toolpath. It is filled before the lock is taken, and only the swap of the pointer is
    // guarded. The grid goes in first and the tool cone last.
    auto snap = std::make_shared<PlotSnapshot>();
    snap->generation = ++s.generation;
    auto add = [&](const std::optional<PlotNode> &n) {
        if (n)
            snap->nodes.push_back(*n);
    };
    add(s.gridMinor);
    add(s.gridMajor);
    add(s.travelBox);
    for (const Rail &rail : s.machine_model)
        snap->nodes.insert(snap->nodes.end(), rail.begin(), rail.end());
    snap->nodes.insert(snap->nodes.end(), s.originArrows.begin(), s.originArrows.end());
    add(s.cuttingBox);
    add(s.toolpathLine);
    add(s.cone);
    s.dirty = false;
    std::lock_guard lock(m_mutex);
    m_published = std::move(snap);
}

void Plot3D::plot(bool replot)
{
    Scene &s = *m_scene;
    // Nothing is published while the blocks are read, so the previous snapshot stays in place
    // until the new line is ready.
    s.toolpathLine.reset();
    s.cuttingBox.reset();
    s.dirty = true;
    QString tag;
    bool showToolpath = false;
    {
        std::lock_guard lock(m_mutex);
        tag = m_fields->tag;
        // toolpath() returns an empty path from here until the new one is complete.
        s.toolpath = ToolpathPoints();
    }
    // Each block at its own work system's offsets: the line is placed at the offsets in
    // force, so the blocks of another system are moved by the difference.
    const auto shifts = slotShifts();
    // Noted before the reading starts: if an offset changes meanwhile, the command queued for it
    // finds a difference from these shifts and has the program read again.
    s.drawnShifts = shifts;
    s.plotted = true;

    ToolpathPoints points;
    auto xyza = std::make_shared<std::vector<float>>();
    GcodeBlockIterator it(tag);
    if (!it.isValid())
        LOG_WARNING() << QStringLiteral("No toolpath to draw: %1").arg(it.errorString());
    // Never more than the budget, and no more than the blocks: the vector never grows.
    xyza->reserve(size_t(std::clamp<qint64>(it.count(), 0, qint64(PathMerger::kPointBudget))) * 4);
    PathMerger merger(*xyza);
    int counter = 0;
    bool rotary = false;
    // The box starts at 0 and not at the first point, so it also holds the program's origin: moves
    // between X 50 and X 80 give 0 to 80.
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    QElapsedTimer progress;
    progress.start();
    qint64 last = 0;
    // The blocks are read on other threads while this one merges.
    ToolpathReader reader(tag, it.isValid() ? it.count() : 0, 2, shifts);
    bool stopped = false;
    while (!stopped) {
        const std::vector<double> &batch = reader.next();
        if (batch.empty())
            break;
        for (size_t i = 0; i < batch.size(); i += 4) {
            // Tested at each block, so that a stop() need not wait for the rest of a long program.
            // Relaxed order is enough, as no other data depends on the flag here.
            if (!m_running.load(std::memory_order_relaxed)) {
                stopped = true;
                break;
            }
            ++counter;
            // The clock is read only at blocks 1024, 2048 and so on, where the mask gives 0, which
            // keeps the loop cheap. A signal then goes out if more than kProgressMs has passed
            // since the last one.
            if (!replot && (counter & 1023) == 0 && progress.elapsed() - last > kProgressMs) {
                emit currentBlock(counter);
                last = progress.elapsed();
            }
            const double p[4] = {batch[i], batch[i + 1], batch[i + 2], batch[i + 3]};
            // A single A other than 0 makes the whole path rotary; drawToolpath() then wraps it
            // and splits it into runs of equal A.
            if (!rotary && p[3] != 0)
                rotary = true;
            // The frame holds the exact path, whatever merging leaves out.
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], float(p[k]));
                hi[k] = std::max(hi[k], float(p[k]));
            }
            merger.add(p);
        }
    }
    reader.stop();
    merger.finish();
    // The merger starts at kTolerance and loosens it only to hold its budget, so a program that
    // fits logs nothing here.
    if (merger.cutShort())
        LOG_WARNING() << QStringLiteral("Toolpath drawn up to block %1 of %2: %3 points within %4 mm is all the view holds")
                             .arg(merger.covered())
                             .arg(counter)
                             .arg(merger.points())
                             .arg(merger.tolerance());
    else if (merger.tolerance() > PathMerger::kTolerance)
        LOG_INFO() << QStringLiteral("Toolpath of %1 blocks drawn with %2 points, within %3 mm")
                          .arg(counter)
                          .arg(merger.points())
                          .arg(merger.tolerance());
    if (reader.failed() && counter > 0)
        LOG_WARNING() << QStringLiteral("Toolpath cut short: %1").arg(reader.errorString());
    points.isRotary = rotary;
    points.tolerance = merger.tolerance();
    points.blocks = counter;
    points.drawnBlocks = merger.covered();
    if (counter > 0) {
        points.min = Vector3f(lo[0], lo[1], lo[2]);
        points.max = Vector3f(hi[0], hi[1], hi[2]);
    }
    // A second reference is needed because `points`, and `xyza` with it, moves into the scene
    // below, while PathLevels::build() still reads the data afterwards.
    const std::shared_ptr<const std::vector<float>> finest = xyza;
    const double finestBound = merger.tolerance();
    points.xyza = std::move(xyza);
    {
        std::lock_guard lock(m_mutex);
        s.toolpath = std::move(points);
        showToolpath = m_fields->show_toolpath;
    }
    // A hidden toolpath keeps its points in the scene, so switching it on later draws it without
    // reading the program again.
    if (showToolpath && m_running.load())
        drawToolpath();
    drawCuttingArea();
    // A program just drawn is what the operator wants to see: frame it, whatever the view
    // showed before (the FIT menu's choice stays for later fits).
    if (counter > 0 && m_running.load() && !replot)
        fitView(ZoomTarget::toolpath);
    // The picture is up before the coarser levels are built: they only make later frames
    // cheaper, and a big program's take seconds.
    publish();
    emit requestUpdate();
    // Comes after publish(), so a receiver that asks for the snapshot finds the new toolpath in
    // it.
    if (!replot)
        emit plotComplete();
    // Fewer than two points make no line, so there is nothing to build levels for.
    if (counter < 2 || !m_running.load())
        return;
    std::vector<std::pair<std::shared_ptr<const std::vector<float>>, double>> coarser;
    // This runs in the worker, so commands queued meanwhile wait until it is done. Each level's
    // points are moved into shared storage, not copied.
    for (PathLevels::Level &l : PathLevels::build(*finest, finestBound))
        coarser.emplace_back(std::make_shared<const std::vector<float>>(std::move(l.xyza)), l.bound);
    if (coarser.empty() || !m_running.load())
        return;
    {
        std::lock_guard lock(m_mutex);
        s.toolpath.coarser = std::move(coarser);
        // Read again, because the toolpath may have been switched off while the levels were built.
        showToolpath = m_fields->show_toolpath;
    }
    if (showToolpath)
        drawToolpath();
}

void Plot3D::drawToolpath()
{
    Scene &s = *m_scene;
    // Drawn again for its coarser levels: the finest keeps the lines already uploaded.
    std::shared_ptr<const PlotGeometry> drawn;
    // Looked up before the reset below drops the old line. The same data pointer means the same
    // points, so the geometry keeps its id.
    if (s.toolpathLine && s.toolpathLine->geometry && s.toolpathLine->geometry->data == s.toolpath.xyza)
        drawn = s.toolpathLine->geometry;
    s.toolpathLine.reset();
    s.dirty = true;
    const ToolpathPoints &tp = s.toolpath;
    if (tp.count() < 2)
        return;
    LOG_INFO() << QStringLiteral("Starting draw toolpath");
    const auto lines = [&](const std::shared_ptr<const std::vector<float>> &data) {
        auto g = std::make_shared<PlotGeometry>();
        g->kind = PlotGeometry::Kind::Lines;
        g->components = 4;
        g->data = data;
        g->id = PlotGeometry::nextId();
        if (tp.isRotary) {
            // Only points of equal A are joined: the wrap about X differs between them.
            g->mode = PlotGeometry::LineMode::Runs;
            const std::vector<float> &v = *data;
            const quint32 n = quint32(v.size() / 4);
            quint32 start = 0;
            for (quint32 i = 1; i <= n; ++i) {
                // A values of 0, 0, 0, 90, 90, 45 give the runs (0, 3) and (3, 2), each a start
                // and a length; the last point has no neighbour of equal A and gets no run. `i`
                // goes one past the end to close the last run, and i == n is tested first so that
                // nothing is read beyond the data.
                if (i == n || v[size_t(i) * 4 + 3] != v[size_t(i - 1) * 4 + 3]) {
                    if (i - start >= 2)
                        g->runs.emplace_back(start, i - start);
                    start = i;
                }
            }
        }
        return g;
    };
    const std::shared_ptr<const PlotGeometry> g = drawn ? drawn : lines(tp.xyza);
    AxisVector o{};
    double H = 0;
    bool showCutting = false;
    {
        std::lock_guard lock(m_mutex);
        o = m_fields->wcs_offsets;
        H = m_fields->mach_height;
        showCutting = m_fields->show_cutting;
    }
    // Machine Z runs from 0 down to -H while the picture has its floor at 0, so H is added: Z -50
    // with H = 200 is drawn at 150. The points stay in program coordinates and the offsets are
    // only in the transform, which lets updateWcs() move the line without touching them.
    PlotNode n = lineNode(PlotRole::Toolpath, g, kRed, 1,
                          Eigen::Affine3f(Eigen::Translation3f(float(o[0]), float(o[1]), float(o[2] + H))));
    n.wrap = tp.isRotary;
    if (!tp.coarser.empty()) {
        // The finest level comes first, with its own tolerance, and the coarser ones follow in the
        // order they were built. Without coarser levels the list stays empty and the node has its
        // geometry alone.
        n.levels.push_back({g, tp.tolerance});
        for (const auto &[data, bound] : tp.coarser)
            n.levels.push_back({lines(data), bound});
    }
    s.toolpathLine = n;
    if (showCutting)
        drawCuttingArea();
}

void Plot3D::drawCuttingArea()
{
    Scene &s = *m_scene;
    std::optional<std::array<double, 8>> v;
    std::optional<WorkEnvelopes> envelopes;
    AxisVector o{};
    double H = 0;
    bool show = false;
    {
        std::lock_guard lock(m_mutex);
        v = m_fields->cutting_volume;
        envelopes = m_fields->envelopes;
        o = m_fields->wcs_offsets;
        H = m_fields->mach_height;
        show = m_fields->show_cutting;
    }
    if (!v)
        return;
    if (envelopes && runsInSelectedSystems(*envelopes)) {
        // The box holds every system's moves where they are cut, seen from the offsets in force.
        const auto shifts = slotShifts();
        SystemBox all;
        for (int slot = 0; slot < kWorkSlots; ++slot) {
            const SystemBox &b = envelopes->systems[size_t(slot)];
            if (!b.used)
                continue;
            const auto &d = shifts[size_t(slot)];
            const double lo[3] = {b.box[0] + d[0], b.box[2] + d[1], b.box[4] + d[2]};
            const double hi[3] = {b.box[1] + d[0], b.box[3] + d[1], b.box[5] + d[2]};
            // Both shifted corners widen the common box. Slot 0 with X 0 to 50 and G55 with the
            // same range shifted by 150 give X 0 to 200.
            all.widen(lo);
            all.widen(hi);
        }
        // Only the local copy is replaced; the stored volume stays as it was told.
        v = std::array<double, 8>{all.box[0], all.box[1], all.box[2], all.box[3], all.box[4], all.box[5], (*v)[6], (*v)[7]};
    }
    s.cuttingBox.reset();
    s.dirty = true;
    // The old box is already gone here, so a hidden cutting area ends up without one.
    if (!show)
        return;
    const auto &c = *v;
    // Uses the offsets last told, while the box is placed at those the drawing has taken up. Red
    // also stands for a check that could not be made, such as one with an unknown travel or work
    // offset.
    const BoundsCheck check = checkBounds();
    const Eigen::Affine3f at(Eigen::Translation3f(float(o[0] + c[0]), float(o[1] + c[2]), float(o[2] + c[4] + H)));
    s.cuttingBox = lineNode(PlotRole::CuttingBox, plotshapes::boxEdges(c[1] - c[0], c[3] - c[2], c[5] - c[4]),
                            check.fits ? kGreen : kRed, 2, at);
}

void Plot3D::updateWcs()
{
    Scene &s = *m_scene;
    AxisVector d{};
    bool showCutting = false;
    {
        std::lock_guard lock(m_mutex);
        Fields &f = *m_fields;
        // The same offsets told twice leave the scene as it is.
        if (f.pending_wcs_offsets == f.wcs_offsets)
            return;
        for (size_t i = 0; i < 4; ++i)
            d[i] = f.pending_wcs_offsets[i] - f.wcs_offsets[i];
        f.wcs_offsets = f.pending_wcs_offsets;
        showCutting = f.show_cutting;
    }
    drawOrigin();
    // The line's transform already holds the old offsets and the height, so only the difference is
    // added: X going from 10 to 25 moves it by 15, and no geometry is rebuilt.
    if (s.toolpathLine)
        s.toolpathLine->transform.pretranslate(Vector3f(float(d[0]), float(d[1]), float(d[2])));
    // The blocks of the program's own systems stay where those systems are.
    if (s.plotted && s.drawnShifts != slotShifts())
        queue(PlotCommands::REPLOT);
    // A REPLOT queued above runs as a command of its own after this one, so the moved picture is
    // published before the program is read again.
    s.cuttingBox.reset();
    s.dirty = true;
    if (showCutting)
        drawCuttingArea();
}

void Plot3D::updateToolOffset()
{
    {
        std::lock_guard lock(m_mutex);
        Fields &f = *m_fields;
        // Nothing to do when the offset is the one already drawn.
        if (f.pending_tool_offset == f.tool_offset)
            return;
        f.tool_offset = f.pending_tool_offset;
    }
    updateToolPosition();
}

void Plot3D::updateToolPosition()
{
    Scene &s = *m_scene;
    const qint64 now = m_clock.now();
    // Moves of the cone are at least kConeIntervalMs apart, however often positions arrive. The
    // time is noted only at the end, when the cone has really been moved.
    if (s.last_tool_update && now - *s.last_tool_update < kConeIntervalMs)
        return;
    bool show = false;
    AxisVector mcs{};
    double H = 0, t = 0;
    {
        std::lock_guard lock(m_mutex);
        show = m_fields->show_tool;
        mcs = m_fields->mcs;
        H = m_fields->mach_height;
        t = m_fields->tool_offset;
    }
    if (!s.cone) {
        if (!show)
            return;
        PlotNode cone;
        cone.role = PlotRole::ToolCone;
        cone.geometry = plotshapes::cone(5, 10, 100);
        cone.colour = kCone;
        cone.shading = Shading::Flat;
        // Tip down at the cone's own origin, base 10 above.
        cone.transform = Eigen::Translation3f(0, 0, 10) * Eigen::AngleAxisf(float(M_PI), Vector3f::UnitX());
        s.cone = cone;
        // Has to agree with the transform just set, because each move is worked out as a
        // difference from this position.
        s.tool_cone_position = Vector3f::Zero();
        s.dirty = true;
    }
    if (!show) {
        s.cone.reset();
        s.dirty = true;
        return;
    }
    // The tip is drawn below the machine position by the tool offset and raised by the height: Z
    // -50 with H = 200 and a tool offset of 30 gives 120.
    const Vector3f target = Vector3f(float(mcs[0]), float(mcs[1]), float(mcs[2] + H - t));
    // pretranslate moves along the picture's own axes. A plain translate would pass through the
    // half turn about X and send the cone the wrong way in Y and Z.
    s.cone->transform.pretranslate(target - s.tool_cone_position);
    s.tool_cone_position = target;
    s.last_tool_update = now;
    s.dirty = true;
}

void Plot3D::drawTravel()
{
    Scene &s = *m_scene;
    // Removed before the flag is looked at, so that the early return leaves no box behind.
    // drawOrigin(), drawGrid() and updateMachine() keep to the same order.
    s.travelBox.reset();
    s.dirty = true;
    double W = 0, D = 0, H = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_fields->show_travel)
            return;
        W = m_fields->mach_width;
        D = m_fields->mach_depth;
        H = m_fields->mach_height;
    }
    s.travelBox = lineNode(PlotRole::TravelBox, plotshapes::boxEdges(W, D, H), kBlue, 2);
}

void Plot3D::drawOrigin()
{
    Scene &s = *m_scene;
    s.originArrows.clear();
    s.dirty = true;
    AxisVector o{};
    double H = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_fields->show_origin)
            return;
        o = m_fields->wcs_offsets;
        H = m_fields->mach_height;
    }
    // The same place as the toolpath line's, so the arrows stand at the program's zero.
    const Eigen::Affine3f at = Eigen::Affine3f(Eigen::Translation3f(float(o[0]), float(o[1]), float(o[2] + H)));
    const std::pair<Vector3f, Colour> arrows[] = {{Vector3f::UnitX(), kRed}, {Vector3f::UnitY(), kBlue}, {Vector3f::UnitZ(), kGreen}};
    for (const auto &[dir, colour] : arrows) {
        s.originArrows.push_back(lineNode(PlotRole::OriginArrow, plotshapes::arrowShaft(dir, float(kAxisLength)), colour, 5, at));
        // The head's size is on the screen, in pixels, as the shaft's width is.
        PlotNode head = lineNode(PlotRole::OriginArrow, plotshapes::arrowTip(dir, float(kAxisLength)), colour, 5, at);
        head.headPixels = float(kArrowHeadSize);
        s.originArrows.push_back(head);
    }
}

void Plot3D::drawGrid()
{
    Scene &s = *m_scene;
    s.gridMinor.reset();
    s.gridMajor.reset();
    s.dirty = true;
    double W = 0, D = 0;
    bool metric = true;
    {
        std::lock_guard lock(m_mutex);
        if (!m_fields->show_grid)
            return;
        W = m_fields->mach_width;
        D = m_fields->mach_depth;
        metric = m_fields->units == QLatin1String("metric");
    }
    // Spacings are in millimetres: 25.4 is one inch and 2.54 a tenth of one. A units text other
    // than "metric" gets the inch grid.
    const auto g = metric ? plotshapes::grid(W, D, 50, 10) : plotshapes::grid(W, D, 25.4, 2.54);
    if (g.minor)
        s.gridMinor = lineNode(PlotRole::GridMinor, g.minor, kGridMinor, 1);
    if (g.major)
        s.gridMajor = lineNode(PlotRole::GridMajor, g.major, kGridMajor, 1);
}

void Plot3D::updateMachine()
{
    Scene &s = *m_scene;
    s.machine_model.clear();
    s.dirty = true;
    double W = 0, D = 0, H = 0;
    QStringList args;
    {
        std::lock_guard lock(m_mutex);
        if (!m_fields->show_machine)
            return;
        W = m_fields->mach_width;
        D = m_fields->mach_depth;
        H = m_fields->mach_height;
        args = m_fields->commandLine ? *m_fields->commandLine : QCoreApplication::arguments();
    }
    s.machine_model = _drawMachine(W, D, H, args);
    // The sizes may have changed, so the view is framed again. With the machine hidden the method
    // has already returned and the view stays.
    fitView();
}

double Plot3D::fitTangent() const
{
    const CameraState c = camera->state();
    // A canvas without height yet counts as square, which avoids a division by zero.
    const double aspect = c.height != 0 ? double(c.width) / c.height : 1.0;
    // A field of view of 0 or 180 (reachable by the gesture) would give no distance or an
    // infinite one: frame as for the nearest usable angle.
    const double fov = std::clamp(c.fov, 1.0, 179.0);
    // The tangent of half the field of view: for 30 degrees, tan 15 or about 0.268. On a canvas
    // half as wide as it is high this becomes 0.134, which doubles the distance so that the width
    // fits too. The floor of 1e-3 keeps a canvas of no width from giving an infinite distance.
    double t = std::tan(fov * M_PI / 360);
    if (aspect < 1)
        t *= std::max(aspect, 1e-3);
    return t;
}

void Plot3D::placeCameraView()
{
    double W = 0, D = 0, H = 0;
    CameraView view;
    {
        std::lock_guard lock(m_mutex);
        W = m_fields->mach_width;
        D = m_fields->mach_depth;
        H = m_fields->mach_height;
        view = m_fields->camera_view;
    }
    const Vector3d c(W / 2, D / 2, H / 2);
    // The camera looks at the middle of the travel. For 400 x 400 x 200 the centre is (200, 200,
    // 100) and its length 300; at a tangent of 0.268 the distance is about 1343, a fifth of it
    // added as margin.
    const double distance = c.norm() / fitTangent() * 1.2;
    switch (view) {
    case CameraView::top:
        camera->place(c, distance, 90, 0, 0);
        break;
    case CameraView::iso:
        camera->place(c, distance, 30, 0, 30);
        break;
    case CameraView::front:
        camera->place(c, distance, 0, 0, 0);
        break;
    }
}

void Plot3D::fitView(std::optional<ZoomTarget> only)
{
    double W = 0, D = 0, H = 0;
    ZoomTarget target;
    std::array<double, 6> L{};
    AxisVector o{};
    std::optional<std::array<double, 8>> volume;
    {
        std::lock_guard lock(m_mutex);
        W = m_fields->mach_width;
        D = m_fields->mach_depth;
        H = m_fields->mach_height;
        target = m_fields->zoom_target;
        L = m_fields->mach_limits;
        o = m_fields->wcs_offsets;
        volume = m_fields->cutting_volume;
    }
    // Overrides the target for this call alone; the stored choice is left as it is.
    if (only)
        target = *only;
    Vector3d c;
    double r = 0;
    switch (target) {
    case ZoomTarget::machine:
        // For 400 x 400 x 200 the centre is (250, 250, 150), and its length, about 384, serves as
        // the radius of the ball to be framed.
        c = Vector3d((W + 100) / 2, (D + 100) / 2, (H + 100) / 2);
        r = c.norm();
        break;
    case ZoomTarget::travel: {
        // L[5] is the lower Z limit and L[4] the upper, so adding H turns -200 to 0 into 0 to 200.
        // The 100 added to each side leaves some room around the travel.
        const Vector3d lo(L[0], L[2], L[5] + H), hi(L[1], L[3], L[4] + H);
        c = (lo + hi) / 2;
        const Vector3d e = ((hi - lo).cwiseAbs().array() + 100) / 2;
        r = e.norm();
        break;
    }
    case ZoomTarget::toolpath: {
        // Read without the lock because this runs in the worker, which is also where the toolpath
        // is written.
        const ToolpathPoints &tp = m_scene->toolpath;
        // With no points there is nothing to frame, and the camera stays where it is.
        if (tp.count() == 0)
            return;
        Vector3d lo = tp.min.cast<double>(), hi = tp.max.cast<double>();
        if (volume) {
            for (int k = 0; k < 3; ++k) {
                // Widened in program coordinates, before the work offsets are added below. Axis k
                // has its minimum at 2k and its maximum at 2k + 1, so Z is at 4 and 5.
                lo[k] = std::min(lo[k], (*volume)[size_t(2 * k)]);
                hi[k] = std::max(hi[k], (*volume)[size_t(2 * k + 1)]);
            }
        }
        c = (lo + hi) / 2 + Vector3d(o[0], o[1], o[2] + H);
        const Vector3d e = ((hi - lo).cwiseAbs().array() + 50) / 2;
        r = std::max(e.norm(), 10.0);
        break;
    }
    }
    // Gives only a centre and a distance, where placeCameraView() gives the angles as well.
    camera->place(c, r / fitTangent() * 1.2);
}
