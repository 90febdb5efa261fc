/*
 * Turns a PlotSnapshot and a camera state into OpenGL draw calls through two shader programs, one
 * for lines and one for meshes. render() clears the frame, walks the nodes in order and sends each
 * to drawHead, drawMesh or drawLines. The latter two get their vertices from upload(), which fills
 * a buffer when it first meets a geometry id and marks it used; render() ends by deleting the
 * buffers left unmarked. Until initialize() has succeeded only the background is drawn, and it,
 * render() and release() need the context current.
 */
#include "ui/job/PlotRenderer.h"

#include "ui/job/PathLevels.h"
#include "ui/job/PlotShapes.h"

#include "core/AppLog.h"

#include <QOpenGLContext>
#include <algorithm>

namespace {

// GLSL without a version line: 1.10 on desktop GL 2.1, 1.00 on OpenGL ES 2.
const char *kLineVertex = R"(
attribute vec4 a_pos;
uniform mat4 u_mvp;
uniform float u_wrap;
void main() {
    vec3 p = a_pos.xyz;
    if (u_wrap > 0.5) {
        // Rotary points turn about X by their A angle (degrees).
        float a = radians(a_pos.w);
        float c = cos(a);
        float s = sin(a);
        p = vec3(p.x, p.y * c - p.z * s, p.y * s + p.z * c);
    }
    gl_Position = u_mvp * vec4(p, 1.0);
}
)";

const char *kLineFragment = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform vec4 u_colour;
void main() {
    gl_FragColor = u_colour;
}
)";

// The normal goes through the upper 3x3 of u_model, put together column by column because these
// GLSL versions cannot build a mat3 from a mat4. That keeps normals perpendicular under rotation
// and uniform scaling; their length does not matter, as the fragment shader normalises them.
const char *kMeshVertex = R"(
attribute vec3 a_pos;
attribute vec3 a_normal;
uniform mat4 u_mvp;
uniform mat4 u_model;
varying vec3 v_normal;
varying vec3 v_world;
void main() {
    vec4 world = u_model * vec4(a_pos, 1.0);
    v_world = world.xyz;
    v_normal = mat3(u_model[0].xyz, u_model[1].xyz, u_model[2].xyz) * a_normal;
    gl_Position = u_mvp * vec4(a_pos, 1.0);
}
)";

const char *kMeshFragment = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform vec4 u_colour;
uniform float u_lit;
uniform float u_shininess;
uniform vec3 u_eye;
varying vec3 v_normal;
varying vec3 v_world;
void main() {
    if (u_lit < 0.5) {
        gl_FragColor = u_colour;
        return;
    }
    vec3 n = normalize(v_normal);
    vec3 toEye = normalize(u_eye - v_world);
    if (dot(n, toEye) < 0.0)
        n = -n;
    // A light over the viewer's shoulder.
    vec3 light = normalize(toEye + vec3(0.3, 0.2, 0.6));
    float diffuse = max(dot(n, light), 0.0);
    float specular = 0.0;
    if (u_shininess > 0.0 && diffuse > 0.0)
        specular = 0.25 * pow(max(dot(reflect(-light, n), toEye), 0.0), u_shininess);
    vec3 c = u_colour.rgb * (0.35 + 0.65 * diffuse) + vec3(specular);
    gl_FragColor = vec4(min(c, vec3(1.0)), u_colour.a);
}
)";

std::unique_ptr<QOpenGLShaderProgram> build(const char *vertex, const char *fragment,
                                            std::initializer_list<std::pair<int, const char *>> attributes)
{
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment)) {
        LOG_ERROR() << QStringLiteral("3D view shaders do not compile: %1").arg(program->log());
        return nullptr;
    }
    // Locations take effect only at link time, so they are bound before link(). The draw methods
    // rely on these numbers: 0 is the position and 1 the normal.
    for (const auto &[location, name] : attributes)
        program->bindAttributeLocation(name, location);
    if (!program->link()) {
        LOG_ERROR() << QStringLiteral("3D view shaders do not link: %1").arg(program->log());
        return nullptr;
    }
    return program;
}

