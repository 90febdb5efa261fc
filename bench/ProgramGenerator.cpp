/*
 * Builds synthetic G-code programs and writes them through one buffered writer. generate looks the
 * kind up in kinds(), runs the maker at the same index, then adds the closing M5 and M30 and
 * reports whether the writing worked. The makers steer by the writer's line count, which rises
 * even when writing fails, so their loops end either way. cam and arcs each start a fresh Lcg and
 * carry the tool position from move to move in a Pos; raster computes its points from a counter
 * alone.
 */
#include "bench/ProgramGenerator.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace benchprograms {

namespace {

// A small fixed-seed generator, so every run writes the same file.
struct Lcg {
    quint64 s = 0x2545F4914F6CDD1DULL;
    quint32 next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 31 bits, so the result stays below 2147483648 and uniform() can reach
        // lo but not hi.
        return quint32(s >> 33);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
    int below(int n) { return int(next() % quint32(n)); }
};

// Buffers lines and writes them a megabyte at a time; counts what it was given.
class Writer {
public:
    explicit Writer(const QString &path) : m_file(path) { m_ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate); }
    template <typename... Args>
    void line(const char *format, Args... args)
    {
        char text[200];
        const int n = std::snprintf(text, sizeof text, format, args...);
        // snprintf returns the full length even when it cuts the text, so the cap of 199 keeps
        // append inside the buffer.
        m_out.append(text, std::min<int>(n, int(sizeof text) - 1));
        m_out.append('\n');
        ++m_written;
        if (m_out.size() > (1 << 20))
            flush();
    }
    qint64 written() const { return m_written; }
    // Has to follow the last line: up to a megabyte still waits in m_out, and no destructor writes
    // it.
    bool finish()
    {
        flush();
        return m_ok && m_file.error() == QFileDevice::NoError;
    }

private:
    void flush()
    {
        if (m_ok && m_file.write(m_out) != m_out.size())
            m_ok = false;
        // Emptied after a failure too, so the rest of a long program does not pile up in memory.
        m_out.clear();
    }
    QFile m_file;
    QByteArray m_out;
    qint64 m_written = 0;
    bool m_ok = false;
};

struct Pos {
    double x = 0, y = 0, z = 5;
};

// An arc from the current point about a centre `r` away, turning `sweep` radians; the end is
// written with the given precision and becomes the current point.
void arc(Writer &w, Lcg &rng, Pos &p, double r, double sweep, bool radiusForm, double u, bool inch)
{
    const double a0 = rng.uniform(0, 6.283);
    const bool cw = rng.below(2) == 0;
    // The current point sits at angle a0 on the circle. From (10, 0) with r 2, a0 0 and a quarter
    // turn anticlockwise, the centre is (8, 0) and the end (8, 2): G3 X8 Y2 I-2 J0.
    const double cx = p.x - r * std::cos(a0), cy = p.y - r * std::sin(a0);
    const double a1 = cw ? a0 - sweep : a0 + sweep;
    const double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
    // A positive R means the arc of at most half a turn, so sweep must stay below pi in this form;
    // cam passes 0.5 to 2.
    if (radiusForm)
        w.line(inch ? "G%d X%.5f Y%.5f R%.5f" : "G%d X%.4f Y%.4f R%.4f", cw ? 2 : 3, ex * u, ey * u, r * u);
    else
        w.line(inch ? "G%d X%.5f Y%.5f I%.5f J%.5f" : "G%d X%.4f Y%.4f I%.4f J%.4f", cw ? 2 : 3, ex * u, ey * u,
               (cx - p.x) * u, (cy - p.y) * u);
    // Kept unrounded and in millimetres, so rounding in the written text does not add up over many
    // moves.
    p.x = ex;
    p.y = ey;
}

