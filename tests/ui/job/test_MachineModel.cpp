// The machine model: rail placement, the end-cap mesh and the command-line options.
#include "PlotRig.h"

#include "ui/job/MachineModel.h"

#include <QTemporaryDir>

namespace {

using namespace plottest;
using Eigen::Vector3f;

// Where a rail part's axis (cylinder along its +Z from 0 to length) starts and ends.
std::pair<Vector3f, Vector3f> axisEnds(const PlotNode &n)
{
    const auto &p = *n.geometry->data;
    float length = 0;
    for (size_t i = 2; i < p.size(); i += 6)
        length = std::max(length, p[i]);
    return {n.transform * Vector3f(0, 0, 0), n.transform * Vector3f(0, 0, length)};
}

bool near(const Vector3f &a, const Vector3f &b) { return (a - b).norm() < 1e-3f; }

TEST(MachineModel, RailsOfA400By400Machine)
{
    const auto model = _drawMachine(400, 400, 200, {QStringLiteral("qmx-x")});
    ASSERT_EQ(model.size(), 3u);
    ASSERT_EQ(model[0].size(), 6u); // caps, round rails, screw, block
    ASSERT_EQ(model[1].size(), 6u);
    ASSERT_EQ(model[2].size(), 5u); // the gantry has no block

    // Y rails: axes at x = -50 and x = 450, from y = 0 to D + 100, heights 125, 50 and 90.
    const float heights[3] = {125, 50, 90};
    for (int part = 0; part < 3; ++part) {
        const auto [a0, a1] = axisEnds(model[0][size_t(2 + part)]);
        EXPECT_TRUE(near(a0, {-50, 0, heights[part]}) && near(a1, {-50, 500, heights[part]})) << part;
        const auto [b0, b1] = axisEnds(model[1][size_t(2 + part)]);
        EXPECT_TRUE(near(b0, {450, 0, heights[part]}) && near(b1, {450, 500, heights[part]})) << part;
    }
    // The gantry runs from x = -22.5 to 422.5 at y = D + 50, heights 275, 200 and 240.
    const float gantry[3] = {275, 200, 240};
    for (int part = 0; part < 3; ++part) {
        const auto [g0, g1] = axisEnds(model[2][size_t(2 + part)]);
        EXPECT_TRUE(near(g0, {-22.5f, 450, gantry[part]})) << part;
        EXPECT_TRUE(near(g1, {422.5f, 450, gantry[part]})) << part;
    }
    // Caps: origins at (0, 0, 0) and (0, D + 155, 0) on the left, the gantry's turned -90 about Z.
    EXPECT_TRUE(near(model[0][0].transform * Vector3f(0, 0, 0), {0, 0, 0}));
    EXPECT_TRUE(near(model[0][1].transform * Vector3f(0, 0, 0), {0, 555, 0}));
    EXPECT_TRUE(near(model[1][1].transform * Vector3f(0, 0, 0), {500, 555, 0}));
    EXPECT_TRUE(near(model[2][0].transform * Vector3f(0, 0, 0), {-22.5f, 400, 150}));
    EXPECT_TRUE(near(model[2][1].transform * Vector3f(0, 0, 0), {477.5f, 400, 150}));
    EXPECT_TRUE(near(model[2][0].transform.linear() * Vector3f(0, 1, 0), {1, 0, 0}));
    // Blocks from y = D to D + 100, z 0 to 150, x -77.5 to -22.5 (left).
    const PlotNode &block = model[0][5];
    EXPECT_TRUE(near(block.transform * Vector3f(-27.5f, -50, -75), {-77.5f, 400, 0}));
    EXPECT_TRUE(near(block.transform * Vector3f(27.5f, 50, 75), {-22.5f, 500, 150}));
    EXPECT_TRUE(near(model[1][5].transform * Vector3f(0, 0, 0), {450, 450, 75}));

    // Looks: dark caps with a black 1-pixel wireframe, light smooth rails of shininess 0.5.
    for (const Rail &rail : model) {
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(rail[i].colour, Colour(0.1f, 0.1f, 0.1f, 1));
            ASSERT_TRUE(rail[i].wireframe);
            EXPECT_EQ(rail[i].wireframeWidth, 1);
            EXPECT_EQ(rail[i].wireframeColour, Colour(0, 0, 0, 1));
        }
        EXPECT_EQ(rail[0].wireframe, rail[1].wireframe); // one overlay for both caps
        for (size_t i = 2; i < 5; ++i) {
            EXPECT_EQ(rail[i].shading, Shading::Smooth);
            EXPECT_EQ(rail[i].shininess, 0.5f);
            EXPECT_EQ(rail[i].colour, Colour(0.9f, 0.9f, 0.9f, 1));
        }
    }
}

