/*
 * Plots torque and stall threshold reports as scrolling curves with a status line below. Reports
 * arrive from the hardware event bus at updateTorque and updateThreshold, which append to bounded
 * lists, refit the visible ranges and schedule a repaint. StallPlot keeps no data of its own: as a
 * friend it reads the graph's lists and ranges and redraws everything on each paint. The ranges
 * must therefore be refitted before the repaint runs, and each value list must stay in step with
 * its list of sample numbers.
 */
#include "ui/procedures/StallGraphWidget.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// The plot area: black, grid on both axes, the three curves over the graph's ranges.
class StallPlot : public QWidget {
public:
    // The graph is also the Qt parent and deletes the plot, so the back pointer carries no
    // ownership.
    explicit StallPlot(StallGraphWidget *graph) : QWidget(graph), m_graph(graph)
    {
        setMinimumSize(160, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Tells Qt not to erase the background first. This requires paintEvent to cover every
        // pixel, which its opening black fill does even when it returns early.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    StallGraphWidget *m_graph;
};

namespace {

// A round step for `ticks` grid lines over `span`: 1, 2 or 5 times a power of ten.
double niceStep(double span, int ticks)
{
    // An empty span or no ticks would break the logarithm or the division below, so a step of 1 is
    // returned.
    if (span <= 0 || ticks <= 0)
        return 1;
    // Rounds the raw step up, so there are no more intervals than asked for. A span of 200 with 5
    // ticks gives raw 40 and power 10; 10 and 20 are too small, so the step is 50.
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw)
            return m * power;
    }
    // The raw step lies between one and ten times the power, so the loop normally returns; this
    // covers a rounding error in the logarithm.
    return 10 * power;
}

QString tickText(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

void StallPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::Antialiasing, true);

    const StallGraphWidget &g = *m_graph;
    QFont small = font();
    // Text scales with the plot between 10 and 16 pixels: a height of 200 gives 12, and a height
    // of 400 would give 25 and is held at 16.
    small.setPixelSize(std::clamp(height() / 16, 10, 16));
    QFont titleFont = small;
    titleFont.setPixelSize(small.pixelSize() + 4);
    titleFont.setBold(true);
    const QFontMetrics fm(small);
    const QFontMetrics tfm(titleFont);

    // Title above, the bottom axis label and tick texts below, the left label and ticks left.
    const int top = tfm.height() + 6;
    const int bottom = height() - 2 * fm.height() - 8;
    const int left = fm.height() + fm.horizontalAdvance(QStringLiteral("00000")) + 10;
    const int right = width() - 12;
    const QRect area(QPoint(left, top), QPoint(right, bottom));
    if (area.width() < 20 || area.height() < 20)
        return;

    p.setPen(Qt::white);
    p.setFont(titleFont);
    p.drawText(QRect(0, 2, width(), tfm.height()), Qt::AlignCenter, g.m_title);

    const double x0 = g.m_xMin;
    // The tiny minimum widths keep the two mappings below from dividing by zero.
    const double x1 = std::max(g.m_xMax, x0 + 1e-9);
    const double y1 = std::max(g.m_yMax, 1e-9);
    const auto px = [&](double x) { return area.left() + (x - x0) / (x1 - x0) * area.width(); };
    // Screen y grows downwards, so the value is subtracted from the bottom edge: 0 lies on the
    // bottom line and y1 at the top.
    const auto py = [&](double y) { return area.bottom() - y / y1 * area.height(); };

    // Grid and tick texts.
    p.setFont(small);
    const QColor grid(255, 255, 255, 60);
    const double xs = niceStep(x1 - x0, 5);
    // Starts at the first multiple of the step inside the range, so grid lines stay on round
    // numbers while the plot scrolls. For 30 to 230 with step 50 they fall on 50, 100, 150 and
    // 200. The small tolerance keeps a last line that lands on the edge despite accumulated
    // rounding.
    for (double x = std::ceil(x0 / xs) * xs; x <= x1 + 1e-9; x += xs) {
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(px(x), area.top()), QPointF(px(x), area.bottom()));
        p.setPen(Qt::lightGray);
        const QString t = tickText(x);
        p.drawText(QPointF(px(x) - fm.horizontalAdvance(t) / 2.0, area.bottom() + fm.ascent() + 3), t);
    }
    const double ys = niceStep(y1, 4);
    for (double y = 0; y <= y1 + 1e-9; y += ys) {
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(area.left(), py(y)), QPointF(area.right(), py(y)));
        p.setPen(Qt::lightGray);
        const QString t = tickText(y);
        p.drawText(QPointF(area.left() - fm.horizontalAdvance(t) - 5, py(y) + fm.ascent() / 2.0 - 1), t);
    }
    p.setPen(QPen(Qt::gray, 1));
    p.drawRect(area);

    // Axis labels.
    p.setPen(Qt::white);
    p.drawText(QRect(area.left(), height() - fm.height() - 2, area.width(), fm.height()), Qt::AlignCenter,
               QStringLiteral("Time (Samples)"));
    p.save();
    // Moves the origin to the middle of the left edge and turns it, so the label reads upwards and
    // half its width centres it. The surrounding save and restore keep the rotation away from the
    // curves.
    p.translate(2 + fm.ascent(), area.center().y());
    p.rotate(-90);
    const QString torque = QStringLiteral("Torque");
    p.drawText(QPointF(-fm.horizontalAdvance(torque) / 2.0, 0), torque);
    p.restore();

    // Curves, clipped to the plot area.
    p.setClipRect(area.adjusted(-1, -1, 1, 1));
    const auto curve = [&](const QList<double> &xs_, const QList<double> &ys_, const QPen &pen) {
        // Pairs only as many points as both lists have, and stops on none because the path needs a
        // first point to start from.
        const qsizetype n = std::min(xs_.size(), ys_.size());
        if (n == 0)
            return;
        // Values and numbers line up from the newest sample back.
        const qsizetype xo = xs_.size() - n;
        const qsizetype yo = ys_.size() - n;
        QPainterPath path(QPointF(px(xs_[xo]), py(ys_[yo])));
        for (qsizetype i = 1; i < n; ++i)
            path.lineTo(px(xs_[xo + i]), py(ys_[yo + i]));
        p.strokePath(path, pen);
    };
    QPen dashed(QColor(Qt::red), 2, Qt::DashLine);
    // Later curves cover earlier ones, so the master torque ends up on top.
    curve(g.m_thresholdNumbers, g.m_threshold, dashed);
    if (g.slaveCurveShown())
        curve(g.m_numbers, g.m_slave, QPen(QColor(Qt::magenta), 2));
    curve(g.m_numbers, g.m_master, QPen(QColor(Qt::cyan), 2));

    // Legend, top right inside the plot.
    p.setClipping(false);
    struct Entry { QString name; QPen pen; };
    QList<Entry> entries{{QStringLiteral("TORQUE"), QPen(QColor(Qt::cyan), 2)}};
    // The legend follows the dual setting alone, so the slave entry appears even before there is a
    // slave sample to draw.
    if (g.dual_axis)
        entries.append({QStringLiteral("TORQUE SLAVE"), QPen(QColor(Qt::magenta), 2)});
    entries.append({QStringLiteral("THRESHOLD"), dashed});
    int ly = area.top() + 4;
    for (const Entry &e : entries) {
        const int tw = fm.horizontalAdvance(e.name);
        const int lx = area.right() - tw - 34;
        p.setPen(e.pen);
        p.drawLine(lx, ly + fm.height() / 2, lx + 22, ly + fm.height() / 2);
        p.setPen(Qt::white);
        p.drawText(QPointF(lx + 28, ly + fm.ascent()), e.name);
        ly += fm.height() + 2;
    }
}

