#pragma once
#include <QList>
#include <QPair>
#include <QSplashScreen>
#include <functional>

class QMovie;

// The start-up splash: the intro animation with a timed queue of progress messages under
// it. finish() waits for the animation's end and the queued messages, never for ever: an
// unreadable animation counts as finished, and both waits are capped.
class SplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    static constexpr int font_size = 24;
    static constexpr int kMaxAnimationWaitMs = 15000;
    static constexpr int kMaxMessageWaitMs = 30000;

    explicit SplashScreen(const QString &moviePath = QString());

    void show();
    // Queues `message`, shown `duration` seconds after the one before (the first at once).
    void setMessage(const QString &message, double duration = 0.75);
    void finish(QWidget *window);

    // Wall-clock seconds, for the message schedule and both wait limits; tests put their
    // own clock here.
    std::function<double()> clock;

    QMovie *movie = nullptr;
    bool movie_done = false;
    QList<QPair<double, QString>> messageQueue;
    QString message;
    double message_end = 0.0;

    // Takes the first queued message when it is due; true when it did.
    bool takeDueMessage();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void markDone();
};
