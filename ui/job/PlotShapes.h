#pragma once
// Generators of the view's geometry. Lines as point lists, meshes as triangles with normals
// (6 floats per vertex). All in millimetres.
#include "ui/job/PlotScene.h"
#include "ui/job/StlReader.h"

#include <array>
#include <memory>
#include <optional>

namespace plotshapes {

// The 12 edges of the box from (0, 0, 0) to (dx, dy, dz), as independent segments.
std::shared_ptr<PlotGeometry> boxEdges(double dx, double dy, double dz);

struct Grid {
    std::shared_ptr<PlotGeometry> minor; // null when it has no segment
    std::shared_ptr<PlotGeometry> major;
};
// Major lines every `major` and minor ticks every `minor` over [0, width] x [0, depth] at z 0.
Grid grid(double width, double depth, double major, double minor);

// An arrow's shaft from the origin along `direction` (unit) of `length`.
std::shared_ptr<PlotGeometry> arrowShaft(const Eigen::Vector3f &direction, float length);
// Where an arrow's head goes: the last millimetre of the shaft, as the two points (back, tip)
// with the tip at origin + length * direction. The head itself is drawn on the screen.
std::shared_ptr<PlotGeometry> arrowTip(const Eigen::Vector3f &direction, float length);
// An arrow head on the screen, in pixels: `size` long from `tip` back along the line from
// `back`, each side at 30 degrees to it; the same size at any zoom, as the shaft's width is.
// None when the line shows no direction (it points at the viewer).
std::optional<std::array<Eigen::Vector2f, 3>> headOnScreen(const Eigen::Vector2f &tip, const Eigen::Vector2f &back,
                                                           float size);

// Cone with its base (radius) at z 0 and its tip at z height; flat-shaded facets.
std::shared_ptr<PlotGeometry> cone(float radius, float height, int facets);
// Tube along +Z from 0 to length, smooth normals; rows along the length, columns around.
std::shared_ptr<PlotGeometry> cylinder(int rows, int columns, float length, float radius);
// Solid box centred on its origin; flat-shaded.
std::shared_ptr<PlotGeometry> solidBox(float sx, float sy, float sz);

// A mesh's triangles with face normals, and its distinct edges as segments.
std::shared_ptr<PlotGeometry> flatMesh(const StlMesh &mesh);
std::shared_ptr<PlotGeometry> meshEdges(const StlMesh &mesh);

} // namespace plotshapes
