#pragma once
// Helpers of the home page's tests: one controller model per test executable, a record of
// every frame sent (from any thread), and pointer scripts.
#include "support/BoardSimFixture.h"
#include "core/state/MachineGate.h"
#include "support/CommandTranscript.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "support/ProgramController.h"
#include "ui/home/JogSpeedChoice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QByteArray>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#ifndef QMX_HOME_NO_PRINTTO
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
#endif

// Building a controller model starts the serial child, which takes seconds under the
// sanitizers: one per executable, put back into its starting state for each use.
inline ControllerModel &homeController()
{
    ControllerModel *controller = &programController();
    QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-X")).clear();
    QCoreApplication::processEvents();
    controller->comm->setFrameSink([](const QByteArray &) {});
    controller->state->mach_state = MachState::NONE;
    controller->gate->noteMachState(MachState::NONE);
    controller->state->sys_mode = SysMode::UNDEFINED;
    controller->state->units = QStringLiteral("metric");
    controller->hwEvents->rotaryEnabled = true;
    controller->game_controller = nullptr;
    // The pads' shared speed choice outlives every pad.
    JogSpeedChoice::of(controller)->choose(1);
    return *controller;
}

// Every frame a command set sends, whichever thread sends it.
class FrameLog {
public:
    explicit FrameLog(CommandSet &comm) : m_comm(comm)
    {
        comm.setFrameSink([this](const QByteArray &frame) {
            QMutexLocker lock(&m_mutex);
            m_frames << frame;
        });
    }
    ~FrameLog() { m_comm.setFrameSink([](const QByteArray &) {}); }

    QList<QByteArray> frames() const
    {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }
    // The frames as readable commands ("jogSpeed 1 0 0 0").
    QStringList commands() const
    {
        QStringList out;
        for (const QByteArray &frame : frames())
            out << describeCommand(frame);
        return out;
    }
    QStringList take()
    {
        const QStringList out = commands();
        clear();
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_frames.clear();
    }
    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_frames.size());
    }

private:
    CommandSet &m_comm;
    mutable QMutex m_mutex;
    QList<QByteArray> m_frames;
};

// Pointer scripts: a left-button press, moves with the button held, and the release, as
// the touch panel delivers them.
namespace pointer {
inline void send(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}
inline void press(QWidget *w, QPointF at)
{
    send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}
inline void move(QWidget *w, QPointF at)
{
    send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
}
inline void release(QWidget *w, QPointF at)
{
    send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}
} // namespace pointer

// Answers the modal message boxes as they open: records "title|text" of each and presses
// the given button.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(QMessageBox::StandardButton answer) : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            if (QAbstractButton *button = box->button(m_answer))
                button->click();
            else
                box->done(m_answer);
        });
        m_timer.start(10);
    }
    QStringList seen;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};
