/*
 * Builds the vertex lists for the scene's lines and meshes and wraps each in a PlotGeometry with a
 * fresh id. Most line builders append point pairs through segment(); the mesh builders append a
 * position and a normal per corner, through triangle() for flat faces or directly for the
 * cylinder's smooth side. Each list is moved into shared const storage. headOnScreen stands apart:
 * it makes no geometry and returns three 2D points, which PlotRenderer::drawHead turns into
 * vertices.
 */
#include "ui/job/PlotShapes.h"

#include <QSet>
#include <atomic>
#include <cmath>

qsizetype PlotGeometry::cpuBytes() const
{
    return data ? qsizetype(data->capacity() * sizeof(float)) : 0;
}

quint64 PlotGeometry::nextId()
{
    // Starts at 1, so the default id of 0 is never handed out; the atomic lets several threads
    // build geometry without sharing an id.
    static std::atomic<quint64> next{1};
    return next.fetch_add(1);
}

std::shared_ptr<PlotGeometry> PlotGeometry::lines(std::vector<float> points, LineMode mode, int components)
{
    auto g = std::make_shared<PlotGeometry>();
    g->kind = Kind::Lines;
    g->mode = mode;
    g->components = components;
    g->data = std::make_shared<const std::vector<float>>(std::move(points));
    g->id = nextId();
    return g;
}

std::shared_ptr<PlotGeometry> PlotGeometry::mesh(std::vector<float> positionsAndNormals)
{
    auto g = std::make_shared<PlotGeometry>();
    g->kind = Kind::Mesh;
    g->components = 6;
    g->data = std::make_shared<const std::vector<float>>(std::move(positionsAndNormals));
    g->id = nextId();
    return g;
}

namespace plotshapes {

namespace {

using Eigen::Vector3f;

void put(std::vector<float> &out, const Vector3f &p)
{
    out.insert(out.end(), {p.x(), p.y(), p.z()});
}

void segment(std::vector<float> &out, const Vector3f &a, const Vector3f &b)
{
    put(out, a);
    put(out, b);
}

// One flat triangle: the same face normal at its three corners.
void triangle(std::vector<float> &out, const Vector3f &a, const Vector3f &b, const Vector3f &c)
{
    // The normal points to the side from which a, b, c run counter-clockwise: (0,0,0), (1,0,0),
    // (0,1,0) gives (0,0,1). A triangle without area keeps a zero normal instead of being divided
    // by a zero length.
    Vector3f n = (b - a).cross(c - a);
    if (n.norm() > 0)
        n.normalize();
    for (const Vector3f *p : {&a, &b, &c}) {
        put(out, *p);
        put(out, n);
    }
}

} // namespace

std::shared_ptr<PlotGeometry> boxEdges(double dx, double dy, double dz)
{
    std::vector<float> pts;
    pts.reserve(24 * 3);
    const float x = float(dx), y = float(dy), z = float(dz);
    // Corners 0 to 3 go round the bottom and 4 to 7 lie above them, so i and 4 + i share an
    // upright; the modulo closes each ring from corner 3 to 0. Twelve edges give the 24 points
    // reserved.
    const Vector3f c[8] = {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}};
    for (int i = 0; i < 4; ++i) {
        segment(pts, c[i], c[(i + 1) % 4]);         // bottom
        segment(pts, c[4 + i], c[4 + (i + 1) % 4]); // top
        segment(pts, c[i], c[4 + i]);               // upright
    }
    return PlotGeometry::lines(std::move(pts), PlotGeometry::LineMode::Segments);
}

