#include "ui/shell/GateNotice.h"

#include "core/state/MachineGate.h"
#include "ui/kit/StopControls.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <algorithm>
#include <optional>

namespace {

// The room kept between the notice and a stop control.
constexpr int kClearance = 8;

// A band `height` tall at `y`, at least `width` wide, between `left` and `right`, clear of
// `stops`: the free stretch nearest the middle.
std::optional<QRect> freeStretch(int y, int width, int height, int left, int right, const QList<QRect> &stops)
{
    QList<std::pair<int, int>> blocked;
    for (const QRect &r : stops)
        if (r.top() < y + height && r.bottom() >= y)
            blocked.append({r.left(), r.right() + 1});
    std::sort(blocked.begin(), blocked.end());
    std::optional<QRect> best;
    const int middle = (left + right) / 2;
    int from = left;
    auto consider = [&](int a, int b) {
        if (b - a < width)
            return;
        // Centred on the middle where it can be, else against the side nearer to it.
        const int x = std::clamp(middle - width / 2, a, b - width);
        const QRect candidate(x, y, width, height);
        if (!best || std::abs(candidate.center().x() - middle) < std::abs(best->center().x() - middle))
            best = candidate;
    };
    for (const auto &[a, b] : blocked) {
        consider(from, std::min(a, right));
        from = std::max(from, b);
    }
    consider(from, right);
    return best;
}

} // namespace

GateNotice::GateNotice(QWidget *window, MachineGate *gate)
    : QLabel(window)
{
    setObjectName(QStringLiteral("GateNotice"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    // Presses go to what lies beneath; the application filter decides what they do.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    m_timer.setSingleShot(true);
    m_timer.setInterval(kShowMs);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    m_follow.setInterval(200);
    connect(&m_follow, &QTimer::timeout, this, [this] {
        if (!isVisible())
            m_follow.stop();
        else if (StopControls::onView(parentWidget()) != m_placedAround)
            place();
    });
    window->installEventFilter(this);
    qApp->installEventFilter(this);
    // Queued: the refusal is told after the refused call has returned, whatever thread
    // it came from.
    if (gate) {
        connect(gate, &MachineGate::refused, this, &GateNotice::say, Qt::QueuedConnection);
        connect(gate, &MachineGate::settingsHeldBack, this, &GateNotice::say, Qt::QueuedConnection);
    }
}

void GateNotice::say(const QString &text)
{
    if (!isVisible() || this->text() != text)
        setText(text);
    place();
    show();
    raise();
    m_timer.start();
    m_follow.start();
}

bool GateNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (!isVisible())
        return QLabel::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == parentWidget())
            place();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (watched->isWidgetType())
            return pressOnNotice(watched, static_cast<QMouseEvent *>(event)->globalPosition());
        break;
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (watched->isWidgetType() && !touch->points().isEmpty())
            return pressOnNotice(watched, touch->points().first().globalPosition());
        break;
    }
    default:
        break;
    }
    return QLabel::eventFilter(watched, event);
}

bool GateNotice::pressOnNotice(QObject *target, QPointF global)
{
    if (!rect().contains(mapFromGlobal(global.toPoint())))
        return false;
    const auto *widget = static_cast<QWidget *>(target);
    if (widget->window() != window())
        return false;
    hide();
    // A stop control gets its press; anything else beneath the notice was not what the
    // operator saw, so the tap only closes it.
    return !StopControls::within(widget);
}

void GateNotice::place()
{
    const QWidget *window = parentWidget();
    m_placedAround = StopControls::onView(window);
    QList<QRect> stops;
    for (const QRect &r : m_placedAround)
        stops << r.adjusted(-kClearance, -kClearance, kClearance, kClearance);
    const int margin = window->width() / 20;
    const int left = margin;
    const int right = window->width() - margin;
    const int preferred = window->height() / 8;

    // The widest it can be, nearest where it is read first; narrower only where the stop
    // controls leave no full-width band.
    const int full = right - left;
    for (const int width : {full, full * 2 / 3, full / 2}) {
        const int height = std::max(heightForWidth(width), sizeHint().height());
        const int last = window->height() - height;
        for (int step = 0; step <= std::max(preferred, last - preferred); step += 4) {
            for (const int y : {preferred + step, preferred - step}) {
                if (y < 0 || y > last)
                    continue;
                if (const auto spot = freeStretch(y, width, height, left, right, stops)) {
                    setFixedSize(spot->size());
                    move(spot->topLeft());
                    return;
                }
            }
        }
    }
    // No room clear of them: the bottom of the window, where presses on a stop control
    // beneath still reach it.
    const int width = right - left;
    const int height = std::max(heightForWidth(width), sizeHint().height());
    setFixedSize(width, height);
    move(left, std::max(0, window->height() - height));
}