QMatrix4x4 toQt(const Eigen::Matrix4f &m)
{
    return QMatrix4x4(m.data()).transposed(); // Eigen is column-major, QMatrix4x4(float*) row-major
}

} // namespace

PlotRenderer::~PlotRenderer()
{
    // Buffers are freed by release() while the context is current; a context already gone
    // took them with it.
}

bool PlotRenderer::initialize()
{
    // Must come first: until the function pointers are resolved in the current context, no gl call
    // of this class may be made.
    initializeOpenGLFunctions();
    m_lineProgram = build(kLineVertex, kLineFragment, {{0, "a_pos"}});
    m_meshProgram = build(kMeshVertex, kMeshFragment, {{0, "a_pos"}, {1, "a_normal"}});
    GLfloat range[2] = {1, 1};
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    m_maxLineWidth = std::max(range[1], 1.0f);
    m_ready = m_lineProgram && m_meshProgram;
    return m_ready;
}

// The map is emptied and the id zeroed after deletion, so a second call deletes nothing twice.
// m_ready goes false too, so render() only clears until initialize() runs again.
void PlotRenderer::release()
{
    for (auto &[id, b] : m_buffers) {
        if (b.vbo)
            glDeleteBuffers(1, &b.vbo);
    }
    m_buffers.clear();
    if (m_headVbo)
        glDeleteBuffers(1, &m_headVbo);
    m_headVbo = 0;
    m_lineProgram.reset();
    m_meshProgram.reset();
    m_ready = false;
}

qsizetype PlotRenderer::gpuBytes(quint64 id) const
{
    const auto it = m_buffers.find(id);
    return it == m_buffers.end() ? 0 : it->second.bytes;
}

qsizetype PlotRenderer::gpuBytesTotal() const
{
    qsizetype total = 0;
    for (const auto &[id, b] : m_buffers)
        total += b.bytes;
    return total;
}

// Finds or creates the GPU buffer of a geometry, keyed by id alone: the data is not compared, so
// changed vertices need a new id to reach the GPU. Null means nothing can be drawn, because the
// geometry is empty or memory ran out; neither case is cached, so the next draw tries again. The
// pointer survives later insertions, as unordered_map does not move its elements, but not the
// sweep in render() that may erase it.
const PlotRenderer::Buffer *PlotRenderer::upload(const PlotGeometry &g)
{
    auto it = m_buffers.find(g.id);
    if (it == m_buffers.end()) {
        Buffer b;
        if (!g.data || g.data->empty())
            return nullptr;
        glGenBuffers(1, &b.vbo);
        glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
        b.bytes = qsizetype(g.data->size() * sizeof(float));
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b.bytes), g.data->data(), GL_STATIC_DRAW);
        if (glGetError() == GL_OUT_OF_MEMORY) {
            LOG_ERROR() << QStringLiteral("3D view: no GPU memory for %1 bytes of geometry").arg(b.bytes);
            glDeleteBuffers(1, &b.vbo);
            return nullptr;
        }
        it = m_buffers.emplace(g.id, b).first;
    }
    it->second.used = true;
    return &it->second;
}

