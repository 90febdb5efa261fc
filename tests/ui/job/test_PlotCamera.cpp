/*
 * Drives the plot camera with made-up mouse and wheel events and checks the pose, field of view
 * and matrices that come out. Most tests start from the same pose through viewCamera, play a
 * press, moves and a release through drag or send, and compare CameraState copies taken before and
 * after. Panning is judged against a reference pan made by the same camera code, so those tests
 * tie gestures to one another and do not fix an absolute distance per pixel. The order matters
 * within a gesture: a move counts from the position and pose at its press.
 */
#include "ui/job/PlotCamera.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Eigen::Vector3d;

// The view's camera, in a 800 x 600 view.
std::unique_ptr<PlotCamera> viewCamera(PlotCamera::Mode mode = PlotCamera::Mode::rotate)
{
    // The first argument is the field of view and the last the centre. Tests below repeat the
    // centre (400, 400, 0) as a literal, so a change here has to be made there too.
    auto cam = std::make_unique<PlotCamera>(45, 30, 30, 0, 1600, 100.0, Vector3d(400, 400, 0));
    cam->resize(800, 600);
    cam->set_mode(mode);
    return cam;
}

// The event is a local, so a handled mark set on it is gone when this returns. Tests that look at
// the mark build their own event.
void send(PlotCamera &cam, ViewMouseEvent::Type type, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods,
          QPointF press, QPointF pos)
{
    ViewMouseEvent e;
    e.type = type;
    e.buttons = buttons;
    e.modifiers = mods;
    e.press_pos = press;
    e.pos = pos;
    cam.viewbox_mouse_event(e);
}

// Press at `from`, move to `to` (through a point half way), release.
CameraState drag(PlotCamera &cam, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, QPointF from, QPointF to)
{
    send(cam, ViewMouseEvent::Type::Press, buttons, mods, from, from);
    // The half-way move catches a camera that adds up moves. For a drag of 40 px the moves lie 20
    // and 40 px from the press; adding both would act like 60 px.
    send(cam, ViewMouseEvent::Type::Move, buttons, mods, from, (from + to) / 2);
    send(cam, ViewMouseEvent::Type::Move, buttons, mods, from, to);
    // Read while the button is still down, so the result is what the moves did and owes nothing to
    // the release.
    const CameraState after = cam.state();
    send(cam, ViewMouseEvent::Type::Release, Qt::NoButton, mods, from, to);
    return after;
}

// One row of the gesture table: the mode and input to play, and a check given the state before the
// press and the state after the last move.
struct Gesture {
    const char *name;
    PlotCamera::Mode mode;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers mods;
    QPointF d; // total movement
    std::function<void(const CameraState &before, const CameraState &after)> check;
};

// Compares exactly, without a tolerance, so it suits poses that must be untouched or reached by
// the same arithmetic. The scale factor is not among the compared fields.
void samePose(const CameraState &a, const CameraState &b)
{
    EXPECT_EQ(a.center, b.center);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.fov, b.fov);
    EXPECT_EQ(a.azimuth, b.azimuth);
    EXPECT_EQ(a.elevation, b.elevation);
}

// Centre after a pan drag of `d` with the view camera, as a left drag in pan mode (k = 5).
Vector3d panCentre(QPointF d)
{
    // A new camera on each call, so the pan starts from (400, 400, 0) whatever was dragged before.
    // Subtract that point to get the movement of the centre.
    auto cam = viewCamera(PlotCamera::Mode::pan);
    return drag(*cam, Qt::LeftButton, Qt::NoModifier, {400, 300}, QPointF(400, 300) + d).center;
}

