#pragma once
#include <QObject>
#include <atomic>

class ControllerModel;

// The jog speed chosen on the jog pads. The board keeps one jog speed, so every pad and
// the game controller share one choice: the speed the machine jogs at is the one the
// pads show.
class JogSpeedChoice : public QObject {
    Q_OBJECT
public:
    // The choice of this controller model, made on first use (in the GUI thread).
    static JogSpeedChoice *of(ControllerModel *controller);

    int index() const { return m_index.load(); }
    // The chosen speed in mm/min; 0 when the setting has no entry for the choice.
    float speed() const { return m_speed.load(); }

    // Makes `index` (0 to 3) the choice, sends its speed and tells every pad.
    void choose(int index);
    // One step up or down (a game-controller shoulder button), within 0 to 3.
    void step(int by);
    // Sends the chosen speed again; called as a speed jog starts, from any thread.
    void send() const;

signals:
    void chosen(int index);
    void stepped(int index);

private:
    explicit JogSpeedChoice(ControllerModel *controller);
    void read_speed();

    ControllerModel *m_controller;
    std::atomic<int> m_index{1};
    std::atomic<float> m_speed{0};
};
