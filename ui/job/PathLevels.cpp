#include "ui/job/PathLevels.h"

#include "ui/job/PathMerger.h"
#include "ui/job/PlotCamera.h"

#include <algorithm>
#include <cmath>

std::vector<PathLevels::Level> PathLevels::build(const std::vector<float> &finest, double finestBound, qsizetype fewest)
{
    std::vector<Level> levels;
    levels.reserve(32);
    const size_t n = finest.size() / 4;
    if (n <= size_t(fewest))
        return levels;
    float lo[3] = {finest[0], finest[1], finest[2]}, hi[3] = {finest[0], finest[1], finest[2]};
    for (size_t i = 1; i < n; ++i) {
        for (size_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], finest[i * 4 + k]);
            hi[k] = std::max(hi[k], finest[i * 4 + k]);
        }
    }
    const double span = std::hypot(double(hi[0] - lo[0]), double(hi[1] - lo[1]), double(hi[2] - lo[2]));

    // Each merge starts from the one before, stored or not; its bound adds the new tolerance.
    std::vector<float> last;
    const std::vector<float> *from = &finest;
    double bound = finestBound;
    qsizetype kept = qsizetype(n);
    // The finest level's own merging went up to about half its bound: a finer step leaves
    // next to nothing out.
    double tolerance = PathMerger::kTolerance * kStep;
    while (tolerance <= finestBound / 2)
        tolerance *= kStep;
    for (; kept > fewest && tolerance <= 2 * span; tolerance *= kStep) {
        std::vector<float> next;
        next.reserve(from->size());
        const qsizetype count = qsizetype(from->size() / 4);
        PathMerger merger(next, count + 2, tolerance);
        for (qsizetype i = 0; i < count; ++i) {
            const float *f = from->data() + i * 4;
            merger.add({double(f[0]), double(f[1]), double(f[2]), double(f[3])});
        }
        merger.finish();
        bound += tolerance;
        if (merger.points() * 2 <= kept) {
            kept = merger.points();
            next.shrink_to_fit();
            levels.push_back({std::move(next), bound});
            last.clear();
            last.shrink_to_fit();
            from = &levels.back().xyza;
        } else {
            last = std::move(next);
            from = &last;
        }
    }
    return levels;
}

size_t PathLevels::choose(const std::vector<double> &bounds, const std::vector<qsizetype> &points, double mmPerPixel)
{
    const size_t n = std::min(bounds.size(), points.size());
    size_t i = 0;
    while (i + 1 < n && bounds[i + 1] <= mmPerPixel / 2)
        ++i;
    // A level within half a pixel is the picture itself, whatever it costs to draw.
    if (n > 0 && !(bounds[i] <= mmPerPixel / 2)) {
        while (i + 1 < n && points[i] > kFramePoints)
            ++i;
    }
    return i;
}

double PathLevels::mmPerPixel(const CameraState &c)
{
    const double h = std::max(c.height, 1);
    // As the projection: a field of view under 1 degree is the parallel one.
    if (!(c.fov >= 1))
        return std::max(c.scale_factor, 1e-3) / h;
    return 2 * c.drawDistance() * std::tan(std::min(c.fov, 179.0) * M_PI / 360) / h;
}
