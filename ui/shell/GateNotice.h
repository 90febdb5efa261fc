#pragma once
#include <QLabel>
#include <QList>
#include <QRect>
#include <QTimer>

class MachineGate;

// What the machine gate refused, or held back, or a message that waits for the machine to
// come to rest, told to the operator over the top of the window for a few seconds. Never
// modal: a refusal may come from a jog stick or a game controller many times a second. It
// never covers a stop control (PAUSE, CANCEL, ABORT, START that resumes, a procedure's own
// stop), and it is laid where it covers no figure (a read-out, a label, a progress bar) and
// no control either, wherever the page leaves such room; it moves when what is on view
// changes. A press on it closes it and still reaches what lies beneath, so it never takes
// a press meant for a control.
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
    // Where the stop controls, the figures and the controls on view lie, in the window's
    // coordinates.
    struct View {
        QList<QRect> stops, figures, controls, disabled;
        bool operator==(const View &) const = default;
    };
    View onView() const;
    void place();
    // A press at `global` (screen coordinates) delivered to `target` closes the notice.
    void pressOnNotice(QObject *target, QPointF global);

    QTimer m_timer;
    // While shown: follows what is on view (a page changed, a message page opened).
    QTimer m_follow;
    View m_placedAround;
};
