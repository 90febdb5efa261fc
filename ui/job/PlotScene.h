#pragma once
// The 3D view's scene as the worker hands it to the canvas: immutable geometry shared by
// pointer, placed by a transform. A published snapshot is never changed again, so a paint
// never sees a half-made change; the worker publishes a new one after each command.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <QtGlobal>
#include <memory>
#include <utility>
#include <vector>

// Vertex data that never changes once built. Lines carry 3 floats per point (x, y, z) or
// 4 (x, y, z, A in degrees: the toolpath, whose rotary wrap the vertex shader does).
// Meshes carry 6 floats per vertex (position, normal) as plain triangles.
struct PlotGeometry {
    enum class Kind { Lines, Mesh };
    enum class LineMode {
        Strip,    // each point joined to the next
        Segments, // points taken in pairs
        Runs,     // strips over the ranges in `runs` only
    };

    Kind kind = Kind::Lines;
    LineMode mode = LineMode::Strip;
    int components = 3;
    std::shared_ptr<const std::vector<float>> data;
    std::vector<std::pair<quint32, quint32>> runs; // (first point, point count), count >= 2
    quint64 id = 0;                                // unique per geometry, for the GPU cache

    qsizetype pointCount() const { return data ? qsizetype(data->size()) / components : 0; }
    // Bytes of vertex data held on the CPU (capacity, not size).
    qsizetype cpuBytes() const;

    static quint64 nextId();
    static std::shared_ptr<PlotGeometry> lines(std::vector<float> points, LineMode mode, int components = 3);
    static std::shared_ptr<PlotGeometry> mesh(std::vector<float> positionsAndNormals);
};

// One level of detail of a node's lines, and how far it may stray from the exact path (mm).
struct PlotLevel {
    std::shared_ptr<const PlotGeometry> geometry;
    double bound = 0;
};

using Colour = Eigen::Vector4f;

// What a node is, so the canvas can order its passes and tests can find it.
enum class PlotRole {
    GridMinor,
    GridMajor,
    TravelBox,
    Machine,
    OriginArrow,
    CuttingBox,
    Toolpath,
    ToolCone,
};

enum class Shading { None, Flat, Smooth };

struct PlotNode {
    PlotRole role = PlotRole::Toolpath;
    std::shared_ptr<const PlotGeometry> geometry;
    Eigen::Affine3f transform = Eigen::Affine3f::Identity();
    Colour colour{1, 1, 1, 1};
    float width = 1; // line width in pixels
    Shading shading = Shading::None;
    float shininess = 0;
    bool wrap = false; // rotary wrap of 4-component points about X
    // Above 0: an arrow head this many pixels long, drawn on the screen at the second of the
    // geometry's two points, pointing away from the first (plotshapes::headOnScreen).
    float headPixels = 0;
    // The lines at each level of detail, `geometry` first and coarser after; each frame draws
    // the one its zoom needs (PathLevels.h). Empty: `geometry` only.
    std::vector<PlotLevel> levels;
    // A line overlay drawn with the mesh (the end caps' wireframe).
    std::shared_ptr<const PlotGeometry> wireframe;
    float wireframeWidth = 1;
    Colour wireframeColour{0, 0, 0, 1};
};

struct PlotSnapshot {
    quint64 generation = 0;
    std::vector<PlotNode> nodes;
};