void PlotRenderer::render(const PlotSnapshot &scene, const CameraState &camera, int pixelWidth, int pixelHeight,
                          qreal pixelRatio)
{
    glViewport(0, 0, pixelWidth, pixelHeight);
    glClearColor(kBackground[0], kBackground[1], kBackground[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!m_ready)
        return;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);

    const Eigen::Matrix4f viewProjection = camera.projectionMatrix() * camera.viewMatrix();
    const Eigen::Vector3f eye = camera.eye().cast<float>();
    for (auto &[id, b] : m_buffers)
        b.used = false;

    for (const PlotNode &node : scene.nodes) {
        if (!node.geometry)
            continue;
        // Tested first, so a head node ignores its kind and levels. Its two points are read on the
        // CPU, and this branch does not upload them.
        if (node.headPixels > 0) {
            drawHead(node, viewProjection, pixelWidth, pixelHeight, pixelRatio);
        } else if (node.geometry->kind == PlotGeometry::Kind::Mesh) {
            drawMesh(node, viewProjection, eye);
            if (node.wireframe)
                drawLines(node, *node.wireframe, viewProjection, node.wireframeColour, node.wireframeWidth, pixelRatio);
        } else if (node.levels.size() > 1) {
            // Every level stays uploaded, so a zoom never waits for one.
            std::vector<double> bounds;
            std::vector<qsizetype> points;
            for (const PlotLevel &l : node.levels) {
                bounds.push_back(l.bound);
                points.push_back(l.geometry->pointCount());
                upload(*l.geometry);
            }
            // The level is chosen for the height of the framebuffer being drawn, whatever height
            // the camera state carries. bounds and points run parallel to node.levels, so the
            // returned index applies to all three.
            CameraState seen = camera;
            seen.height = pixelHeight;
            const size_t i = PathLevels::choose(bounds, points, PathLevels::mmPerPixel(seen));
            m_drawnLevel = int(i);
            drawLines(node, *node.levels[i].geometry, viewProjection, node.colour, node.width, pixelRatio);
        } else {
            drawLines(node, *node.geometry, viewProjection, node.colour, node.width, pixelRatio);
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);

    // Geometry that no node draws any more leaves the GPU.
    for (auto it = m_buffers.begin(); it != m_buffers.end();) {
        if (!it->second.used) {
            glDeleteBuffers(1, &it->second.vbo);
            it = m_buffers.erase(it);
        } else {
            ++it;
        }
    }
}

void PlotRenderer::drawLines(const PlotNode &node, const PlotGeometry &g, const Eigen::Matrix4f &viewProjection,
                             const Colour &colour, float width, qreal ratio)
{
    const Buffer *b = upload(g);
    if (!b)
        return;
    m_lineProgram->bind();
    m_lineProgram->setUniformValue("u_mvp", toQt(viewProjection * node.transform.matrix()));
    m_lineProgram->setUniformValue("u_colour", QVector4D(colour[0], colour[1], colour[2], colour[3]));
    // The component test matters: for a 3-component attribute GL fills in w as 1, which the shader
    // would take as an A angle of 1 degree.
    m_lineProgram->setUniformValue("u_wrap", node.wrap && g.components == 4 ? 1.0f : 0.0f);
    glLineWidth(std::clamp(float(width * ratio), 1.0f, m_maxLineWidth));
    glBindBuffer(GL_ARRAY_BUFFER, b->vbo);
    // A mesh drawn earlier leaves array 1 enabled; its pointer refers to another buffer, which
    // this draw could read past the end of.
    glDisableVertexAttribArray(1);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, g.components, GL_FLOAT, GL_FALSE, GLsizei(g.components * sizeof(float)), nullptr);
    const GLsizei n = GLsizei(g.pointCount());
    switch (g.mode) {
    case PlotGeometry::LineMode::Strip:
        if (n >= 2)
            glDrawArrays(GL_LINE_STRIP, 0, n);
        break;
    case PlotGeometry::LineMode::Segments:
        // Clearing the lowest bit drops an unpaired last point: 7 points draw 3 segments.
        glDrawArrays(GL_LINES, 0, n & ~1);
        break;
    case PlotGeometry::LineMode::Runs:
        // Each run is its own strip, so no line joins one to the next: first 10 with count 5 draws
        // points 10 to 14.
        for (const auto &[first, count] : g.runs)
            glDrawArrays(GL_LINE_STRIP, GLint(first), GLsizei(count));
        break;
    }
}