Grid grid(double width, double depth, double major, double minor)
{
    // Positions are k * step rather than a running sum, so errors do not build up, and the
    // tolerance keeps a line that lands on the limit: 3 * 0.1 comes out just above 0.3 and still
    // counts.
    constexpr double kInclusive = 1e-9;
    auto steps = [](double step, double limit) {
        std::vector<double> v;
        // Written as negations so that NaN is refused as well; a step of zero would otherwise
        // never end the loop.
        if (!(step > 0) || !(limit >= 0))
            return v;
        for (qint64 k = 0;; ++k) {
            const double x = double(k) * step;
            if (x > limit + kInclusive)
                break;
            v.push_back(x);
        }
        return v;
    };
    // A minor position on a major line gets no tick (either side of a rounding error).
    auto onMajor = [major](double m) {
        // fmod can land just below major instead of at 0, so both ends are tested: with major 10,
        // a position of 9.99999 counts as on the line.
        const double r = std::fmod(m, major);
        return r < 1e-4 || major - r < 1e-4;
    };
    const std::vector<double> majorX = steps(major, width), majorY = steps(major, depth);
    std::vector<double> minorX, minorY;
    for (double m : steps(minor, width)) {
        if (!onMajor(m))
            minorX.push_back(m);
    }
    for (double m : steps(minor, depth)) {
        if (!onMajor(m))
            minorY.push_back(m);
    }
    // Minor positions show as short ticks across the major lines, not as full lines. Each tick
    // reaches h to both sides and so is minor long: with minor 10, one centred on x = 50 runs from
    // 45 to 55.
    const float h = float(minor / 2);

    std::vector<float> majors;
    majors.reserve((majorX.size() + majorY.size()) * 6);
    for (double x : majorX)
        segment(majors, {float(x), 0, 0}, {float(x), float(depth), 0});
    for (double y : majorY)
        segment(majors, {0, float(y), 0}, {float(width), float(y), 0});

    std::vector<float> minors;
    minors.reserve((majorX.size() * minorY.size() + majorY.size() * minorX.size()) * 6);
    for (double x : majorX) {
        for (double y : minorY)
            segment(minors, {float(x) - h, float(y), 0}, {float(x) + h, float(y), 0});
    }
    for (double y : majorY) {
        for (double x : minorX)
            segment(minors, {float(x), float(y) - h, 0}, {float(x), float(y) + h, 0});
    }
    Grid g;
    if (!minors.empty())
        g.minor = PlotGeometry::lines(std::move(minors), PlotGeometry::LineMode::Segments);
    if (!majors.empty())
        g.major = PlotGeometry::lines(std::move(majors), PlotGeometry::LineMode::Segments);
    return g;
}

std::shared_ptr<PlotGeometry> arrowShaft(const Vector3f &direction, float length)
{
    std::vector<float> pts;
    segment(pts, Vector3f::Zero(), direction * length);
    return PlotGeometry::lines(std::move(pts), PlotGeometry::LineMode::Segments);
}

// Covers only the last unit of the shaft, back point first and then the tip, the order drawHead
// reads. This holds for a direction of length 1: along X with length 50 it runs from 49 to 50.
std::shared_ptr<PlotGeometry> arrowTip(const Vector3f &direction, float length)
{
    std::vector<float> pts;
    segment(pts, direction * (length - 1), direction * length);
    return PlotGeometry::lines(std::move(pts), PlotGeometry::LineMode::Segments);
}

std::optional<std::array<Eigen::Vector2f, 3>> headOnScreen(const Eigen::Vector2f &tip, const Eigen::Vector2f &back,
                                                           float size)
{
    const Eigen::Vector2f along = tip - back;
    if (along.norm() < 1e-3f || size <= 0)
        return std::nullopt;
    const Eigen::Vector2f d = along.normalized();
    const Eigen::Vector2f across(-d.y(), d.x());
    const Eigen::Vector2f base = tip - d * size;
    const float half = size * std::tan(float(M_PI) / 6);
    return std::array<Eigen::Vector2f, 3>{tip, base + across * half, base - across * half};
}

