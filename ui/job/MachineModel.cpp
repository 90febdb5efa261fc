/*
 * Builds the machine's picture as lists of plot nodes, one list for each rail. _drawMachine turns
 * the travel into three calls of _addRail; each call reads the options from the arguments, loads
 * the cap mesh and places shapes from plotshapes in the rail's own frame. meshNode gives the parts
 * their common role and leaves shape, place, colour and shading to the caller. The STL file is
 * read once per rail, so three times for a model, while within a rail both caps share one mesh and
 * both round rails one cylinder.
 */
#include "ui/job/MachineModel.h"

#include "core/AppLog.h"
#include "core/ResourcePath.h"
#include "ui/job/PlotShapes.h"
#include "ui/job/StlReader.h"

#include <cmath>

namespace {

using Eigen::Affine3f;
using Eigen::AngleAxisf;
using Eigen::Vector3f;

constexpr float kDeg = float(M_PI) / 180;
const Colour kCapColour(0.1f, 0.1f, 0.1f, 1);
const Colour kRailColour(0.9f, 0.9f, 0.9f, 1);
const Colour kBlockColour(0.1f, 0.1f, 0.1f, 1);
constexpr float kRailShininess = 0.5f;

// The value of option `name` in `args`, if given.
std::optional<QString> option(const QStringList &args, const QString &name)
{
    // The last occurrence wins: "--mesh a.stl --mesh=b.stl" gives b.stl. A bare name at the end of
    // the list has no value to take and is passed over. The ++i consumes the value, so it is not
    // itself read as an option.
    std::optional<QString> value;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == name && i + 1 < args.size())
            value = args.at(++i);
        else if (a.startsWith(name + QLatin1Char('=')))
            value = a.mid(name.size() + 1);
    }
    return value;
}

PlotNode meshNode(const std::shared_ptr<const PlotGeometry> &g, const Affine3f &t, const Colour &c, Shading s,
                  float shininess = 0)
{
    PlotNode n;
    n.role = PlotRole::Machine;
    n.geometry = g;
    n.transform = t;
    n.colour = c;
    n.shading = s;
    n.shininess = shininess;
    return n;
}

} // namespace

MachineModelOptions MachineModelOptions::fromArguments(const QStringList &arguments)
{
    MachineModelOptions o;
    if (const auto mesh = option(arguments, QStringLiteral("--mesh")))
        o.mesh = *mesh;
    if (const auto width = option(arguments, QStringLiteral("--wireframe-width"))) {
        bool ok = false;
        const float w = width->toFloat(&ok);
        // toFloat also accepts "inf" and "nan", so `ok` alone is not enough. 2.5 is taken; 0, a
        // negative width or 101 leaves the default of 1 and is logged.
        if (ok && std::isfinite(w) && w > 0 && w <= 100)
            o.wireframeWidth = w;
        else
            LOG_WARNING() << QStringLiteral("--wireframe-width \"%1\" is not a width in pixels; using 1").arg(*width);
    }
    // "--shininess" is accepted for compatibility of the command line; the rails keep theirs.
    return o;
}

QString MachineModelOptions::meshPath() const
{
    return mesh.isEmpty() ? resource_path(QStringLiteral("res/RailEnd.stl")) : mesh;
}

Rail _addRail(const Vector3f &pos, float length, float rotation, bool addBlocks, const QStringList &arguments)
{
    const MachineModelOptions options = MachineModelOptions::fromArguments(arguments);
    const float L = length;
    // The turn acts first, about the rail's own origin, then the move to `pos`. At -90 degrees the
    // rail's +Y becomes +X, which is how the gantry rail comes to run across the machine.
    const Affine3f railFrame = Eigen::Translation3f(pos) * AngleAxisf(rotation * kDeg, Vector3f::UnitZ());
    Rail rail;

    StlMesh cap;
    QString error;
    if (readStl(options.meshPath(), cap, &error) && !cap.faces.empty()) {
        const auto capMesh = plotshapes::flatMesh(cap);
        const std::shared_ptr<const PlotGeometry> wire = plotshapes::meshEdges(cap); // shared by both caps
        for (float y : {0.0f, L + 155}) {
            PlotNode n = meshNode(capMesh, railFrame * Eigen::Translation3f(0, y, 0), kCapColour, Shading::Flat);
            n.wireframe = wire;
            n.wireframeWidth = options.wireframeWidth;
            n.wireframeColour = Colour(0, 0, 0, 1);
            rail.push_back(n);
        }
    } else {
        LOG_WARNING() << QStringLiteral("Rail end mesh not drawn: %1").arg(error.isEmpty() ? QStringLiteral("no facets") : error);
    }

    // A turn of -90 degrees about X takes +Z to +Y, the rail's long direction.
    const AngleAxisf alongY(-90 * kDeg, Vector3f::UnitX());
    const auto round = plotshapes::cylinder(10, 10, L + 100, 10);
    const auto screw = plotshapes::cylinder(10, 10, L + 100, 5);
    rail.push_back(meshNode(round, railFrame * Eigen::Translation3f(-50, 0, 125) * alongY, kRailColour,
                            Shading::Smooth, kRailShininess));
    rail.push_back(meshNode(round, railFrame * Eigen::Translation3f(-50, 0, 50) * alongY, kRailColour,
                            Shading::Smooth, kRailShininess));
    rail.push_back(meshNode(screw, railFrame * Eigen::Translation3f(-50, 0, 90) * alongY, kRailColour,
                            Shading::Smooth, kRailShininess));
    if (addBlocks) {
        const Affine3f t = Eigen::Translation3f(pos) * Eigen::Translation3f(0, L + 100, 0) *
                           AngleAxisf(rotation * kDeg, Vector3f::UnitZ()) * Eigen::Translation3f(-50, -50, 75);
        rail.push_back(meshNode(plotshapes::solidBox(55, 100, 150), t, kBlockColour, Shading::Flat));
    }
    return rail;
}

std::vector<Rail> _drawMachine(double width, double depth, double /*height*/, const QStringList &arguments)
{
    const float W = float(width), D = float(depth);
    // For W = 400 and D = 400 the Y rails stand at X 0 and X 500 with length 400, and the gantry
    // rail starts at (-22.5, 400, 150) with length 345.
    return {
        _addRail({0, 0, 0}, D, 0, true, arguments),
        _addRail({W + 100, 0, 0}, D, 0, true, arguments),
        _addRail({-22.5f, D, 150}, W - 55, -90, false, arguments),
    };
}
