// The motor drivers page against qmx-board-sim: the rows show what the simulated board
// reports, each entry reaches the board as its numbered setting and is stored, and the
// settings sync sends the stored values again after a reconnection.
#include "procedures/SimBench.h"
#include "core/ConnectionService.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/settings/Settings_Motor.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int kModifySetting = 130;
constexpr int kMotorErrors = 190;

QByteArray settingInt(int number, int axis, qint32 value)
{
    QByteArray p;
    p.append(char(number)).append(char(axis));
    char bytes[4];
    qToLittleEndian(value, bytes);
    return p.append(bytes, 4);
}

QByteArray settingFloat(int number, int axis, float value)
{
    QByteArray p;
    p.append(char(number)).append(char(axis));
    char bytes[4];
    qToLittleEndian(value, bytes);
    return p.append(bytes, 4);
}

// How many times the board received exactly this setting write.
qsizetype writes(SimBench &b, const QByteArray &payload)
{
    qsizetype n = 0;
    for (const QJsonObject &frame : b.sim.loggedOfType(kModifySetting))
        n += QByteArray::fromHex(frame.value(QStringLiteral("payload")).toString().toLatin1()) == payload ? 1 : 0;
    return n;
}

// The axes the board ever received setting `number` for.
QList<int> axesWritten(SimBench &b, int number)
{
    QList<int> axes;
    for (const QJsonObject &frame : b.sim.loggedOfType(kModifySetting)) {
        const QByteArray p = QByteArray::fromHex(frame.value(QStringLiteral("payload")).toString().toLatin1());
        if (p.size() >= 2 && quint8(p[0]) == number && !axes.contains(quint8(p[1])))
            axes << quint8(p[1]);
    }
    std::sort(axes.begin(), axes.end());
    return axes;
}

// The types of the frames the board received after the first write of `payload`.
QList<int> typesAfter(SimBench &b, const QByteArray &payload)
{
    QList<int> out;
    bool found = false;
    for (const QJsonObject &frame : b.sim.loggedFrames()) {
        const int type = frame.value(QStringLiteral("type")).toInt(-1);
        if (found && type >= 0 && type != 176) // status polling runs all along
            out << type;
        if (!found && type == kModifySetting &&
            QByteArray::fromHex(frame.value(QStringLiteral("payload")).toString().toLatin1()) == payload)
            found = true;
    }
    return out;
}

// Types `text` into the number pad when it opens, and accepts it.
class TypeOnKeypad {
public:
    explicit TypeOnKeypad(const QString &text)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, text] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *entry = modal ? modal->findChild<QLineEdit *>() : nullptr;
            auto *accept = modal ? modal->findChild<QPushButton *>(QStringLiteral("KeypadButtonGreen")) : nullptr;
            if (!entry || !accept || !modal->isVisible())
                return;
            m_timer.stop();
            entry->setText(text);
            accept->click();
        });
        m_timer.start(5);
    }

private:
    QTimer m_timer;
};

} // namespace

