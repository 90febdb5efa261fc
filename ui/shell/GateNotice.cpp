#include "ui/shell/GateNotice.h"

#include "core/state/MachineGate.h"
#include "ui/kit/StopControls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLCDNumber>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTextEdit>
#include <QEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <algorithm>
#include <optional>

namespace {

// The room kept between the notice and what it must leave clear.
constexpr int kClearance = 8;

// A band `height` tall at `y`, at least `width` wide, between `left` and `right`, clear of
// `blocked`: the free stretch nearest the middle.
std::optional<QRect> freeStretch(int y, int width, int height, int left, int right, const QList<QRect> &blocked)
{
    QList<std::pair<int, int>> spans;
    for (const QRect &r : blocked)
        if (r.top() < y + height && r.bottom() >= y)
            spans.append({r.left(), r.right() + 1});
    std::sort(spans.begin(), spans.end());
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
    for (const auto &[a, b] : spans) {
        consider(from, std::min(a, right));
        from = std::max(from, b);
    }
    consider(from, right);
    return best;
}

bool isControl(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractSlider *>(w) ||
           qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QTabBar *>(w);
}

// What the operator reads: a text, a number, a bar, a list of lines.
bool isFigure(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return !label->text().trimmed().isEmpty();
    return qobject_cast<const QProgressBar *>(w) || qobject_cast<const QLCDNumber *>(w) ||
           qobject_cast<const QAbstractItemView *>(w);
}

} // namespace

GateNotice::View GateNotice::onView() const
{
    const QWidget *window = parentWidget();
    View view;
    view.stops = StopControls::onView(window);
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w == this || !w->isVisible() || w->window() != window)
            continue;
        const bool control = isControl(w);
        if (!control && !isFigure(w))
            continue;
        // A label inside a button is the button's.
        bool inControl = false;
        for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (isControl(p)) {
                inControl = true;
                break;
            }
        if (inControl)
            continue;
        QRect seen(w->mapTo(window, QPoint(0, 0)), w->size());
        for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            seen &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        if (seen.isEmpty())
            continue;
        // Under a page laid over it, it is not on view.
        const QWidget *top = window->childAt(seen.center());
        if (top != w && !w->isAncestorOf(top))
            continue;
        if (!control)
            view.figures << seen;
        else if (w->isEnabled())
            view.controls << seen;
        else
            view.disabled << seen;
    }
    return view;
}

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
        else if (onView() != m_placedAround)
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
    // A jog stick may be refused many times a second: the same text only restarts its time.
    if (!isVisible() || this->text() != text) {
        setText(text);
        place();
    }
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
            pressOnNotice(watched, static_cast<QMouseEvent *>(event)->globalPosition());
        break;
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (watched->isWidgetType() && !touch->points().isEmpty())
            pressOnNotice(watched, touch->points().first().globalPosition());
        break;
    }
    default:
        break;
    }
    return QLabel::eventFilter(watched, event);
}

void GateNotice::pressOnNotice(QObject *target, QPointF global)
{
    if (!rect().contains(mapFromGlobal(global.toPoint())))
        return;
    if (static_cast<QWidget *>(target)->window() != window())
        return;
    // The press goes on to what lies beneath: where the notice lies over a control, the
    // operator pressed it knowing where it is.
    hide();
}

void GateNotice::place()
{
    const QWidget *window = parentWidget();
    const View view = onView();
    m_placedAround = view;
    const auto grown = [](const QList<QRect> &rects) {
        QList<QRect> out;
        for (const QRect &r : rects)
            out << r.adjusted(-kClearance, -kClearance, kClearance, kClearance);
        return out;
    };
    const QList<QRect> stops = grown(view.stops);
    const QList<QRect> figures = grown(view.figures);
    const QList<QRect> controls = grown(view.controls);
    const QList<QRect> disabled = grown(view.disabled);
    // Clear of everything first; then over controls that take no press now; then over
    // controls; never over a stop control.
    const QList<QList<QRect>> levels = {stops + figures + controls + disabled, stops + figures + controls,
                                        stops + figures, stops};

    const int margin = window->width() / 40;
    const int left = margin;
    const int right = window->width() - margin;
    const int preferred = window->height() / 8;
    const int full = right - left;
    // Narrower than this it reads as a column of words.
    const int narrowest = std::min(full, 320);
    QList<int> widths;
    for (int width = full; width > narrowest; width = width * 7 / 8)
        widths << width;
    widths << narrowest;
    for (const QList<QRect> &blocked : levels) {
        // The widest it can be, nearest where it is read first.
        for (const int width : widths) {
            const int height = std::max(heightForWidth(width), sizeHint().height());
            const int last = window->height() - height;
            for (int step = 0; step <= std::max(preferred, last - preferred); step += 4) {
                for (const int y : {preferred + step, preferred - step}) {
                    if (y < 0 || y > last)
                        continue;
                    if (const auto spot = freeStretch(y, width, height, left, right, blocked)) {
                        setFixedSize(spot->size());
                        move(spot->topLeft());
                        return;
                    }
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
