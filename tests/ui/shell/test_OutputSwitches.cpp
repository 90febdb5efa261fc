// The tool bar's outputs menu and the I/O tab switch the board's outputs. In the output
// spindle mode output 0 runs the spindle: switching it on there is a spindle start and
// follows the spindle tab's rule. Switching off always goes out; any other output (coolant,
// air, extraction, vacuum) is the operator's in any state, whatever runs.
#include "ui/home/HomeBench.h"
#include "core/state/MachineGate.h"
#include "core/settings/SettingModes.h"
#include "ui/home/IoWidget.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/Toolbar.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace hometest;

TEST(OutputSwitches, OutputZeroOnIsASpindleStartInTheOutputMode)
{
    struct Case {
        SpindleModes mode;
        MachState state;
        bool streaming; // a job streams
        int output;
        bool on;         // its last reported state
        const char *why;  // the spindle rule's refusal; empty: none
        const char *gate; // part of the gate's refusal; empty: the switch goes out
    };
    const SpindleModes out = SpindleModes::output;
    const Case cases[] = {
        {out, MachState::IDLE, false, 0, false, "", ""},
        {out, MachState::HOLD, false, 0, false, "Machine is not ready.", ""},
        {out, MachState::CYCLE, false, 0, false, "Machine is not ready.", ""},
        {out, MachState::ESTOP, false, 0, false, "Machine is not ready.", ""},
        {out, MachState::NONE, false, 0, false, "Machine is not ready.", ""},
        {out, MachState::IDLE, true, 0, false, "A program is running.", ""},
        {out, MachState::HOLD, false, 0, true, "", ""},
        {out, MachState::IDLE, true, 0, true, "", ""},
        {out, MachState::IDLE, false, 1, false, "", ""},
        {out, MachState::HOLD, false, 1, false, "", ""},
        {out, MachState::IDLE, true, 3, false, "", ""},
        {out, MachState::CYCLE, true, 2, false, "", ""},
        {out, MachState::HOLD, false, 1, true, "", ""},
        {SpindleModes::calvera, MachState::IDLE, false, 0, false, "", ""},
        {SpindleModes::calvera, MachState::HOLD, false, 0, false, "", ""},
        {SpindleModes::manual, MachState::IDLE, true, 0, false, "", ""},
        {SpindleModes::manual, MachState::NONE, false, 1, false, "", "has not reported its state yet."},
        {SpindleModes::manual, MachState::CYCLE, true, 0, true, "", ""},
    };
    struct Switch {
        const char *name;
        // Builds the panel, has the board report every output `on`, taps output `n`.
        std::function<void(ControllerModel *, int n, bool on)> tap;
    };
    const Switch switches[] = {
        {"tool bar",
         [](ControllerModel *c, int n, bool on) {
             Toolbar bar(nullptr, c);
             emit c->hwEvents->gpio_output(OutputFlags{on, on, on, on});
             bar.outputButtons().at(n)->click();
         }},
        {"I/O tab",
         [](ControllerModel *c, int n, bool on) {
             IoWidget io(nullptr, c, false);
             emit c->hwEvents->gpio_output(OutputFlags{on, on, on, on});
             io.output_buttons[size_t(n)]->click();
         }},
    };
    for (const Switch &s : switches) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(s.name) + ": output " + std::to_string(c.output) + (c.on ? " off" : " on") +
                         " in " + machStateName(c.state).toStdString() + (c.streaming ? " while a job streams" : "") +
                         ", spindle mode " + std::to_string(int(c.mode)));
            Bench b;
            b.state()->handle_spindle_mode(int(c.mode));
            b.machState(c.state);
            b.state()->job_streaming = c.streaming;
            b.takeFrames();
            Answers answers({ok()});
            QSignalSpy refused(b.ctl()->gate, &MachineGate::refused);
            s.tap(b.ctl(), c.output, c.on);
            if (std::string(c.gate).size()) {
                EXPECT_TRUE(answers.seen.isEmpty());
                ASSERT_EQ(refused.count(), 1);
                EXPECT_TRUE(refused.at(0).at(0).toString().contains(QString::fromLatin1(c.gate)))
                    << refused.at(0).at(0).toString().toStdString();
                EXPECT_TRUE(b.takeFrames().isEmpty());
            } else if (std::string(c.why).empty()) {
                EXPECT_TRUE(answers.seen.isEmpty());
                EXPECT_EQ(refused.count(), 0);
                EXPECT_EQ(b.takeCommands(), QStringList{QStringLiteral("setOutput %1 %2").arg(c.output).arg(c.on ? 0 : 1)});
            } else {
                EXPECT_EQ(answers.seen,
                          QStringList{QStringLiteral("Error|Error starting spindle.\n") + QString::fromLatin1(c.why)});
                EXPECT_TRUE(b.takeFrames().isEmpty());
            }
            b.state()->job_streaming = false;
        }
    }
}
