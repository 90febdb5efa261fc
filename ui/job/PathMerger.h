#pragma once
// The toolpath as the 3D view draws it: the exact path of the analysis with consecutive
// segments merged where a drawing cannot tell them apart, within a fixed point budget.
//
// A point is left out when every point it stands for lies within `tolerance()` of the segment
// that replaces them (0.01 mm: a tenth of a pixel when 100 mm fill a 1000-pixel canvas, the
// closest any operator zooms on a program). Points of different A (degrees) are never merged:
// the view joins only neighbours of equal A. When a program would pass the budget, the
// tolerance doubles and what is kept is merged again, as often as it takes, so the whole
// program is always drawn; each merge adds its tolerance to how far the drawing may stray
// (`tolerance()`). Only a path that no tolerance merges further (one whose A changes at nearly
// every point) is drawn up to where the budget ran out (`covered()`).
// The tool position, the envelope and the travel check never read these points.
#include <QtGlobal>
#include <vector>

class PathMerger {
public:
    static constexpr double kTolerance = 0.01; // mm
    // 4 M points: 64 MB on the CPU and as much on the GPU. A 2 M-line CAM program draws
    // about 3.8 M, so it keeps its exact drawing, and no larger program takes longer to draw
    // a frame than it does.
    static constexpr qsizetype kPointBudget = 4'000'000;

    // Appends X, Y, Z, A floats to `out` (which it owns while merging).
    explicit PathMerger(std::vector<float> &out, qsizetype budget = kPointBudget, double tolerance = kTolerance);

    void add(const double (&p)[4]);
    // Writes the last point held back; call once after the last add().
    void finish();
    // How far a drawn point may lie from the exact path (grows past kTolerance only to hold
    // the budget).
    double tolerance() const { return m_bound; }
    qsizetype points() const { return qsizetype(m_out.size() / 4); }
    // How many of the points added, from the first, the drawing shows: all of them unless no
    // tolerance merges the path into the budget.
    qsizetype covered() const { return m_full ? m_anchorIndex + 1 : m_added; }
    bool cutShort() const { return m_full; }

private:
    bool accepts(const double (&p)[4]);
    bool keep(const double (&p)[4]);
    bool coarsen();
    void dropUnjoined();

    std::vector<float> &m_out;
    qsizetype m_budget;
    double m_tol;       // the tolerance merging with now
    double m_bound;     // the sum of the tolerances applied so far
    double m_half = 0;  // half the tolerance: the sleeve about the run's direction
    double m_anchor[4] = {};
    double m_end[4] = {};
    double m_dir[3] = {};
    double m_along = 0;
    bool m_hasAnchor = false;
    bool m_hasEnd = false;
    bool m_hasDir = false;
    bool m_sameA = true;
    bool m_full = false;         // nothing merges further within the budget: nothing more is drawn
    qsizetype m_added = 0;       // points added so far
    qsizetype m_endIndex = 0;    // which added point m_end is
    qsizetype m_anchorIndex = 0; // which added point the last kept one is
};
