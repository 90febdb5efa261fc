#pragma once
// The 3D view's turntable camera: it orbits a centre point at a distance, with elevation,
// azimuth and roll in degrees. Drags on the canvas move it (gestures below); the view's
// worker places it for the view buttons and fits. Both threads go through one lock.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <QPointF>
#include <Qt>
#include <mutex>
#include <optional>
#include <variant>

struct CameraState {
    Eigen::Vector3d center{0, 0, 0};
    double distance = 0; // 0 or less: no distance (the view then frames by scale factor)
    double elevation = 30;
    double azimuth = 30;
    double roll = 0;
    double fov = 45;
    double scale_factor = 1; // height in mm seen at the centre; pans scale with it
    double zoom_factor = 0.007; // per pixel of a zoom drag
    double translate_speed = 1;
    Eigen::Vector3d flip{1, 1, 1}; // axis flip factors
    bool interactive = true;
    int width = 1; // view size in pixels
    int height = 1;

    bool hasDistance() const { return distance > 0; }
    // The eye's distance from the centre as drawn (never 0, never NaN).
    double drawDistance() const;
    // Unit directions of the camera in the scene.
    Eigen::Vector3d right() const;
    Eigen::Vector3d forward() const;
    Eigen::Vector3d up() const;
    Eigen::Vector3d eye() const;
    Eigen::Matrix4f viewMatrix() const;
    Eigen::Matrix4f projectionMatrix() const;
};

// One mouse event of the view, as the canvas passes it on.
struct ViewMouseEvent {
    enum class Type { Press, Release, Move, Wheel };
    Type type = Type::Move;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    std::optional<QPointF> press_pos; // where the held buttons went down
    QPointF pos;
    double wheel_steps = 0; // notches, positive away from the user
    bool handled = false;
};

class PlotCamera {
public:
    enum class Mode { rotate, pan, zoom };
    static constexpr double kMinDistance = 0.01;
    static constexpr double kMaxDistance = 1e7;

    explicit PlotCamera(double fov = 45, double elevation = 30, double azimuth = 30, double roll = 0,
                        std::optional<double> distance = std::nullopt, double translate_speed = 1,
                        const Eigen::Vector3d &center = Eigen::Vector3d::Zero());

    void set_mode(Mode mode);
    Mode mode() const;

    // The gestures of a one-finger (left) drag by mode, the right and middle buttons and Shift.
    void viewbox_mouse_event(ViewMouseEvent &event);
    // The view's size in pixels changed; a view that narrows keeps what it showed across.
    void resize(int width, int height);

    CameraState state() const;
    // Bumped by every change; the canvas repaints when it moved.
    quint64 revision() const;

    // Placements (the worker's view buttons and fits): centre and distance, optionally angles.
    void place(const Eigen::Vector3d &center, double distance);
    void place(const Eigen::Vector3d &center, double distance, double elevation, double roll, double azimuth);
    void setFov(double fov);
    void setInteractive(bool on);
    void refresh();

private:
    struct RotateDrag {
        double azimuth;
        double elevation;
    };
    struct ZoomDrag {
        double scale_factor;
        double distance;
    };
    struct FovDrag {
        double fov;
    };
    using DragValue = std::variant<std::monostate, Eigen::Vector3d, ZoomDrag, FovDrag, RotateDrag>;

    void standardHandling(ViewMouseEvent &event);
    void pan(const ViewMouseEvent &event, double k);
    void zoom(const QPointF &d);
    void fovDrag(const QPointF &d);
    void rotate(const QPointF &d);
    void changed() { ++m_revision; }
    void setDistanceScaled(double distance);

    mutable std::mutex m_mutex;
    CameraState m_state;
    Mode m_mode = Mode::rotate;
    DragValue m_drag;
    quint64 m_revision = 1;
};