TEST(MachineModel, CommandLineOptions)
{
    QTemporaryDir dir;
    // A one-triangle mesh in place of the end cap.
    const QString mesh = dir.filePath(QStringLiteral("tri.stl"));
    {
        QFile f(mesh);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 9 0 0\nvertex 0 9 0\nendloop\nendfacet\nendsolid t\n");
    }
    const QString missing = dir.filePath(QStringLiteral("missing.stl"));
    const QString damaged = dir.filePath(QStringLiteral("damaged.stl"));
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(84, 'x') + QByteArray(10, '\0'));
    }
    const struct {
        const char *name;
        QStringList args;
        float width;
        int capVertices; // 0: no caps
    } cases[] = {
        {"defaults", {"qmx-x", "0"}, 1, -1},
        {"wireframe width 3", {"qmx-x", "--wireframe-width", "3"}, 3, -1},
        {"joined form", {"qmx-x", "--wireframe-width=2.5"}, 2.5f, -1},
        {"shininess is accepted and ignored", {"qmx-x", "--shininess", "100", "--wireframe-width", "2"}, 2, -1},
        {"malformed width falls back to 1", {"qmx-x", "--wireframe-width", "wide"}, 1, -1},
        {"another mesh at all six caps", {"qmx-x", "--mesh", mesh}, 1, 3},
        {"missing mesh: no caps", {"qmx-x", "--mesh", missing}, 1, 0},
        {"damaged mesh: no caps", {"qmx-x", "--mesh", damaged}, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = _drawMachine(400, 400, 200, c.args);
        int caps = 0;
        for (const Rail &rail : model) {
            for (const PlotNode &n : rail) {
                if (!n.wireframe)
                    continue;
                ++caps;
                EXPECT_EQ(n.wireframeWidth, c.width);
                if (c.capVertices > 0) {
                    EXPECT_EQ(n.geometry->pointCount(), c.capVertices);
                }
            }
            for (const PlotNode &n : rail)
                EXPECT_EQ(n.shininess, n.shading == Shading::Smooth ? 0.5f : 0.0f);
        }
        EXPECT_EQ(caps, c.capVertices == 0 ? 0 : 6);
        EXPECT_EQ(model[0].size() + model[1].size() + model[2].size(), size_t(c.capVertices == 0 ? 11 : 17));
    }
}

class MachineInView : public PlotRig {};

TEST_F(MachineInView, ViewReadsTheCommandLineAtEachRebuild)
{
    view->setCommandLine({QStringLiteral("qmx-x"), QStringLiteral("--wireframe-width"), QStringLiteral("3")});
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    settle();
    int caps = 0;
    for (const PlotNode &n : nodes(PlotRole::Machine)) {
        if (n.wireframe) {
            ++caps;
            EXPECT_EQ(n.wireframeWidth, 3);
        }
    }
    EXPECT_EQ(caps, 6);

    // A missing mesh leaves the caps out and the worker goes on.
    view->setCommandLine({QStringLiteral("qmx-x"), QStringLiteral("--mesh"), QStringLiteral("/nonexistent/cap.stl")});
    view->set_machine_visibility(false);
    view->set_machine_visibility(true);
    settle();
    EXPECT_EQ(nodes(PlotRole::Machine).size(), 11u);
    view->set_units(QStringLiteral("metric"));
    settle();
    EXPECT_TRUE(node(PlotRole::GridMajor));
}

} // namespace
