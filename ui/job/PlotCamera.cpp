/*
 * Computes view and projection matrices from a turntable camera's angles, distance and field of
 * view, and changes those values in answer to mouse input and placements. CameraState is a plain
 * value holding the maths; PlotCamera keeps one behind a mutex and hands out copies, so matrices
 * are built without the lock. A drag remembers the values it started from and applies the whole
 * offset since the press to them, so rounding does not add up over many moves. Changes to the
 * picture bump a revision that a viewer can compare. The private helpers expect the caller to hold
 * the lock.
 */
#include "ui/job/PlotCamera.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDeg = M_PI / 180;
// Degrees of turn per pixel of a rotate drag.
constexpr double kRotatePerPixel = 0.5;
// Distance change per wheel notch.
constexpr double kWheelStep = 1.1;
// A pan of one scale factor per (translate speed / kPanDivisor) of `a`: with the view's
// speed 100 and k = 5, a drag across the view moves the scene with the finger.
constexpr double kPanDivisor = 500;

// Must come before a clamp: `std::clamp` passes NaN through. An infinite value also becomes the
// fallback, not the nearest limit.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

} // namespace

// Without a distance, it is derived from the height to be seen at the centre: height = 2 * d *
// tan(fov / 2). A scale factor of 1 at 45 degrees gives 1 / 0.828 = 1.21. The negated test also
// catches NaN, and the clamped angle keeps the tangent finite and above zero.
double CameraState::drawDistance() const
{
    double d = distance;
    if (!(d > 0)) {
        const double t = std::tan(std::clamp(fov, 1.0, 179.0) * kDeg / 2);
        d = scale_factor / (2 * t);
    }
    return std::clamp(finiteOr(d, 1000), PlotCamera::kMinDistance, PlotCamera::kMaxDistance);
}

// At azimuth 0 and elevation 0 the eye is on the -Y side and this is (0, 1, 0); at elevation 90 it
// looks straight down.
Eigen::Vector3d CameraState::forward() const
{
    const double el = elevation * kDeg, az = azimuth * kDeg;
    // The eye sits at centre + distance * (sin az cos el, -cos az cos el, sin el).
    return -Eigen::Vector3d(std::sin(az) * std::cos(el), -std::cos(az) * std::cos(el), std::sin(el));
}

// `flat` depends on the azimuth alone, so it stays defined when looking straight down, where a
// cross product with the vertical would vanish. Roll then turns it towards the unrolled up
// direction.
Eigen::Vector3d CameraState::right() const
{
    const double az = azimuth * kDeg, r = roll * kDeg;
    const Eigen::Vector3d flat(std::cos(az), std::sin(az), 0);
    const Eigen::Vector3d upr = flat.cross(forward());
    return std::cos(r) * flat + std::sin(r) * upr;
}

Eigen::Vector3d CameraState::up() const
{
    return right().cross(forward()).normalized();
}

Eigen::Vector3d CameraState::eye() const
{
    return center - forward() * drawDistance();
}

// The rows are the camera's axes and the last column moves the eye to the origin. The third row is
// negated because OpenGL looks along -z: a point 10 ahead of the eye gets z = -10. The sums run in
// double and are rounded to float once, at the end.
Eigen::Matrix4f CameraState::viewMatrix() const
{
    const Eigen::Vector3d f = forward(), r = right(), u = up(), e = eye();
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<1, 3>(0, 0) = r.transpose();
    m.block<1, 3>(1, 0) = u.transpose();
    m.block<1, 3>(2, 0) = -f.transpose();
    m(0, 3) = -r.dot(e);
    m(1, 3) = -u.dot(e);
    m(2, 3) = f.dot(e);
    return m.cast<float>();
}

