/*
 * Cuts an arc into short chords and times each one. centreFromRadius turns a radius into a centre
 * offset and planeAxes picks the axes; begin fixes the sweep, the chord count and the step, and
 * each call of next turns the radius vector one step on and hands out a point. begin must return
 * Ok first, and as the object holds the progress, it walks one arc at a time.
 */
#include "core/gcode/ArcSegments.h"

#include <cmath>

bool ArcSegments::centreFromRadius(double x, double y, double R, bool clockwise, double &i, double &j, double &radius)
{
    double h = 4 * R * R - x * x - y * y;
    // A semicircle written with rounded figures can come out a hair below zero.
    if (h < 0 && h >= -1e-9 * 4 * R * R)
        h = 0;
    if (h < 0)
        return false;
    // The sign of h picks the side of the chord the centre lies on. For x = y = 10 and R = 10,
    // clockwise gives h = -1 and the offset (10, 0), counterclockwise h = 1 and (0, 10). A
    // negative R takes the other side.
    h = -std::sqrt(h) / std::hypot(x, y);
    if (!clockwise)
        h = -h;
    if (R < 0) {
        h = -h;
        R = -R;
    }
    i = 0.5 * (x - y * h);
    j = 0.5 * (y + x * h);
    radius = R;
    return true;
}

void ArcSegments::planeAxes(int plane, int &a0, int &a1, int &lin)
{
    switch (plane) {
    case 1:
        a0 = 2, a1 = 0, lin = 1;
        break;
    case 2:
        a0 = 1, a1 = 2, lin = 0;
        break;
    default:
        a0 = 0, a1 = 1, lin = 2;
        break;
    }
}

ArcSegments::Plan ArcSegments::begin(const double (&start)[4], const double (&end)[4], int a0, int a1, int lin,
                                     bool clockwise, double i, double j, double radius, double feed)
{
    for (int a = 0; a < 4; ++a)
        m_start[a] = m_prev[a] = start[a];
    m_a0 = a0;
    m_a1 = a1;
    m_lin = lin;
    m_i = i;
    m_j = j;
    m_c0 = start[a0] + i;
    m_c1 = start[a1] + j;
    m_r0 = -i;
    m_r1 = -j;
    m_count = 0;
    m_k = 0;
    m_counter = 0;
    m_rate = feed;
    const double t0 = end[a0] - m_c0;
    const double t1 = end[a1] - m_c1;
    // The signed angle from start to end, from the cross and dot products of their radius vectors.
    // It is then moved into the asked direction; an angle within 5e-7 of zero becomes a full turn,
    // so equal ends make a circle.
    double theta = std::atan2(m_r0 * t1 - m_r1 * t0, m_r0 * t0 + m_r1 * t1);
    if (clockwise) {
        if (theta >= -5e-7)
            theta -= 2 * M_PI;
    } else if (theta <= 5e-7) {
        theta += 2 * M_PI;
    }
    // A quarter turn of radius 10 gives 7.854 / 0.447, so 17 chords. A radius of 0.001 or less
    // gives no finite count and is refused below.
    const double segments = std::floor(std::fabs(0.5 * theta * radius) / std::sqrt(0.01 * (2 * radius - kTolerance)));
    if (!std::isfinite(theta) || !std::isfinite(segments))
        return Plan::OutOfRange;
    if (segments > double(kMaxSegments))
        return Plan::TooMany;
    m_count = qint64(segments);
    if (m_count > 0) {
        m_step = theta / double(m_count);
        m_linStep = (end[lin] - start[lin]) / double(m_count);
        m_rotStep = (end[3] - start[3]) / double(m_count);
        double c = 2 - m_step * m_step;
        m_sin = m_step * 0.16666667 * (c + 4);
        m_cos = c * 0.5;
        // The board's small-angle rotation holds for small steps only; an arc of few, wide
        // steps (a tiny circle) has every point placed exactly instead.
        m_exact = std::fabs(m_step) > kMaxApproxStep;
    }
    return Plan::Ok;
}

bool ArcSegments::next(double (&point)[4], double &seconds)
{
    if (m_k >= m_count)
        return false;
    if (m_counter < 12 && !m_exact) {
        const double n0 = m_r0 * m_cos - m_r1 * m_sin;
        const double n1 = m_r0 * m_sin + m_r1 * m_cos;
        m_r0 = n0;
        m_r1 = n1;
        ++m_counter;
    } else {
        // Every thirteenth point is placed exactly, so rounding cannot drift.
        const double cosK = std::cos(double(m_k + 1) * m_step);
        const double sinK = std::sin(double(m_k + 1) * m_step);
        // Turned from the start vector (-i, -j), not from the last point, so no earlier rounding
        // is carried on.
        m_r0 = -m_i * cosK + m_j * sinK;
        m_r1 = -m_i * sinK - m_j * cosK;
        m_counter = 0;
    }
    point[m_a0] = m_c0 + m_r0;
    point[m_a1] = m_c1 + m_r1;
    point[m_lin] = m_start[m_lin] + double(m_k + 1) * m_linStep;
    point[3] = m_start[3] + double(m_k + 1) * m_rotStep;
    ++m_k;
    // The chord's travel at the feed, plus a tenth, as every move's time is worked out.
    double travel[3];
    for (int a = 0; a < 3; ++a)
        travel[a] = point[a] - m_prev[a];
    for (int a = 0; a < 4; ++a)
        m_prev[a] = point[a];
    const double distance = std::sqrt(travel[0] * travel[0] + travel[1] * travel[1] + travel[2] * travel[2]);
    // The feed is per minute: 1 mm at 600 takes 0.1 s, 0.11 with the tenth.
    seconds = m_rate == 0 ? 0.0 : distance / (std::fabs(m_rate) / 60.0) * 1.1;
    return true;
}
