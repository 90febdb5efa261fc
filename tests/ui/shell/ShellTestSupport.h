#pragma once
// Helpers of the shell's tests: frame capture, delayed calls run by hand, stand-in pages,
// and answering the kit's modal boxes.
#include "core/ControllerModel.h"
#include "core/state/MachineGate.h"
#include "core/events/MachState.h"
#include "core/link/CommPort.h"
#include "core/link/CommandSet.h"
#include "core/state/HardwareState.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/shell/DelayedCall.h"
#include "ui/shell/PageFactory.h"
#include "tools/standins/StandinPages.h"
#include "support/ProgramController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

// One controller model for the whole test executable: building one starts the serial
// child process, which takes seconds under the sanitizers. Each use gets it back in its
// starting state; it is shut down with the application.
inline ControllerModel &sharedController()
{
    ControllerModel *controller =
        &programController({}, [](ControllerModel &m) { m.toolset_controller = new ToolsetController(&m); });
    QCoreApplication::processEvents();
    controller->comm->setFrameSink([](const QByteArray &) {});
    controller->comm->serialConnectState = false;
    controller->state->mach_state = MachState::NONE;
    controller->gate->noteMachState(MachState::NONE);
    controller->state->units = QStringLiteral("metric");
    controller->state->motor_errors = {false, false, false, false, false};
    controller->game_controller = nullptr;
    return *controller;
}

// Records the type byte of every frame a command set sends.
class FrameCapture {
public:
    explicit FrameCapture(CommandSet &comm) : m_comm(comm)
    {
        comm.setFrameSink([this](const QByteArray &frame) {
            QMutexLocker lock(&m_mutex);
            m_types.append(frame.size() > 3 ? quint8(frame.at(3)) : -1);
        });
    }
    ~FrameCapture() { m_comm.setFrameSink([](const QByteArray &) {}); }
    int count(int type) const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_types.count(type));
    }
    QList<int> types() const
    {
        QMutexLocker lock(&m_mutex);
        return m_types;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_types.clear();
    }

private:
    CommandSet &m_comm;
    mutable QMutex m_mutex;
    QList<int> m_types;
};

// Delayed calls kept until the test runs them.
class ManualDelays {
public:
    struct Call {
        int ms;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    DelayedCall delayedCall()
    {
        return [this](int ms, QObject *context, std::function<void()> fn) {
            m_calls.push_back({ms, context, std::move(fn)});
        };
    }
    QList<int> pendingDelays() const
    {
        QList<int> delays;
        for (const Call &call : m_calls)
            delays << call.ms;
        return delays;
    }
    // Runs every pending call whose context still exists, as the timers would.
    void runAll()
    {
        auto calls = std::exchange(m_calls, {});
        for (Call &call : calls) {
            if (call.context)
                call.fn();
        }
    }
    void clear() { m_calls.clear(); }

private:
    std::vector<Call> m_calls;
};

// Builds the stand-in pages (and the stand-in homing run) for the scope of a test,
// whatever the program's own factory builds.
class StandinScope {
public:
    StandinScope()
    {
        PageFactory::setApplicationPageMaker(standins::applicationPage);
        PageFactory::setMessagePageMaker(standins::messagePage);
        PageFactory::setHomingRunMaker(standins::homingRun);
        standins::journal().clear();
    }
    ~StandinScope()
    {
        PageFactory::setApplicationPageMaker({});
        PageFactory::setMessagePageMaker({});
        PageFactory::setHomingRunMaker({});
        standins::journal().clear();
    }
};

// Answers the next modal message boxes as they open: records "title|text" of each and
// presses the given button.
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
