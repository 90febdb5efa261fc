/*
 * Plays an animation in a splash window and draws queued messages in a strip below it. Each new
 * movie frame causes a repaint, and painting also takes the next due message, so the animation
 * drives the queue while it runs. When finish() finds the movie still running, it polls movie_done
 * while processing events and then works through the queue, each wait with its own limit.
 */
#include "ui/kit/SplashScreen.h"

#include "core/ResourcePath.h"

#include <QApplication>
#include <QBitmap>
#include <QDateTime>
#include <QMovie>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <QTimer>

namespace {

double wall_seconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

// Events must run between the short sleeps: the movie's frames and the deferred end flag arrive
// through the event loop, which finish() would otherwise block.
void pause_10ms()
{
    QThread::msleep(10);
    QCoreApplication::processEvents();
}

} // namespace

SplashScreen::SplashScreen(const QString &moviePath) : clock(wall_seconds)
{
    const QString path = moviePath.isEmpty() ? resource_path(QStringLiteral("res/Intro.gif")) : moviePath;
    movie = new QMovie(path, QByteArray(), this);
    // Reading the first frame gives frameRect() a size before the movie is started.
    movie->jumpToFrame(0);
    movie->setSpeed(150);

    QSize frame = movie->frameRect().size();
    if (!movie->isValid() || frame.isEmpty()) {
        // Nothing to wait for: the splash shows only the messages.
        movie_done = true;
        frame = QSize(600, 200);
    }
    // This pixmap sets the size of the splash and, through its height, the place of the message;
    // paintEvent() draws the movie's own frame.
    QPixmap empty(frame);
    empty.fill(Qt::transparent);
    setPixmap(empty);

    connect(movie, &QMovie::frameChanged, this, [this] { repaint(); });
    // The strip is two font sizes high: a frame of 200 gives 248, with the text's baseline at 200
    // + 24 + 5 = 229.
    setMinimumHeight(frame.height() + 2 * font_size);
    setStyleSheet(QStringLiteral("QSplashScreen {background: #000000;}"));
    setWindowModality(Qt::ApplicationModal);
}

void SplashScreen::show()
{
    QSplashScreen::show();
    // The unique connection keeps a second show() from connecting the signal twice.
    connect(movie, &QMovie::finished, this, &SplashScreen::markDone, Qt::UniqueConnection);
    movie->start();
}

void SplashScreen::markDone()
{
    // The flag changes on a later turn of the event loop, after the movie's finished signal has
    // been handled.
    QTimer::singleShot(0, this, [this] { movie_done = true; });
}

void SplashScreen::setMessage(const QString &text, double duration)
{
    const double now = clock();
    double due;
    if (message_end == 0.0) {
        due = now;
        message_end = now + duration;
    } else {
        due = message_end + duration;
        message_end = due;
    }
    messageQueue.append({due, text});
    repaint();
}

// Takes at most one message per call, even when several are due.
bool SplashScreen::takeDueMessage()
{
    if (messageQueue.isEmpty() || clock() < messageQueue.first().first)
        return false;
    message = messageQueue.takeFirst().second;
    return true;
}

void SplashScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap frame = movie->currentPixmap();
    if (!frame.isNull()) {
        painter.drawPixmap(0, 0, frame);
        const QBitmap mask = frame.mask();
        if (!mask.isNull()) {
            // The message strip under the frame stays part of the window.
            QRegion shape(mask);
            shape += QRect(0, frame.height(), width(), height() - frame.height());
            setMask(shape);
        }
    }
    takeDueMessage();
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(font_size);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(10, pixmap().height() + font_size + 5, message);
    raise();
}

void SplashScreen::finish(QWidget *window)
{
    if (!movie_done) {
        const double animationLimit = clock() + kMaxAnimationWaitMs / 1000.0;
        while (!movie_done && clock() < animationLimit)
            pause_10ms();
        movie_done = true;
        // Counted from here and not from the start of finish(), so the two waits together can last
        // about 45 seconds.
        const double messageLimit = clock() + kMaxMessageWaitMs / 1000.0;
        while (!messageQueue.isEmpty() && clock() < messageLimit) {
            if (takeDueMessage())
                repaint();
            pause_10ms();
        }
    }
    QSplashScreen::finish(window);
}