void PlotRenderer::drawMesh(const PlotNode &node, const Eigen::Matrix4f &viewProjection, const Eigen::Vector3f &eye)
{
    const PlotGeometry &g = *node.geometry;
    const Buffer *b = upload(g);
    if (!b)
        return;
    m_meshProgram->bind();
    m_meshProgram->setUniformValue("u_mvp", toQt(viewProjection * node.transform.matrix()));
    m_meshProgram->setUniformValue("u_model", toQt(node.transform.matrix()));
    m_meshProgram->setUniformValue("u_colour", QVector4D(node.colour[0], node.colour[1], node.colour[2], node.colour[3]));
    m_meshProgram->setUniformValue("u_lit", node.shading == Shading::None ? 0.0f : 1.0f);
    // Flat and Smooth differ only in this value, where 0 switches the highlight off; whether
    // facets show depends on the normals in the data.
    m_meshProgram->setUniformValue("u_shininess", node.shading == Shading::Smooth ? node.shininess : 0.0f);
    m_meshProgram->setUniformValue("u_eye", QVector3D(eye.x(), eye.y(), eye.z()));
    glBindBuffer(GL_ARRAY_BUFFER, b->vbo);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<const void *>(3 * sizeof(float)));
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(g.pointCount()));
}

// Keeps a head at a constant size on screen whatever the zoom: both points are projected to
// pixels, the triangle is built there, and its corners are converted back to normalised device
// coordinates. In an 800 x 600 frame a tip at (0.5, 0) lies at pixel (600, 300), and 600 / 800 * 2
// - 1 gives 0.5 again.
void PlotRenderer::drawHead(const PlotNode &node, const Eigen::Matrix4f &viewProjection, int pixelWidth,
                            int pixelHeight, qreal ratio)
{
    const PlotGeometry &g = *node.geometry;
    if (!g.data || g.pointCount() < 2 || pixelWidth <= 0 || pixelHeight <= 0)
        return;
    const std::vector<float> &p = *g.data;
    const int c = g.components;
    const Eigen::Matrix4f mvp = viewProjection * node.transform.matrix();
    const Eigen::Vector4f back = mvp * Eigen::Vector4f(p[0], p[1], p[2], 1);
    const Eigen::Vector4f tip = mvp * Eigen::Vector4f(p[size_t(c)], p[size_t(c) + 1], p[size_t(c) + 2], 1);
    // Checked before toPixels divides by w, which would fail at 0 and mirror the point when
    // negative.
    if (back.w() <= 0 || tip.w() <= 0)
        return; // behind the camera
    const Eigen::Vector2f screen{float(pixelWidth), float(pixelHeight)};
    auto toPixels = [&](const Eigen::Vector4f &v) {
        return Eigen::Vector2f((v.x() / v.w() + 1) / 2 * screen.x(), (v.y() / v.w() + 1) / 2 * screen.y());
    };
    const auto head = plotshapes::headOnScreen(toPixels(tip), toPixels(back), float(node.headPixels * ratio));
    if (!head)
        return;
    // All three corners take the tip's depth, so the depth test treats the whole head as lying
    // where the tip is.
    const float depth = tip.z() / tip.w();
    float vertices[9];
    for (int i = 0; i < 3; ++i) {
        vertices[3 * i] = (*head)[size_t(i)].x() / screen.x() * 2 - 1;
        vertices[3 * i + 1] = (*head)[size_t(i)].y() / screen.y() * 2 - 1;
        vertices[3 * i + 2] = depth;
    }
    if (!m_headVbo)
        glGenBuffers(1, &m_headVbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_headVbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STREAM_DRAW);
    m_lineProgram->bind();
    QMatrix4x4 identity;
    // The corners are already in device coordinates, so no camera or node matrix may be applied
    // again.
    m_lineProgram->setUniformValue("u_mvp", identity);
    m_lineProgram->setUniformValue("u_colour", QVector4D(node.colour[0], node.colour[1], node.colour[2], node.colour[3]));
    m_lineProgram->setUniformValue("u_wrap", 0.0f);
    glDisableVertexAttribArray(1);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}