std::shared_ptr<PlotGeometry> cone(float radius, float height, int facets)
{
    std::vector<float> tris;
    tris.reserve(size_t(facets) * 2 * 18);
    const Vector3f tip(0, 0, height), centre(0, 0, 0);
    for (int i = 0; i < facets; ++i) {
        const float a0 = 2 * float(M_PI) * float(i) / float(facets), a1 = 2 * float(M_PI) * float(i + 1) / float(facets);
        const Vector3f p0(radius * std::cos(a0), radius * std::sin(a0), 0);
        const Vector3f p1(radius * std::cos(a1), radius * std::sin(a1), 0);
        triangle(tris, p0, p1, tip);
        // The reversed order makes the base normal point down, away from the tip.
        triangle(tris, p1, p0, centre);
    }
    return PlotGeometry::mesh(std::move(tris));
}

// Builds the side only, without end caps. Normals point straight out from the axis, so
// neighbouring facets share them at their common edge and the shading looks round. The clamps
// avoid division by zero and keep at least a three-sided prism.
std::shared_ptr<PlotGeometry> cylinder(int rows, int columns, float length, float radius)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 3);
    std::vector<float> tris;
    tris.reserve(size_t(rows) * size_t(columns) * 6 * 6);
    auto vertex = [&](int row, int col) {
        const float a = 2 * float(M_PI) * float(col) / float(columns);
        const Vector3f n(std::cos(a), std::sin(a), 0);
        put(tris, Vector3f(radius * n.x(), radius * n.y(), length * float(row) / float(rows)));
        put(tris, n);
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            vertex(r, c);
            vertex(r, c + 1);
            vertex(r + 1, c + 1);
            vertex(r, c);
            vertex(r + 1, c + 1);
            vertex(r + 1, c);
        }
    }
    return PlotGeometry::mesh(std::move(tris));
}

std::shared_ptr<PlotGeometry> solidBox(float sx, float sy, float sz)
{
    const float x = sx / 2, y = sy / 2, z = sz / 2;
    const Vector3f c[8] = {{-x, -y, -z}, {x, -y, -z}, {x, y, -z}, {-x, y, -z},
                           {-x, -y, z},  {x, -y, z},  {x, y, z},  {-x, y, z}};
    // Each face counter-clockwise seen from outside.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    std::vector<float> tris;
    for (const auto &f : faces) {
        triangle(tris, c[f[0]], c[f[1]], c[f[2]]);
        triangle(tris, c[f[0]], c[f[2]], c[f[3]]);
    }
    return PlotGeometry::mesh(std::move(tris));
}

// Shared vertices are repeated for each face so that every face has its own normal. Face indices
// must lie within mesh.vertices, as nothing here checks them.
std::shared_ptr<PlotGeometry> flatMesh(const StlMesh &mesh)
{
    std::vector<float> tris;
    tris.reserve(mesh.faces.size() * 18);
    auto at = [&](quint32 i) {
        const auto &v = mesh.vertices[i];
        return Vector3f(v[0], v[1], v[2]);
    };
    for (const auto &f : mesh.faces)
        triangle(tris, at(f[0]), at(f[1]), at(f[2]));
    return PlotGeometry::mesh(std::move(tris));
}

std::shared_ptr<PlotGeometry> meshEdges(const StlMesh &mesh)
{
    QSet<quint64> seen;
    std::vector<float> pts;
    for (const auto &f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            quint32 a = f[size_t(k)], b = f[size_t((k + 1) % 3)];
            // Ordering the ends makes both directions of an edge give one key, so an edge shared
            // by two faces is added once: faces {0,1,2} and {0,2,3} yield 5 edges, not 6.
            if (a > b)
                std::swap(a, b);
            const quint64 key = (quint64(a) << 32) | b;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            for (quint32 i : {a, b}) {
                const auto &v = mesh.vertices[i];
                pts.insert(pts.end(), {v[0], v[1], v[2]});
            }
        }
    }
    return PlotGeometry::lines(std::move(pts), PlotGeometry::LineMode::Segments);
}

} // namespace plotshapes