Eigen::Matrix4f CameraState::projectionMatrix() const
{
    const double aspect = height > 0 ? double(std::max(width, 1)) / height : 1.0;
    const double d = drawDistance();
    // The depth range follows the distance: at 1000 the planes lie at 20 and 55000. The lower
    // bound keeps the near plane above zero, which the perspective division needs.
    const double nearPlane = std::max(d / 50, 0.001), farPlane = d * 50 + 5000;
    Eigen::Matrix4d p = Eigen::Matrix4d::Zero();
    // Written as a negation so that NaN lands here too.
    if (!(fov >= 1)) {
        // A field of view near 0 looks from infinitely far: parallel projection of the
        // height the scale factor gives.
        const double halfH = std::max(finiteOr(scale_factor, 1), 1e-3) / 2, halfW = halfH * aspect;
        p(0, 0) = 1 / halfW;
        p(1, 1) = 1 / halfH;
        p(2, 2) = -2 / (farPlane - nearPlane);
        p(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
        p(3, 3) = 1;
        return p.cast<float>();
    }
    // The angle is the vertical one, and `aspect` only scales x. At 45 degrees `f` is 2.41. The
    // cap at 179 avoids the tangent's pole.
    const double f = 1 / std::tan(std::min(fov, 179.0) * kDeg / 2);
    p(0, 0) = f / aspect;
    p(1, 1) = f;
    p(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
    p(2, 3) = 2 * farPlane * nearPlane / (nearPlane - farPlane);
    p(3, 2) = -1;
    return p.cast<float>();
}

// The field of view is set before the distance, since `setDistanceScaled` derives the scale factor
// from it. Without a distance the scale factor keeps its default of 1.
PlotCamera::PlotCamera(double fov, double elevation, double azimuth, double roll, std::optional<double> distance,
                       double translate_speed, const Eigen::Vector3d &center)
{
    m_state.fov = std::clamp(finiteOr(fov, 45), 0.0, 180.0);
    m_state.elevation = elevation;
    m_state.azimuth = azimuth;
    m_state.roll = roll;
    m_state.translate_speed = translate_speed;
    m_state.center = center;
    if (distance)
        setDistanceScaled(*distance);
}

// Keeps the scale factor in step with the distance: 1000 at 45 degrees gives 828 mm of visible
// height. It takes no lock, because its callers already hold the non-recursive mutex.
void PlotCamera::setDistanceScaled(double distance)
{
    m_state.distance = std::clamp(finiteOr(distance, 1000), kMinDistance, kMaxDistance);
    const double t = std::tan(std::clamp(m_state.fov, 1.0, 179.0) * kDeg / 2);
    m_state.scale_factor = 2 * m_state.distance * t;
}

// The mode decides what later drags do but does not alter the picture, so the revision stays.
void PlotCamera::set_mode(Mode mode)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
}

PlotCamera::Mode PlotCamera::mode() const
{
    std::lock_guard lock(m_mutex);
    return m_mode;
}

CameraState PlotCamera::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

quint64 PlotCamera::revision() const
{
    std::lock_guard lock(m_mutex);
    return m_revision;
}

void PlotCamera::resize(int width, int height)
{
    std::lock_guard lock(m_mutex);
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A placement frames its scene for the view's size then; a view that becomes narrower
    // later (the layout settling, a turn of the panel) would cut the sides off. The camera
    // backs off so the same width stays in view.
    if (m_state.hasDistance() && m_state.width > 0 && m_state.height > 0 && width > 0 && height > 0) {
        // Half the width seen, relative to half the height, capped at 1. From 800x800 to 400x800
        // it falls from 1 to 0.5, so k = 2 doubles the distance; widening back halves it. Between
        // two landscape sizes k is 1.
        auto halfWidthTangent = [](int w, int h) { return std::min(double(w) / h, 1.0); };
        const double k = halfWidthTangent(m_state.width, m_state.height) / halfWidthTangent(width, height);
        if (k != 1)
            setDistanceScaled(m_state.distance * k);
    }
    m_state.width = width;
    m_state.height = height;
    changed();
}

// A non-finite centre keeps the old one, while a non-finite distance becomes 1000. The angles
// stay.
void PlotCamera::place(const Eigen::Vector3d &center, double distance)
{
    std::lock_guard lock(m_mutex);
    if (center.allFinite())
        m_state.center = center;
    setDistanceScaled(distance);
    changed();
}

// The order is elevation, roll, azimuth, unlike the constructor's elevation, azimuth, roll;
// swapped arguments would compile silently.
void PlotCamera::place(const Eigen::Vector3d &center, double distance, double elevation, double roll, double azimuth)
{
    std::lock_guard lock(m_mutex);
    if (center.allFinite())
        m_state.center = center;
    m_state.elevation = finiteOr(elevation, m_state.elevation);
    m_state.roll = finiteOr(roll, m_state.roll);
    m_state.azimuth = finiteOr(azimuth, m_state.azimuth);
    setDistanceScaled(distance);
    changed();
}

void PlotCamera::setFov(double fov)
{
    std::lock_guard lock(m_mutex);
    m_state.fov = std::clamp(finiteOr(fov, m_state.fov), 0.0, 180.0);
    changed();
}

void PlotCamera::setInteractive(bool on)
{
    std::lock_guard lock(m_mutex);
    m_state.interactive = on;
}

// Bumps the revision with no change of state, so a viewer comparing revisions paints again.
void PlotCamera::refresh()
{
    std::lock_guard lock(m_mutex);
    changed();
}

void PlotCamera::viewbox_mouse_event(ViewMouseEvent &event)
{
    std::lock_guard lock(m_mutex);
    if (event.handled || !m_state.interactive)
        return;
    standardHandling(event);
    if (event.type == ViewMouseEvent::Type::Release) {
        // Forgets the start values, so the next drag captures fresh ones.
        m_drag = std::monostate{};
        return;
    }
    if (event.type == ViewMouseEvent::Type::Press) {
        event.handled = true;
        return;
    }
    if (event.type != ViewMouseEvent::Type::Move || !event.press_pos)
        return;
    const Qt::MouseButtons b = event.buttons;
    if (b.testFlag(Qt::LeftButton) && b.testFlag(Qt::RightButton))
        return;
    const QPointF d = event.pos - *event.press_pos;
    // The keypad flag would otherwise make a plain drag count as modified.
    const Qt::KeyboardModifiers mods = event.modifiers & ~Qt::KeypadModifier;
    const bool none = mods == Qt::NoModifier;
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    if (b.testFlag(Qt::LeftButton) && none) {
        switch (m_mode) {
        case Mode::rotate:
            rotate(d);
            break;
        case Mode::pan:
            pan(event, 5);
            break;
        case Mode::zoom:
            zoom(d);
            break;
        }
    } else if (b.testFlag(Qt::RightButton) && none) {
        zoom(d);
    } else if (b.testFlag(Qt::MiddleButton)) {
        pan(event, 5);
    } else if (b.testFlag(Qt::LeftButton) && shift) {
        // Twice the factor of a plain pan, so the scene moves twice as far for the same drag.
        pan(event, 10);
    } else if (b.testFlag(Qt::RightButton) && shift) {
        fovDrag(d);
    } else {
        return;
    }
    event.handled = true;
}

void PlotCamera::standardHandling(ViewMouseEvent &event)
{
    if (event.type != ViewMouseEvent::Type::Wheel || event.wheel_steps == 0)
        return;
    // One notch away from the user gives 1 / 1.1, so a distance of 1000 becomes 909. Fractions of
    // a notch work as well.
    const double f = std::pow(kWheelStep, -event.wheel_steps);
    m_state.scale_factor *= f;
    if (m_state.hasDistance())
        m_state.distance = std::clamp(m_state.distance * f, kMinDistance, kMaxDistance);
    event.handled = true;
    changed();
}

// Dragging 100 pixels right takes 50 degrees off the azimuth; 40 pixels down adds 20 to the
// elevation, which stops at straight up or down so the view cannot tip over.
void PlotCamera::rotate(const QPointF &d)
{
    if (!std::holds_alternative<RotateDrag>(m_drag))
        m_drag = RotateDrag{m_state.azimuth, m_state.elevation};
    const auto &start = std::get<RotateDrag>(m_drag);
    m_state.azimuth = start.azimuth - d.x() * kRotatePerPixel;
    m_state.elevation = std::clamp(start.elevation + d.y() * kRotatePerPixel, -90.0, 90.0);
    changed();
}

void PlotCamera::pan(const ViewMouseEvent &event, double k)
{
    if (!std::holds_alternative<Eigen::Vector3d>(m_drag))
        m_drag = m_state.center;
    const Eigen::Vector3d c0 = std::get<Eigen::Vector3d>(m_drag);
    const double s = std::max((m_state.width + m_state.height) / 2.0, 1.0);
    // Press minus position, so the centre moves against the drag and the scene follows the
    // pointer. In an 800x600 view `s` is 700: 70 pixels at scale 828, k = 5 and speed 100 shift
    // the centre by 82.8. Screen y grows downwards, hence the sign change below.
    const QPointF delta = (*event.press_pos - event.pos) / s * m_state.scale_factor * k;
    const double ax = delta.x(), ay = -delta.y();
    const double speed = m_state.translate_speed / kPanDivisor;
    Eigen::Vector3d t = (m_state.right() * ax + m_state.up() * ay) * speed;
    t = t.cwiseProduct(m_state.flip);
    if (t.allFinite())
        m_state.center = c0 + t;
    changed();
}

void PlotCamera::zoom(const QPointF &d)
{
    if (!std::holds_alternative<ZoomDrag>(m_drag))
        m_drag = ZoomDrag{m_state.scale_factor, m_state.distance};
    const auto &start = std::get<ZoomDrag>(m_drag);
    // Exponential, so equal drags give equal ratios: with 0.007, 100 pixels down doubles the
    // distance and 100 up halves it.
    const double f = std::pow(1 + m_state.zoom_factor, d.y());
    m_state.scale_factor = start.scale_factor * f;
    if (m_state.hasDistance())
        m_state.distance = std::clamp(start.distance * f, kMinDistance, kMaxDistance);
    changed();
}

void PlotCamera::fovDrag(const QPointF &d)
{
    if (!std::holds_alternative<FovDrag>(m_drag))
        m_drag = FovDrag{m_state.fov};
    // Five pixels make one degree, and dragging down narrows the view; below 1 degree the
    // projection turns parallel.
    m_state.fov = std::clamp(std::get<FovDrag>(m_drag).fov - d.y() / 5, 0.0, 180.0);
    changed();
}