StallGraphWidget::StallGraphWidget(ControllerModel *controller, const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_plot = new StallPlot(this);
    layout->addWidget(m_plot, 1);
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);
    // Needs the status label created above, since setMessage writes to it directly.
    setMessage(QStringLiteral("Status: NORMAL"), QStringLiteral("green"));

    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::torque, this, &StallGraphWidget::updateTorque);
    connect(bus, &HardwareEvents::stall_threshold, this, &StallGraphWidget::updateThreshold);
}

QString StallGraphWidget::message() const
{
    return m_status->text();
}

// The colour goes into the style sheet as given, so it must be a name or value that Qt style
// sheets accept.
void StallGraphWidget::setMessage(const QString &message, const QString &color)
{
    m_color = color;
    m_status->setText(message);
    // Colours come from the procedure at run time, so the line styles itself.
    m_status->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold; color: %1;").arg(color));
}

// Drops from the front, so the newest history_size values remain: the 201st append removes the
// oldest one.
void StallGraphWidget::push(QList<double> &ring, double value)
{
    ring.append(value);
    if (ring.size() > history_size)
        ring.remove(0, ring.size() - history_size);
}

// Follows the torque counter. After 50 samples the range is 0 to 50; after 250 it is 50 to 250.
// The minimum of 1 keeps the range from being empty before the first sample.
void StallGraphWidget::refitX()
{
    m_xMin = std::max(0, ptr - history_size);
    m_xMax = std::max(1, ptr);
}

// The top is recomputed from the samples still held, so the scale shrinks again once a peak has
// scrolled out, but never below 10. Thresholds count double, which keeps their line at or below
// mid height: a threshold of 30 forces a top of at least 60.
void StallGraphWidget::refitY()
{
    double top = 10;
    for (double v : m_master)
        top = std::max(top, v);
    if (dual_axis) {
        for (double v : m_slave)
            top = std::max(top, v);
    }
    for (double v : m_threshold)
        top = std::max(top, 2 * v);
    m_yMax = top;
}

// The first value of the pair is the master and the second the slave, which is kept only in dual
// mode. While inactive the counter stands still too, so numbering resumes without a gap.
void StallGraphWidget::updateTorque(const IntPair &values)
{
    if (!active)
        return;
    push(m_master, values[0]);
    if (dual_axis)
        push(m_slave, values[1]);
    // Counted before it is stored, so the first sample has number 1.
    ++ptr;
    push(m_numbers, ptr);
    refitX();
    refitY();
    m_plot->update();
}

void StallGraphWidget::updateThreshold(const IntPair &values)
{
    if (!active)
        return;
    push(m_threshold, values[0]);
    // Threshold reports have their own counter. The x range is not refitted here because it
    // depends on torque samples alone.
    ++ptr_threshold;
    push(m_thresholdNumbers, ptr_threshold);
    refitY();
    m_plot->update();
}

void StallGraphWidget::setDualAxis(bool dual)
{
    // Without this return, repeating the current dual setting would overwrite the slave history
    // with zeros.
    if (dual == dual_axis)
        return;
    dual_axis = dual;
    if (dual) {
        // Zeros up to now, so the slave curve lines up with the master from the next sample.
        m_slave = QList<double>(m_numbers.size(), 0.0);
    }
    // The slave samples count towards the height only in dual mode, so the scale has to be
    // refitted when the mode changes.
    refitY();
    m_plot->update();
}

void StallGraphWidget::switchAxis(int axis_num)
{
    m_axis = axis_num;
    refitX();
    refitY();
    m_plot->update();
}
