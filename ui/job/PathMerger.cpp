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

// False once the budget is spent at kMaxTolerance (or by a path whose A changes at every
// point, which merges no further): the drawing then ends at the last point kept.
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

// The kept points are merged again at ten times the tolerance (or what is left of kMaxTolerance),
// in place, until they take at most three quarters of the budget; merging then goes on at that tolerance
// from the last kept point. False when no coarser merge is left within kMaxTolerance.
bool PathMerger::coarsen()
{
    const qsizetype before = points();
    do {
        // A merge of the kept points strays up to its tolerance from them, and they up to
        // m_bound from the exact path: few large steps leave the most of the bound to the last.
        const double next = std::min(m_tol * 10, PathMerger::kMaxTolerance - m_bound);
        if (next <= m_tol)
            break;
        std::vector<float> &v = m_out;
        const size_t n = v.size() / 4;
        m_tol = next;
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
    } while (points() > m_budget / 4 * 3);
    return points() < before;
}