TEST(PlotCamera, GestureTable)
{
    // Taken from a default state, so the zoom rows hold as long as the view camera keeps the
    // default zoom factor.
    const double zf = CameraState().zoom_factor;
    const Vector3d start(400, 400, 0);
    const Gesture table[] = {
        {"shift+right 50 px up widens the field of view by 10", PlotCamera::Mode::rotate, Qt::RightButton,
         Qt::ShiftModifier, {0, -50},
         [](auto &b, auto &a) {
             // 5 px make one degree: 50 px up takes 45 to 55. The 2000 px rows below would add or
             // take 400 degrees, far past either end, so they land on the limits.
             EXPECT_DOUBLE_EQ(a.fov, b.fov + 10);
             EXPECT_EQ(a.distance, b.distance);
         }},
        {"shift+right far up stops at 180", PlotCamera::Mode::rotate, Qt::RightButton, Qt::ShiftModifier, {0, -2000},
         [](auto &, auto &a) { EXPECT_EQ(a.fov, 180); }},
        {"shift+right far down stops at 0", PlotCamera::Mode::rotate, Qt::RightButton, Qt::ShiftModifier, {0, 2000},
         [](auto &, auto &a) { EXPECT_EQ(a.fov, 0); }},
        {"right 40 px down zooms out by (1 + zoom factor)^40", PlotCamera::Mode::rotate, Qt::RightButton,
         Qt::NoModifier, {0, 40},
         [zf](auto &b, auto &a) {
             // Zoom compounds per pixel, and 40 px down multiplies by the factor 40 times.
             // Distance and scale factor must grow alike, because a perspective view gets its size
             // from the distance and a parallel one from the scale factor.
             EXPECT_NEAR(a.distance, b.distance * std::pow(1 + zf, 40), 1e-9);
             EXPECT_NEAR(a.scale_factor, b.scale_factor * std::pow(1 + zf, 40), 1e-9);
             EXPECT_EQ(a.center, b.center);
         }},
        {"right up zooms in", PlotCamera::Mode::pan, Qt::RightButton, Qt::NoModifier, {0, -40},
         [](auto &b, auto &a) { EXPECT_LT(a.distance, b.distance); }},
        {"left in zoom mode zooms as the right button does", PlotCamera::Mode::zoom, Qt::LeftButton, Qt::NoModifier,
         {10, 40}, [zf](auto &b, auto &a) { EXPECT_NEAR(a.distance, b.distance * std::pow(1 + zf, 40), 1e-9); }},
        {"left in rotate mode turns and keeps the centre", PlotCamera::Mode::rotate, Qt::LeftButton, Qt::NoModifier,
         {40, 20},
         [](auto &b, auto &a) {
             // Asks only that both angles change, not which way or how far.
             EXPECT_NE(a.azimuth, b.azimuth);
             EXPECT_NE(a.elevation, b.elevation);
             EXPECT_EQ(a.center, b.center);
             EXPECT_EQ(a.distance, b.distance);
         }},
        {"left in pan mode pans with k = 5", PlotCamera::Mode::pan, Qt::LeftButton, Qt::NoModifier, {30, 20},
         [start](auto &, auto &a) {
             // Without this line a camera that never pans would pass, since panCentre would then
             // return the start as well.
             EXPECT_NE(a.center, start);
             EXPECT_TRUE(a.center.isApprox(panCentre({30, 20})));
         }},
        {"middle pans with k = 5 whatever the modifiers", PlotCamera::Mode::rotate, Qt::MiddleButton,
         Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, {30, 20},
         [](auto &, auto &a) { EXPECT_TRUE(a.center.isApprox(panCentre({30, 20}))); }},
        {"middle without modifiers pans too", PlotCamera::Mode::zoom, Qt::MiddleButton, Qt::NoModifier, {30, 20},
         [](auto &, auto &a) { EXPECT_TRUE(a.center.isApprox(panCentre({30, 20}))); }},
        {"shift+left pans twice as far (k = 10) in rotate mode", PlotCamera::Mode::rotate, Qt::LeftButton,
         Qt::ShiftModifier, {30, 20},
         [start](auto &, auto &a) { EXPECT_TRUE((a.center - start).isApprox(2 * (panCentre({30, 20}) - start))); }},
        {"shift+left pans with k = 10 in zoom mode", PlotCamera::Mode::zoom, Qt::LeftButton, Qt::ShiftModifier,
         {30, 20},
         [start](auto &b, auto &a) {
             // Doubling applies to the movement from the start, not to the centre's coordinates,
             // so the start is taken off both sides.
             EXPECT_TRUE((a.center - start).isApprox(2 * (panCentre({30, 20}) - start)));
             // In zoom mode a plain left drag changes the distance; with shift held it must not.
             EXPECT_EQ(a.distance, b.distance);
         }},
        {"left and right together do nothing", PlotCamera::Mode::pan, Qt::LeftButton | Qt::RightButton,
         Qt::NoModifier, {30, 40}, [](auto &b, auto &a) { samePose(b, a); }},
        {"control+left does nothing", PlotCamera::Mode::rotate, Qt::LeftButton, Qt::ControlModifier, {30, 40},
         [](auto &b, auto &a) { samePose(b, a); }},
    };
    for (const Gesture &g : table) {
        SCOPED_TRACE(g.name);
        auto cam = viewCamera(g.mode);
        const CameraState before = cam->state();
        const CameraState after = drag(*cam, g.buttons, g.mods, {400, 300}, QPointF(400, 300) + g.d);
        g.check(before, after);
        // NaN differs from every number, so the EXPECT_NE checks in the table would pass on it.
        // This catches it for each row.
        EXPECT_TRUE(after.center.allFinite() && std::isfinite(after.distance));
    }
}

