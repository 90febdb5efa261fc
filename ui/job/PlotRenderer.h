#pragma once
// Draws a scene snapshot with OpenGL in the calling thread, which holds the current context
// (the GUI thread for the canvas). Shaders are written for both desktop GL 2.1 and OpenGL ES 2.
// Geometry is uploaded once into a buffer per geometry and dropped when no node uses it.
#include "ui/job/PlotCamera.h"
#include "ui/job/PlotScene.h"

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <memory>
#include <unordered_map>

class PlotRenderer : protected QOpenGLFunctions {
public:
    PlotRenderer() = default;
    ~PlotRenderer();
    PlotRenderer(const PlotRenderer &) = delete;
    PlotRenderer &operator=(const PlotRenderer &) = delete;

    // In the context that will draw; false when the shaders do not build (logged).
    bool initialize();
    // Clears to the background and draws every node of `scene` seen by `camera`, into the
    // bound framebuffer of `pixelWidth` x `pixelHeight`; `pixelRatio` scales line widths.
    void render(const PlotSnapshot &scene, const CameraState &camera, int pixelWidth, int pixelHeight,
                qreal pixelRatio = 1);
    // Frees every buffer (the context must be current).
    void release();

    // Bytes of vertex data held by the GPU for geometry `id` (0 when not uploaded).
    qsizetype gpuBytes(quint64 id) const;
    qsizetype gpuBytesTotal() const;
    // The level of detail the last frame drew of a node that has levels (0 the finest).
    int drawnLevel() const { return m_drawnLevel; }

    static constexpr float kBackground[3] = {0x2b / 255.0f, 0x2b / 255.0f, 0x2b / 255.0f};

private:
    struct Buffer {
        GLuint vbo = 0;
        qsizetype bytes = 0;
        bool used = false;
    };
    const Buffer *upload(const PlotGeometry &g);
    void drawLines(const PlotNode &node, const PlotGeometry &g, const Eigen::Matrix4f &viewProjection,
                   const Colour &colour, float width, qreal ratio);
    void drawMesh(const PlotNode &node, const Eigen::Matrix4f &viewProjection, const Eigen::Vector3f &eye);
    void drawHead(const PlotNode &node, const Eigen::Matrix4f &viewProjection, int pixelWidth, int pixelHeight,
                  qreal ratio);

    bool m_ready = false;
    std::unique_ptr<QOpenGLShaderProgram> m_lineProgram;
    std::unique_ptr<QOpenGLShaderProgram> m_meshProgram;
    std::unordered_map<quint64, Buffer> m_buffers;
    float m_maxLineWidth = 1;
    GLuint m_headVbo = 0; // the arrow heads, placed anew each frame
    int m_drawnLevel = 0;
};
