#include "ui/shell/GateNotice.h"

#include "core/state/MachineGate.h"

#include <QEvent>
#include <QMouseEvent>

GateNotice::GateNotice(QWidget *window, MachineGate *gate)
    : QLabel(window)
{
    setObjectName(QStringLiteral("GateNotice"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    hide();
    m_timer.setSingleShot(true);
    m_timer.setInterval(kShowMs);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    window->installEventFilter(this);
    // Queued: the refusal is told after the refused call has returned, whatever thread
    // it came from.
    connect(gate, &MachineGate::refused, this, &GateNotice::say, Qt::QueuedConnection);
    connect(gate, &MachineGate::settingsHeldBack, this, &GateNotice::say, Qt::QueuedConnection);
}

void GateNotice::say(const QString &text)
{
    if (!isVisible() || this->text() != text)
        setText(text);
    place();
    show();
    raise();
    m_timer.start();
}

void GateNotice::mousePressEvent(QMouseEvent *event)
{
    hide();
    event->accept();
}

bool GateNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void GateNotice::place()
{
    const QWidget *window = parentWidget();
    const int margin = window->width() / 20;
    const int width = window->width() - 2 * margin;
    setFixedWidth(width);
    const int height = std::max(heightForWidth(width), sizeHint().height());
    setFixedHeight(height);
    move(margin, window->height() / 8);
}
