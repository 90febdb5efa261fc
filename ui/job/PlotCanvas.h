#pragma once
// The 3D view's canvas: a QOpenGLWidget that draws the view's latest scene snapshot with its
// camera and passes mouse and touch drags to the camera. It repaints only when the scene or
// the camera changed since the last frame, so a static scene costs nothing.
#include "ui/job/PlotRenderer.h"

#include <QOpenGLWidget>
#include <functional>
#include <memory>
#include <optional>

class PlotCamera;

class PlotCanvas : public QOpenGLWidget {
    Q_OBJECT
public:
    using SceneSource = std::function<std::shared_ptr<const PlotSnapshot>()>;

    explicit PlotCanvas(QWidget *parent = nullptr);
    ~PlotCanvas() override;

    // False on the offscreen and minimal platforms, which cannot compose OpenGL into a window.
    static bool platformCanDraw();

    // Attaching the camera routes the canvas's mouse, wheel and resize events to it.
    void attach(PlotCamera *camera, SceneSource scene);
    void detach();

    // Frames drawn so far (each paintGL).
    quint64 framesDrawn() const { return m_frames; }
    // The last frame shows the current scene and camera.
    bool upToDate() const;
    const PlotRenderer &renderer() const { return m_renderer; }

public slots:
    // Repaints when the scene or the camera moved on since the last frame.
    void sceneChanged();

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void forward(QMouseEvent *event, int type);
    void cleanup();

    PlotCamera *m_camera = nullptr;
    SceneSource m_scene;
    PlotRenderer m_renderer;
    bool m_initialized = false;
    quint64 m_paintedGeneration = 0;
    quint64 m_paintedCamera = 0;
    quint64 m_frames = 0;
    std::optional<QPointF> m_pressPos;
};
