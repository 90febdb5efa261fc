#pragma once
#include <QLabel>
#include <QList>
#include <QRect>
#include <QTimer>

class MachineGate;

// What the machine gate refused, or held back, or a message that waits for the machine to
// come to rest, told to the operator over the top of the window for a few seconds. Never
// modal: a refusal may come from a jog stick or a game controller many times a second. It
// is laid where it covers no stop control (PAUSE, CANCEL, ABORT, START that resumes, a
// procedure's own stop), moves when they move, and a press meant for one always reaches
// it; a tap on the notice anywhere else only closes it.
class GateNotice : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShowMs = 4000;

    GateNotice(QWidget *window, MachineGate *gate);

    // Shows `text` (the same text again only restarts its time).
    void say(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    // A press at `global` (screen coordinates) delivered to `target`: true when it only
    // closes the notice.
    bool pressOnNotice(QObject *target, QPointF global);

    QTimer m_timer;
    // While shown: follows the stop controls (a page changed, a message page opened).
    QTimer m_follow;
    QList<QRect> m_placedAround;
};
