#pragma once
// The chords an arc move is cut into, and each chord's time at the move's feed. The analyser
// walks them for the envelope and the estimate; the block reader walks them again to hand out
// the same blocks, since only the arc's own block is stored. Both go through this one compiled
// code, so the points and times agree to the bit.
#include <QtGlobal>

class ArcSegments {
public:
    static constexpr double kTolerance = 0.002;
    // One arc never turns into more chords than this.
    static constexpr qint64 kMaxSegments = 100000;
    // Above this step (radians) the points are computed exactly: the small-angle rotation's
    // radius error, about step^4 / 24 a step, would show.
    static constexpr double kMaxApproxStep = 0.5;

    enum class Plan { Ok, OutOfRange, TooMany };

    // The two arc axes and the linear axis of a plane (0 XY, 1 ZX, 2 YZ): XY with Z, ZX with
    // Y, YZ with X.
    static void planeAxes(int plane, int &a0, int &a1, int &lin);

    // The centre offset (i, j) and radius of an arc given by its radius `R` (negative: the
    // longer way round) from the start to the end offset (x, y). False when the ends lie more
    // than 2|R| apart.
    static bool centreFromRadius(double x, double y, double R, bool clockwise, double &i, double &j, double &radius);

    // An arc from `start` to `end` (X, Y, Z, A) about start + (i, j) in the plane of axes
    // `a0`, `a1`, moving `lin` and A evenly along it. The last chord ends short of `end`:
    // the arc's own block goes there.
    Plan begin(const double (&start)[4], const double (&end)[4], int a0, int a1, int lin, bool clockwise, double i,
               double j, double radius, double feed);
    qint64 count() const { return m_count; }
    // The next chord's end and its time in seconds; false after the last.
    bool next(double (&point)[4], double &seconds);

private:
    double m_start[4] = {};
    double m_prev[4] = {};
    double m_c0 = 0, m_c1 = 0, m_r0 = 0, m_r1 = 0, m_i = 0, m_j = 0;
    double m_step = 0, m_linStep = 0, m_rotStep = 0, m_cos = 0, m_sin = 0, m_rate = 0;
    int m_a0 = 0, m_a1 = 1, m_lin = 2;
    bool m_exact = false;
    int m_counter = 0;
    qint64 m_count = 0;
    qint64 m_k = 0;
};