void cam(Writer &w, qint64 n)
{
    Lcg rng;
    Pos p;
    for (const char *h : {"%", "(CAM export - pocket and contour)", "(T1 D=6.35 flat end mill)", "G21 G90 G17 G94",
                          "T1 M6", "M3 S18000", "G0 Z5.000"})
        w.line("%s", h);
    // Positions in written lines: with n = 1000 the tool change comes at 333 and the inch section
    // runs from 500 to 550.
    const qint64 inchFrom = n / 2, inchTo = n / 2 + n / 20, toolChange = n / 3;
    bool inch = false;
    while (w.written() < n - 2) {
        const qint64 at = w.written();
        // The exact match works because each earlier pass writes one line. Below 21 lines the
        // seven header lines are already past n / 3, and no tool change appears.
        if (at == toolChange) {
            w.line("G0 Z5.000");
            w.line("M5");
            w.line("(T2 D=3.175 ball end mill)");
            w.line("T2 M6");
            w.line("M3 S16000");
            continue;
        }
        if (at >= inchFrom && at < inchTo && !inch) {
            inch = true;
            w.line("G20 (inch section)");
            continue;
        }
        if (at >= inchTo && inch) {
            inch = false;
            w.line("G21");
            continue;
        }
        const double u = inch ? 1 / 25.4 : 1.0;
        const int kind = rng.below(100);
        if (kind < 2) {
            w.line("(pass %lld)", static_cast<long long>(at));
        } else if (kind < 6) {
            p.x = rng.uniform(0, 400);
            p.y = rng.uniform(0, 300);
            w.line(inch ? "G0 X%.5f Y%.5f" : "G0 X%.3f Y%.3f", p.x * u, p.y * u);
        } else if (kind < 13) {
            arc(w, rng, p, rng.uniform(1, 4), rng.uniform(1.5, 3.0), false, u, inch);
        } else if (kind < 16) {
            arc(w, rng, p, rng.uniform(1, 4), rng.uniform(0.5, 2.0), true, u, inch);
        } else {
            // Arcs are not clamped and may end outside the 400 by 300 area; this brings the next
            // straight move back in.
            p.x = std::clamp(p.x + rng.uniform(-3, 3), 0.0, 400.0);
            p.y = std::clamp(p.y + rng.uniform(-3, 3), 0.0, 300.0);
            p.z = std::clamp(p.z + rng.uniform(-0.2, 0.2), -12.0, 5.0);
            if (kind < 26)
                w.line(inch ? "G1 X%.5f Y%.5f Z%.5f F%d" : "G1 X%.3f Y%.3f Z%.3f F%d", p.x * u, p.y * u, p.z * u,
                       800 + rng.below(8) * 100);
            else
                w.line(inch ? "G1 X%.5f Y%.5f Z%.5f" : "G1 X%.3f Y%.3f Z%.3f", p.x * u, p.y * u, p.z * u);
        }
    }
    if (inch)
        w.line("G21");
}

void raster(Writer &w, qint64 n)
{
    for (const char *h : {"%", "(3D finishing - parallel raster)", "G21 G90 G17 G94", "T3 M6", "M3 S20000",
                          "G0 X0.000 Y0.000 Z5.000", "G1 Z0.000 F1500"})
        w.line("%s", h);
    // Rows of 0.05 mm steps along X, 0.2 mm apart in Y, zig-zag, over a wavy surface.
    const int perRow = 4000;
    qint64 k = 0;
    while (w.written() < n - 1) {
        const qint64 row = k / perRow;
        // Odd rows run backwards: k = 3999 and k = 4000 both give column 3999, so only Y and the
        // height change between rows.
        const qint64 col = row % 2 == 0 ? k % perRow : perRow - 1 - k % perRow;
        const double x = double(col) * 0.05, y = double(row % 1500) * 0.2;
        const double z = -3 + 2 * std::sin(x * 0.02) * std::cos(y * 0.015) + 0.3 * std::sin(x * 0.3 + y * 0.1);
        w.line("G1 X%.3f Y%.3f Z%.4f", x, y, z);
        ++k;
    }
}

void arcs(Writer &w, qint64 n)
{
    Lcg rng;
    Pos p{200, 150, -1};
    for (const char *h : {"%", "(CAM export - adaptive finishing)", "G21 G90 G17 G94", "T4 M6", "M3 S18000",
                          "G0 X200.000 Y150.000 Z5.000", "G1 Z-1.000 F1200"})
        w.line("%s", h);
    while (w.written() < n - 2) {
        const int kind = rng.below(100);
        // Nothing clamps the moves here, so a point that has drifted outside is replaced by a new
        // one well inside, reached with the tool lifted.
        if (p.x < 0 || p.x > 400 || p.y < 0 || p.y > 300) {
            p.x = rng.uniform(50, 350);
            p.y = rng.uniform(50, 250);
            w.line("G0 Z5.000");
            w.line("G0 X%.3f Y%.3f", p.x, p.y);
            w.line("G1 Z%.3f F600", p.z);
        } else if (kind < 70) {
            arc(w, rng, p, rng.uniform(0.5, 15), rng.uniform(0.3, 3.0), false, 1.0, false);
        } else if (kind < 72) {
            w.line("(pass %lld)", static_cast<long long>(w.written()));
        } else {
            p.x += rng.uniform(-2, 2);
            p.y += rng.uniform(-2, 2);
            if (kind < 76)
                w.line("G1 X%.3f Y%.3f F%d", p.x, p.y, 1000 + rng.below(6) * 100);
            else
                w.line("G1 X%.3f Y%.3f", p.x, p.y);
        }
    }
    w.line("G0 Z5.000");
}

} // namespace

// The order must match makers in generate, which is indexed by the position found here.
QStringList kinds()
{
    return {QStringLiteral("cam"), QStringLiteral("g1"), QStringLiteral("arc")};
}

bool generate(const QString &kind, qint64 lines, const QString &path)
{
    const std::function<void(Writer &, qint64)> makers[] = {cam, raster, arcs};
    const qsizetype at = kinds().indexOf(kind);
    // Checked before the Writer opens and truncates the file, so a refused call leaves an existing
    // one untouched.
    if (at < 0 || lines < 10)
        return false;
    Writer w(path);
    makers[at](w, lines);
    w.line("M5");
    w.line("M30");
    return w.finish();
}

} // namespace benchprograms
