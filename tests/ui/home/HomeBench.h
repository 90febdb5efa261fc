#pragma once
// The home page's panels on a real controller model whose link is a frame capture: the
// test plays the board by emitting the bus's signals and reads back the exact frames the
// panels sent, the message pages they asked for, and the modal boxes they showed.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "support/CommandTranscript.h"
#include "support/ModalAnswers.h"
#include "core/MessageArgs.h"
#include "support/ProgramController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QProxyStyle>
#include <QSettings>
#include <QTimer>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#ifndef QMX_HOME_NO_PRINTTO
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
#endif

namespace hometest {

// One controller model per test executable: building one starts the serial child.
inline ControllerModel &controller()
{
    return programController([] { registerMessageArgTypes(); });
}

// Counts every polish of a widget: each one is a style re-apply.
class PolishCounter : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void polish(QWidget *widget) override
    {
        ++count;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    int count = 0;
};

// describeCommand, with the panels' commands it does not name.
inline QString describe(const QByteArray &frame)
{
    const QString text = describeCommand(frame);
    if (frame.size() < 5 || text == QLatin1String("?"))
        return text;
    const QByteArray p = frame.mid(4, frame.size() - 5);
    auto f32 = [&](int at) {
        float v;
        std::memcpy(&v, p.constData() + at, 4);
        return QString::number(double(v));
    };
    switch (quint8(frame[3])) {
    case 7:
        return QStringLiteral("motorReset %1").arg(quint8(p[0]));
    case 17:
        return QStringLiteral("manualZero %1").arg(quint8(p[0]));
    case 24:
        return QStringLiteral("setWorkOffset %1 %2 %3").arg(quint8(p[0])).arg(quint8(p[1])).arg(f32(2));
    case 48:
        return QStringLiteral("setOutput %1 %2").arg(quint8(p[0])).arg(quint8(p[1]));
    default:
        return text;
    }
}

class Bench {
public:
    explicit Bench(ScreenOrientation orientation = ScreenOrientation::LANDSCAPE)
    {
        QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-X")).clear();
        QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-StateTracker")).clear();
        ControllerModel::screen_orientation = orientation;
        ControllerModel &c = controller();
        QCoreApplication::processEvents();
        c.comm->setFrameSink([this](const QByteArray &frame) { m_frames << frame; });
        HardwareState *s = c.state;
        s->mach_state = MachState::NONE;
        s->units = QStringLiteral("metric");
        s->axis_homed = {false, false, false, false};
        s->motor_errors = {false, false, false, false, false};
        s->rotary_enabled = false;
        s->macro_running = false;
        s->macro_pending = false;
        s->job_streaming = false;
        // The gate keeps the state it last heard: each test starts where no board has spoken.
        c.gate->noteMachState(MachState::NONE);
        c.hwEvents->hardwareMode = 1;
        m_pageLink = QObject::connect(&c, &ControllerModel::message_request, [this](const QVariantList &request) {
            pages << request;
        });
    }
    ~Bench()
    {
        QObject::disconnect(m_pageLink);
        controller().comm->setFrameSink([](const QByteArray &) {});
    }

    ControllerModel *ctl() const { return &controller(); }
    HardwareEvents *bus() const { return controller().hwEvents; }
    HardwareState *state() const { return controller().state; }
    Settings *settings() const { return controller().settings; }

    // The state as the state model and every panel hear it.
    void machState(MachState s)
    {
        state()->mach_state = s;
        emit bus()->mach_state(s);
    }

    QList<QByteArray> takeFrames() { return std::exchange(m_frames, {}); }
    // The commands sent, without the job streamer's cycle stop (its answer to every abort).
    QStringList takeCommands()
    {
        QStringList out;
        for (const QByteArray &f : takeFrames()) {
            const QString command = describe(f);
            if (command != QLatin1String("requestCycleStop"))
                out << command;
        }
        return withoutReadBacks(out);
    }

    QList<QVariantList> pages;

private:
    QList<QByteArray> m_frames;
    QMetaObject::Connection m_pageLink;
};

using modaltest::Answers;
using modaltest::ok;
using modaltest::press;
using modaltest::type;

inline Answers::Action cancel()
{
    return [](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->done(QMessageBox::Cancel);
        else if (auto *button = modal->findChild<QPushButton *>(QStringLiteral("KeypadButtonRed")))
            button->click();
        else
            qobject_cast<QDialog *>(modal)->reject();
    };
}

inline QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace hometest