TEST(SettingsMotorOnBoardSim, EntriesReachTheBoardAndComeBackAsReports)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--report-settings"}));
    Settings_Motor page(nullptr, b.ctl());
    auto &x = page.axes[0];
    auto &a = page.axes[3];

    // The board's reports fill the rows; nothing comes from the store.
    b.ctl()->comm->requestAllSettings();
    ASSERT_TRUE(b.waitUntil([&] { return x.holdCurrent->text() == QLatin1String("0.78A"); }));
    EXPECT_EQ(x.steps->text(), "125 steps/mm");
    EXPECT_EQ(x.maxVelocity->text(), "5000 mm/min");
    EXPECT_EQ(x.microsteps->currentText(), "1/16");
    EXPECT_EQ(x.stepRate->text(), "166.7 kHz");
    EXPECT_EQ(x.stepRate->objectName(), "SettingsDanger");
    EXPECT_EQ(a.maxVelocity->text(), "21600 deg/min");

    b.state()->units = QStringLiteral("imperial");
    emit b.bus()->current_units(QStringLiteral("imperial"));
    EXPECT_EQ(x.minTravel->text(), "0.0 in");

    // Imperial X "Min Travel:" 2 sends setting 9, axis 0, 50.8 and stores it.
    {
        TypeOnKeypad keypad(QStringLiteral("2"));
        x.minTravel->click();
    }
    ASSERT_TRUE(b.sim.waitForPayload(kModifySetting, settingFloat(9, 0, 50.8f)));
    EXPECT_DOUBLE_EQ(b.ctl()->settings->getDoubleList(MachSettings::axis_min_travel)[0], 50.8);
    ASSERT_TRUE(b.waitUntil([&] { return x.minTravel->text() == QLatin1String("2.0 in"); }))
        << x.minTravel->text().toStdString();

    // "1/16" on Y sends setting 2 with 16 and stores 4.
    page.axes[1].microsteps->setCurrentIndex(3);
    page.axes[1].microsteps->setCurrentIndex(4);
    emit page.axes[1].microsteps->activated(4);
    ASSERT_TRUE(b.sim.waitForPayload(kModifySetting, settingInt(2, 1, 16)));
    EXPECT_EQ(b.ctl()->settings->getIntList(MachSettings::axis_microsteps), QList<int>({0, 4, 0, 0}));

    // 1.5 A sends register 76; the board's report shows it back.
    {
        TypeOnKeypad keypad(QStringLiteral("1.5"));
        x.holdCurrent->click();
    }
    ASSERT_TRUE(b.sim.waitForPayload(kModifySetting, settingInt(25, 0, 76)));
    ASSERT_TRUE(b.waitUntil([&] { return x.holdCurrent->text() == QLatin1String("1.49A"); }));

    // The rotary switch on, then off: setting 22 with axis 0 (the board reports it as one
    // value of the whole board), then the motor errors asked for.
    emit a.rotary->clicked(true);
    ASSERT_TRUE(b.waitUntil([&] { return a.rotary->isChecked(); }));
    emit a.rotary->clicked(false);
    ASSERT_TRUE(b.sim.waitForPayload(kModifySetting, settingInt(22, 0, 0)));
    ASSERT_TRUE(b.received());
    const QList<int> after = typesAfter(b, settingInt(22, 0, 0));
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.first(), kMotorErrors);
    EXPECT_FALSE(b.ctl()->settings->getBool(MachSettings::rotary_enable));
    ASSERT_TRUE(b.waitUntil([&] { return !a.rotary->isChecked(); }));

    // Every successful search runs the connection sequence, whose settings sync sends the
    // stored values again; its rotary switch goes with axis 0.
    const qsizetype travelWrites = writes(b, settingFloat(9, 0, 50.8f));
    ConnectionService service(b.ctl());
    service.setDelay([](int, std::function<void()>) {});
    service.connect_state_service(CommResult::SUCCESS);
    // The sync follows the board's next status report; the tool offset read back closes it.
    const qsizetype readBacks = b.sim.loggedOfType(209).size();
    ASSERT_TRUE(b.sim.waitForFrames(209, readBacks + 1));
    EXPECT_EQ(writes(b, settingFloat(9, 0, 50.8f)), travelWrites + 1);
    EXPECT_EQ(writes(b, settingInt(2, 1, 16)), 2);
    EXPECT_EQ(writes(b, settingInt(25, 0, 76)), 2);
    EXPECT_EQ(writes(b, settingInt(22, 0, 0)), 2) << "the sync sends the switch as the page did";
    EXPECT_EQ(writes(b, settingInt(22, 3, 0)) + writes(b, settingInt(22, 3, 1)), 0) << "never with the A axis's index";
    // Only the axes the operator gave a value: never a current or microstepping he did not set.
    EXPECT_EQ(axesWritten(b, 25), QList<int>{0});
    EXPECT_EQ(axesWritten(b, 26), QList<int>{});
    EXPECT_EQ(axesWritten(b, 2), QList<int>{1});
}
