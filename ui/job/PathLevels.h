#pragma once
// Levels of detail of the drawn toolpath. The merged path (PathMerger.h) is the finest level;
// each coarser one merges the one before at four times the tolerance, kept only when it holds
// at most half the points of the last level kept, so all coarser levels together hold no more
// than the finest. A frame draws the coarsest level that strays less than half a pixel at the
// view's centre. When even the finest strays farther (a program too large for the budget at
// this zoom), the drawing is off by pixels whatever the level, and a frame draws no more than
// `kFramePoints` points while a coarser level exists.
// The tool position, the line highlight and the travel check never read these points.
#include <QtGlobal>
#include <vector>

struct CameraState;

class PathLevels {
public:
    static constexpr double kStep = 4;
    // No coarser level is made once one holds this few points.
    static constexpr qsizetype kFewestPoints = 50'000;
    // What a frame draws at most when a coarser level allows. A level merged past the pixel
    // has long segments, each costing the software renderer of a small panel several times
    // a CAM program's short one: 1 M of them take about as long as the 3.8 M points of a
    // 2 M-line CAM program drawn in full.
    static constexpr qsizetype kFramePoints = 1'000'000;

    struct Level {
        std::vector<float> xyza; // X, Y, Z, A floats, as the finest level's
        double bound = 0;        // mm the level may stray from the exact path
    };

    // The levels coarser than `finest`, which strays at most `finestBound` (coarser last); none
    // once a level holds `fewest` points or fewer.
    static std::vector<Level> build(const std::vector<float> &finest, double finestBound, qsizetype fewest = kFewestPoints);

    // Which level to draw: 0 the finest; `bounds` and `points` per level, finest first.
    static size_t choose(const std::vector<double> &bounds, const std::vector<qsizetype> &points, double mmPerPixel);

    // Millimetres one pixel covers at the camera's centre.
    static double mmPerPixel(const CameraState &camera);
};
