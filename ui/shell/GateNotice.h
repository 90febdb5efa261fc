#pragma once
#include <QLabel>
#include <QTimer>

class MachineGate;

// What the machine gate refused, or held back, told to the operator over the top of the
// window for a few seconds (a tap closes it). Never modal: a refusal may come from a jog
// stick or a game controller many times a second, and must not stop the operator from
// reaching PAUSE or ABORT.
class GateNotice : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShowMs = 4000;

    GateNotice(QWidget *window, MachineGate *gate);

    // Shows `text` (the same text again only restarts its time).
    void say(const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QTimer m_timer;
};
