#include "ui/job/PathMerger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

PathMerger::PathMerger(std::vector<float> &out, qsizetype budget, double tolerance)
    : m_out(out), m_budget(std::max<qsizetype>(budget, 2)), m_tol(tolerance), m_bound(tolerance), m_half(tolerance / 2)
{
}

// The run from the anchor grows while each point keeps within half the tolerance of the ray
// from the anchor along the run's direction, and no point falls back along it: then every
// point left out lies within the tolerance of the segment from the anchor to the run's end.
bool PathMerger::accepts(const double (&p)[4])
{
    const double v[3] = {p[0] - m_anchor[0], p[1] - m_anchor[1], p[2] - m_anchor[2]};
    const double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // The run's direction is fixed by its first point farther than the tolerance from the anchor.
    const auto takeDirection = [&] {
        if (len2 <= m_half * m_half)
            return;
        const double len = std::sqrt(len2);
        for (int k = 0; k < 3; ++k)
            m_dir[k] = v[k] / len;
        m_along = len;
        m_hasDir = true;
    };
    if (!m_hasEnd) {
        // The first point after the anchor leaves nothing out.
        m_sameA = p[3] == m_anchor[3];
        m_hasDir = false;
        takeDirection();
        return true;
    }
    if (!m_sameA || p[3] != m_anchor[3])
        return false;
    if (!m_hasDir) {
        takeDirection();
        return true;
    }
    const double t = v[0] * m_dir[0] + v[1] * m_dir[1] + v[2] * m_dir[2];
    const double across2 = len2 - t * t;
    if (t < m_along || across2 > m_half * m_half)
        return false;
    m_along = t;
    return true;
}

// False once the budget is spent by a path that merges no further: the drawing then ends at
// the last point kept.
bool PathMerger::keep(const double (&p)[4])
{
    while (qsizetype(m_out.size() / 4) >= m_budget) {
        if (!coarsen()) {
            m_full = true;
            return false;
        }
    }
    const float f[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    m_out.insert(m_out.end(), f, f + 4);
    std::memcpy(m_anchor, p, sizeof m_anchor);
    m_hasAnchor = true;
    m_hasEnd = false;
    return true;
}

void PathMerger::add(const double (&p)[4])
{
    if (m_full)
        return;
    const qsizetype index = m_added++;
    if (!m_hasAnchor) {
        if (keep(p))
            m_anchorIndex = index;
        return;
    }
    if (!accepts(p)) {
        const double end[4] = {m_end[0], m_end[1], m_end[2], m_end[3]};
        if (!keep(end))
            return;
        m_anchorIndex = m_endIndex;
        accepts(p); // the first point after an anchor always joins
    }
    std::memcpy(m_end, p, sizeof m_end);
    m_endIndex = index;
    m_hasEnd = true;
}

void PathMerger::finish()
{
    if (m_hasEnd && !m_full) {
        const double end[4] = {m_end[0], m_end[1], m_end[2], m_end[3]};
        if (keep(end))
            m_anchorIndex = m_endIndex;
        m_hasEnd = false;
    }
}

// Kept points that no segment joins (their A differs from both neighbours') draw nothing: a
// run of them goes, but for one that keeps its neighbours apart when those share an A. The
// first and the last kept point stay.
void PathMerger::dropUnjoined()
{
    std::vector<float> &v = m_out;
    const size_t n = v.size() / 4;
    if (n < 3)
        return;
    auto a = [&](size_t i) { return v[i * 4 + 3]; };
    size_t w = 1;
    size_t separator = 0; // 1 + the first unjoined point of the run being dropped
    for (size_t i = 1; i < n; ++i) {
        if (i + 1 < n && a(i) != a(i - 1) && a(i) != a(i + 1)) {
            if (separator == 0)
                separator = i + 1;
            continue;
        }
        if (separator != 0 && v[(w - 1) * 4 + 3] == a(i)) {
            std::copy_n(v.begin() + std::ptrdiff_t((separator - 1) * 4), 4, v.begin() + std::ptrdiff_t(w * 4));
            ++w;
        }
        separator = 0;
        std::copy_n(v.begin() + std::ptrdiff_t(i * 4), 4, v.begin() + std::ptrdiff_t(w * 4));
        ++w;
    }
    v.resize(w * 4);
}

// The kept points are merged again at twice the tolerance, in place, until they take at most
// three quarters of the budget; merging then goes on at that tolerance from the last kept point.
// The bound, the sum of the steps, stays within twice the last; small steps stop the
// tolerance soon after the one the budget needs. False when nothing went: the path merges no
// further.
bool PathMerger::coarsen()
{
    const qsizetype before = points();
    dropUnjoined();
    while (points() > m_budget / 4 * 3) {
        std::vector<float> &v = m_out;
        const size_t n = v.size() / 4;
        // Past the size of the whole drawing a coarser merge leaves nothing more out.
        float lo[3] = {v[0], v[1], v[2]}, hi[3] = {v[0], v[1], v[2]};
        for (size_t i = 1; i < n; ++i) {
            for (size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[i * 4 + k]);
                hi[k] = std::max(hi[k], v[i * 4 + k]);
            }
        }
        const double span = std::hypot(double(hi[0] - lo[0]), double(hi[1] - lo[1]), double(hi[2] - lo[2]));
        if (m_tol > 2 * span)
            break;
        m_tol *= 2;
        m_half = m_tol / 2;
        m_bound += m_tol;
        size_t w = 0;
        m_hasAnchor = m_hasEnd = false;
        auto put = [&](const double (&p)[4]) {
            for (int k = 0; k < 4; ++k)
                v[w * 4 + size_t(k)] = float(p[k]);
            ++w;
            std::memcpy(m_anchor, p, sizeof m_anchor);
            m_hasAnchor = true;
            m_hasEnd = false;
        };
        for (size_t i = 0; i < n; ++i) {
            const double p[4] = {v[i * 4], v[i * 4 + 1], v[i * 4 + 2], v[i * 4 + 3]};
            if (!m_hasAnchor) {
                put(p);
                continue;
            }
            if (!accepts(p)) {
                const double end[4] = {m_end[0], m_end[1], m_end[2], m_end[3]};
                put(end);
                accepts(p);
            }
            std::memcpy(m_end, p, sizeof m_end);
            m_hasEnd = true;
        }
        // The last kept point stays the anchor of what follows.
        if (m_hasEnd) {
            const double end[4] = {m_end[0], m_end[1], m_end[2], m_end[3]};
            put(end);
        }
        v.resize(w * 4);
    }
    // The anchor is the last kept point, whatever went.
    if (!m_out.empty()) {
        for (int k = 0; k < 4; ++k)
            m_anchor[k] = m_out[m_out.size() - 4 + size_t(k)];
        m_hasAnchor = true;
        m_hasEnd = false;
    }
    return points() < before;
}