TEST(PlotCamera, PanFollowsTheFingerAcrossTheView)
{
    // Dragging right moves the scene right: the centre goes left, along the camera's right.
    const CameraState s = viewCamera()->state();
    // The pan camera differs from the one behind s in mode alone, so the right and up directions
    // of s hold for it too.
    const Vector3d moved = panCentre({100, 0}) - Vector3d(400, 400, 0);
    EXPECT_LT(moved.dot(s.right()), 0);
    EXPECT_NEAR(moved.dot(s.up()), 0, 1e-9);
    // Dragging down moves the scene down: the centre goes up.
    EXPECT_GT((panCentre({0, 100}) - Vector3d(400, 400, 0)).dot(s.up()), 0);
}

TEST(PlotCamera, GestureDependsOnlyOnTheMovementSincePress)
{
    // One camera wanders through four positions and the other goes straight to the last, 30 px
    // right and 60 px down of the press. They can match exactly only if each move starts again
    // from the pose at the press.
    auto a = viewCamera(PlotCamera::Mode::rotate);
    auto b = viewCamera(PlotCamera::Mode::rotate);
    const QPointF p0(100, 100);
    send(*a, ViewMouseEvent::Type::Press, Qt::LeftButton, {}, p0, p0);
    for (QPointF p : {QPointF(150, 90), QPointF(300, 300), QPointF(20, 40), QPointF(130, 160)})
        send(*a, ViewMouseEvent::Type::Move, Qt::LeftButton, {}, p0, p);
    send(*b, ViewMouseEvent::Type::Press, Qt::LeftButton, {}, p0, p0);
    send(*b, ViewMouseEvent::Type::Move, Qt::LeftButton, {}, p0, {130, 160});
    samePose(a->state(), b->state());

    // After a release the next drag starts from where the last one left the camera.
    send(*a, ViewMouseEvent::Type::Release, Qt::NoButton, {}, p0, {130, 160});
    const double azimuth = a->state().azimuth;
    drag(*a, Qt::LeftButton, {}, {0, 0}, {10, 0});
    auto fresh = viewCamera();
    // The turn of a 10 px drag on an unturned camera. Adding it to the azimuth left by the earlier
    // drag works because the turn per pixel does not depend on the pose.
    const double turn = drag(*fresh, Qt::LeftButton, {}, {0, 0}, {10, 0}).azimuth - viewCamera()->state().azimuth;
    // A turn of zero would let the comparison below pass without showing that the second drag did
    // anything.
    EXPECT_NE(turn, 0);
    EXPECT_DOUBLE_EQ(a->state().azimuth, azimuth + turn);
}

TEST(PlotCamera, ZoomThenPanInOneDragPansFromTheCentre)
{
    auto cam = viewCamera();
    const QPointF p0(400, 300);
    send(*cam, ViewMouseEvent::Type::Press, Qt::RightButton, {}, p0, p0);
    send(*cam, ViewMouseEvent::Type::Move, Qt::RightButton, {}, p0, {400, 340});
    const CameraState zoomed = cam->state();
    // The right button is let go while the middle one is held: the drag goes on as a pan.
    send(*cam, ViewMouseEvent::Type::Move, Qt::MiddleButton, {}, p0, {430, 340});
    const CameraState panned = cam->state();
    EXPECT_TRUE(panned.center.allFinite());
    EXPECT_NE(panned.center, zoomed.center);
    // The pan must build on the zoomed state: going back to the pose at the press would undo the
    // 40 px of zoom.
    EXPECT_EQ(panned.distance, zoomed.distance);
    // It starts from the centre: a pan from (400, 400, 0), not from the zoom's pair.
    EXPECT_LT((panned.center - Vector3d(400, 400, 0)).norm(), zoomed.scale_factor);
}

