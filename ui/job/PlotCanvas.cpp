/*
 * Paints the current scene snapshot through the camera in an OpenGL widget and passes mouse and
 * wheel input on to that camera. `attach` supplies the camera and a function that returns the
 * snapshot; each paint fetches both anew and notes the scene generation and camera revision it
 * drew. `sceneChanged` compares those notes to skip needless repaints, and input asks for a
 * repaint only if the camera's revision moved. Renderer resources are made in `initializeGL` and
 * released in `cleanup` with the context current.
 */
#include "ui/job/PlotCanvas.h"

#include "ui/job/PlotCamera.h"

#include <QMouseEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWheelEvent>

bool PlotCanvas::platformCanDraw()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

PlotCanvas::PlotCanvas(QWidget *parent) : QOpenGLWidget(parent)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // The format has to be set before the widget gets its context; later changes would not reach
    // it.
    format.setDepthBufferSize(24);
    setFormat(format);
    setMinimumSize(100, 100);
    setAttribute(Qt::WA_AcceptTouchEvents, false); // touch arrives as the synthesised left button
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(QStringLiteral("#2b2b2b")));
    setPalette(p);
}

PlotCanvas::~PlotCanvas()
{
    // The base class destroys the context after this object is gone: stop listening first.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    cleanup();
}

// The camera is not owned. It gets the widget's size at once, since a resize before this call
// could not reach it.
void PlotCanvas::attach(PlotCamera *camera, SceneSource scene)
{
    m_camera = camera;
    m_scene = std::move(scene);
    if (m_camera)
        m_camera->resize(width(), height());
    update();
}

// From here on input is ignored and a paint shows an empty snapshot. It has to run before the
// camera is destroyed if the canvas outlives it.
void PlotCanvas::detach()
{
    m_camera = nullptr;
    m_scene = nullptr;
}

void PlotCanvas::cleanup()
{
    // Makes a second call harmless: both the dying context and the destructor may lead here.
    if (!m_initialized)
        return;
    makeCurrent();
    m_renderer.release();
    doneCurrent();
    m_initialized = false;
}

bool PlotCanvas::upToDate() const
{
    const quint64 generation = m_scene ? m_scene()->generation : 0;
    const quint64 cam = m_camera ? m_camera->revision() : 0;
    return m_frames > 0 && generation == m_paintedGeneration && cam == m_paintedCamera;
}

void PlotCanvas::sceneChanged()
{
    if (!upToDate())
        update();
}

void PlotCanvas::initializeGL()
{
    // A context re-made (the widget moved to another window) needs fresh buffers.
    if (m_initialized)
        m_renderer.release();
    m_renderer.initialize();
    m_initialized = true;
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &PlotCanvas::cleanup, Qt::UniqueConnection);
}

void PlotCanvas::paintGL()
{
    ++m_frames;
    const auto scene = m_scene ? m_scene() : std::make_shared<const PlotSnapshot>();
    CameraState camera = m_camera ? m_camera->state() : CameraState{};
    // The camera works in the widget's logical pixels while the renderer gets device pixels: 400
    // wide at a ratio of 1.5 is rendered as 600.
    camera.width = width();
    camera.height = height();
    const qreal ratio = devicePixelRatioF();
    m_renderer.render(*scene, camera, int(width() * ratio), int(height() * ratio), ratio);
    m_paintedGeneration = scene->generation;
    m_paintedCamera = m_camera ? m_camera->revision() : 0;
}

void PlotCanvas::resizeGL(int w, int h)
{
    if (m_camera)
        m_camera->resize(w, h);
}

void PlotCanvas::forward(QMouseEvent *event, int type)
{
    if (!m_camera)
        return;
    ViewMouseEvent e;
    e.type = ViewMouseEvent::Type(type);
    e.buttons = event->buttons();
    e.modifiers = event->modifiers();
    e.pos = event->position();
    e.press_pos = m_pressPos;
    const quint64 before = m_camera->revision();
    m_camera->viewbox_mouse_event(e);
    if (m_camera->revision() != before)
        update();
    event->accept();
}

void PlotCanvas::mousePressEvent(QMouseEvent *event)
{
    // A second button joining a drag keeps the drag's first press.
    if (!m_pressPos)
        m_pressPos = event->position();
    forward(event, int(ViewMouseEvent::Type::Press));
}

void PlotCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    // Forwarded before the press position is cleared, so the camera still sees where the drag
    // began.
    forward(event, int(ViewMouseEvent::Type::Release));
    if (event->buttons() == Qt::NoButton)
        m_pressPos.reset();
}

void PlotCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // A move with no button held means the drag is over, even if its release never arrived here.
    if (event->buttons() == Qt::NoButton)
        m_pressPos.reset();
    forward(event, int(ViewMouseEvent::Type::Move));
}

void PlotCanvas::wheelEvent(QWheelEvent *event)
{
    if (!m_camera)
        return;
    ViewMouseEvent e;
    e.type = ViewMouseEvent::Type::Wheel;
    e.buttons = event->buttons();
    e.modifiers = event->modifiers();
    e.pos = event->position();
    // Qt reports 120 units for a usual wheel notch; a finer device sending 60 counts as half a
    // step.
    e.wheel_steps = event->angleDelta().y() / 120.0;
    const quint64 before = m_camera->revision();
    m_camera->viewbox_mouse_event(e);
    if (m_camera->revision() != before)
        update();
    event->accept();
}
