// The outputs tab: taps ask for the opposite of the last report; looks follow reports.
#include "HomeBench.h"
#include "ui/home/IoWidget.h"
#include "ui/kit/SvgButton.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace hometest;

TEST(IoWidget, TapsFollowTheLastReport)
{
    Bench b;
    IoWidget w(nullptr, b.ctl(), false);
    // The pad now knows the machine is idle, but no output report has come: the buttons wear a
    // third look, neither on nor off.
    b.machState(MachState::IDLE);
    for (SvgButton *button : w.output_buttons)
        EXPECT_EQ(button->objectName(), "ToolbarMenuButton");
    // With no report yet, both taps ask for on. The second doesn't turn into a 0, because a tap
    // never changes what the widget believes; only a report does.
    w.output_buttons[2]->click();
    w.output_buttons[2]->click();
    // Indexes outside 0 to 3 must send nothing, so just the two taps above appear.
    w.toggle_output(4);
    w.toggle_output(-1);
    EXPECT_EQ(b.takeCommands(), QStringList({"setOutput 2 1", "setOutput 2 1"}));

    // Outputs 0 and 3 are reported on, so a tap on 0 asks for 0 and a tap on 1 asks for 1.
    emit b.bus()->gpio_output(OutputFlags{true, false, false, true});
    const char *names[4] = {"ToolbarButtonGreen", "ToolbarButton", "ToolbarButton", "ToolbarButtonGreen"};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(w.output_buttons[n]->objectName(), names[n]) << n;
    w.output_buttons[0]->click();
    w.output_buttons[1]->click();
    EXPECT_EQ(b.takeCommands(), QStringList({"setOutput 0 0", "setOutput 1 1"}));
}

TEST(IoWidget, LabelsFromTheSettingsAsPlainText)
{
    Bench b;
    IoWidget w(nullptr, b.ctl());
    EXPECT_EQ(w.output_buttons[3]->text(), "OUT3");
    b.settings()->set_parameter(MachSettings::output_labels,
                                QStringList({"  Vacuum ", "<b>Mist</b>", "Dust", "Lights"}));
    // The labels are taken on this signal, with outer spaces trimmed.
    emit b.bus()->settings_new_output_labels();
    EXPECT_EQ(w.output_buttons[0]->text(), "Vacuum");
    EXPECT_EQ(w.output_buttons[1]->text(), "<b>Mist</b>");
    EXPECT_EQ(w.output_buttons[1]->label()->textFormat(), Qt::PlainText);

    // A short list leaves the rest with their plain names.
    b.settings()->set_parameter(MachSettings::output_labels, QStringList({"Vacuum"}));
    emit b.bus()->settings_new_output_labels();
    EXPECT_EQ(w.output_buttons[1]->text(), "OUT1");
}