TEST(PlotCamera, IgnoredEvents)
{
    // Pan mode with the left button is a pair that does move the centre, so an unchanged pose
    // shows that the event was ignored.
    auto cam = viewCamera(PlotCamera::Mode::pan);
    const CameraState before = cam->state();
    // A move without a press behind it.
    ViewMouseEvent e;
    e.type = ViewMouseEvent::Type::Move;
    e.buttons = Qt::LeftButton;
    e.pos = {10, 10};
    cam->viewbox_mouse_event(e);
    // An event already handled.
    e.press_pos = QPointF(100, 100);
    // The event now has a press position and lies 90 px from it both ways, so the handled mark
    // alone keeps it from panning.
    e.handled = true;
    cam->viewbox_mouse_event(e);
    samePose(before, cam->state());
    // A camera that is not interactive.
    cam->setInteractive(false);
    drag(*cam, Qt::LeftButton, {}, {0, 0}, {50, 50});
    samePose(before, cam->state());
    // A press is marked handled and changes nothing.
    cam->setInteractive(true);
    // A new event, because the earlier one already carries the handled mark and would be passed
    // over.
    ViewMouseEvent press;
    press.type = ViewMouseEvent::Type::Press;
    press.buttons = Qt::LeftButton;
    press.press_pos = press.pos = QPointF(5, 5);
    cam->viewbox_mouse_event(press);
    EXPECT_TRUE(press.handled);
    samePose(before, cam->state());
}

TEST(PlotCamera, WheelZoomsInAndOut)
{
    auto cam = viewCamera();
    const double d0 = cam->state().distance;
    ViewMouseEvent e;
    e.type = ViewMouseEvent::Type::Wheel;
    // A wheel event needs no press position or button, unlike a move.
    e.wheel_steps = 1;
    cam->viewbox_mouse_event(e);
    EXPECT_LT(cam->state().distance, d0);
    // Made anew rather than reused, in case the camera marked the first one handled. One step back
    // must undo one step in, up to rounding.
    ViewMouseEvent back;
    back.type = ViewMouseEvent::Type::Wheel;
    back.wheel_steps = -1;
    cam->viewbox_mouse_event(back);
    EXPECT_NEAR(cam->state().distance, d0, 1e-9);
}

TEST(PlotCamera, DegenerateFieldOfViewAndDistanceGiveFiniteMatrices)
{
    // The ends are where the projection can break down: the tangent of half the angle is 0 at 0
    // degrees and grows without limit towards 180. A distance of 0 would put the eye on the centre
    // itself.
    for (double fov : {0.0, 0.5, 45.0, 179.9, 180.0}) {
        for (double distance : {0.0, 1600.0}) {
            SCOPED_TRACE(testing::Message() << "fov " << fov << " distance " << distance);
            auto cam = viewCamera();
            cam->setFov(fov);
            cam->place(Vector3d(10, 20, 30), distance);
            const CameraState s = cam->state();
            EXPECT_TRUE(s.viewMatrix().allFinite());
            EXPECT_TRUE(s.projectionMatrix().allFinite());
            EXPECT_GT(s.drawDistance(), 0);
            // The centre is still in front of the eye and projects inside the view.
            const Eigen::Vector4f clip =
                s.projectionMatrix() * s.viewMatrix() * Eigen::Vector4f(10, 20, 30, 1);
            // Comes before the divisions by w: a positive w means the point is in front of the eye
            // and the quotients are meaningful.
            EXPECT_GT(clip.w(), 0);
            // The view spans -1 to 1, so 0.01 is 4 px of the 800 px width and 3 px of the 600 px
            // height. The matrices are in floats, hence the loose bound.
            EXPECT_NEAR(clip.x() / clip.w(), 0, 1e-2);
            EXPECT_NEAR(clip.y() / clip.w(), 0, 1e-2);
        }
    }
    // A camera made with a field of view outside 0 to 180 is clamped.
    EXPECT_EQ(PlotCamera(-20).state().fov, 0);
    // Clamped, not wrapped round: 400 gives 180, where wrapping by 360 would give 40.
    EXPECT_EQ(PlotCamera(400).state().fov, 180);
}

TEST(PlotCamera, ViewDirections)
{
    auto cam = viewCamera();
    cam->place(Vector3d(0, 0, 0), 100, 90, 0, 0); // top: looking down, +Y up on the screen
    EXPECT_TRUE(cam->state().forward().isApprox(Vector3d(0, 0, -1)));
    // Looking straight down, the Z axis lies along the line of sight and cannot say which way is
    // up on the screen, so this pins it at azimuth 0.
    EXPECT_TRUE(cam->state().up().isApprox(Vector3d(0, 1, 0)));
    cam->place(Vector3d(0, 0, 0), 100, 0, 0, 0); // front: from the front of the machine
    EXPECT_TRUE(cam->state().forward().isApprox(Vector3d(0, 1, 0)));
    EXPECT_TRUE(cam->state().right().isApprox(Vector3d(1, 0, 0)));
    // The eye sits the distance behind the centre, against the forward direction: 0 - 100 * (0, 1,
    // 0) = (0, -100, 0).
    EXPECT_TRUE(cam->state().eye().isApprox(Vector3d(0, -100, 0)));
}

} // namespace
