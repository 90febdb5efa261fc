// The MACRO tab's grid and checks, and the macro editor with the "macros" key.
#include "HomeBench.h"
#include "support/BoardSimFixture.h"
#include "ui/home/MacroEditDialog.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace hometest;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

TEST(MacroWidget, GridColoursAndTapChecks)
{
    Bench b;
    QTemporaryDir dir;
    QList<MacroSlots::Slot> entries = MacroSlots::read(*b.settings());
    entries[1] = {QStringLiteral("Park"), true, writeFile(dir, QStringLiteral("park.nc"), "G0 X0\n")};
    entries[2] = {QStringLiteral("Gone"), true, dir.filePath(QStringLiteral("gone.nc"))};
    entries[3] = {QStringLiteral("Empty"), true, QString()};
    entries[4] = {QStringLiteral("Broken"), true, writeFile(dir, QStringLiteral("bad.nc"), "G0 X1\nG99 X1\n")};
    MacroSlots::write(*b.settings(), entries);

    MacroWidget w(nullptr, b.ctl());
    auto colour = [&](int slot) { return w.table->item(slot / 3, slot % 3)->background().color(); };
    EXPECT_EQ(colour(0), QColor(128, 128, 128));
    EXPECT_EQ(colour(1), QColor(52, 84, 117));
    EXPECT_EQ(colour(2), QColor(128, 0, 0));
    EXPECT_EQ(colour(3), QColor(128, 0, 0));
    EXPECT_EQ(qobject_cast<ResizableLabel *>(w.table->cellWidget(0, 1))->text(), "Park");
    EXPECT_EQ(qobject_cast<ResizableLabel *>(w.table->cellWidget(3, 2))->text(), "Macro12");

    b.machState(MachState::CYCLE);
    {
        Answers answers({ok()});
        w.handle_cell_click(0, 1);
        EXPECT_EQ(answers.seen, QStringList{"Error|Execute macro failed.\nMachine not ready."});
    }
    b.machState(MachState::IDLE);
    {
        Answers answers({ok(), ok(), ok()});
        w.handle_cell_click(0, 0);
        w.handle_cell_click(0, 2);
        w.handle_cell_click(1, 0);
        EXPECT_EQ(answers.seen, QStringList({"Error|Macro not assigned.", "Error|Unabled to find macro file.",
                                             "Error|Unabled to find macro file."}));
    }
    EXPECT_FALSE(w.runInProgress());

    // The job's START went first: the machine is still IDLE while the job fills the planner.
    b.state()->job_streaming = true;
    {
        Answers answers({ok()});
        w.handle_cell_click(0, 1);
        EXPECT_EQ(answers.seen, QStringList{"Error|Execute macro failed.\nA program is running."});
    }
    b.state()->job_streaming = false;
    EXPECT_FALSE(w.runInProgress());

    // The machine leaves IDLE while the macro is analysed: no streamer is made.
    {
        Answers answers({ok()});
        w.handle_cell_click(0, 1);
        EXPECT_TRUE(b.state()->macro_pending);
        b.machState(MachState::HOLD);
        ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 30000));
        EXPECT_EQ(answers.seen, QStringList{"Error|Execute macro failed.\nMachine not ready."});
        EXPECT_EQ(w.gcodeSender, nullptr);
        EXPECT_FALSE(w.runInProgress());
        EXPECT_FALSE(b.state()->macro_pending);
        EXPECT_FALSE(b.state()->macro_running);
    }
    b.machState(MachState::IDLE);

    // A dialect error: the analyser's text on the next line, and the tab idle again.
    {
        Answers answers({ok()});
        w.handle_cell_click(1, 1);
        ASSERT_TRUE(boardsim::waitUntil([&] { return !w.runInProgress(); }, 60000));
        ASSERT_EQ(answers.seen.size(), 1);
        EXPECT_TRUE(answers.seen[0].startsWith(QLatin1String("Error|Error executing macro:\nError"))) << answers.seen[0].toStdString();
    }
    EXPECT_FALSE(b.state()->macro_running);
}

TEST(MacroEditDialog, SlotsNamesAndSaving)
{
    Bench b;
    QTemporaryDir dir;
    {
        MacroEditDialog d;
        ASSERT_EQ(d.macroList->count(), 12);
        EXPECT_EQ(d.macroList->itemText(0), "Macro1");
        EXPECT_EQ(d.macroList->itemText(11), "Macro12");
        EXPECT_EQ(d.fileButton->text(), "Select file...");
        EXPECT_FALSE(d.saveButton->isEnabled());
        EXPECT_EQ(d.saveButton->objectName(), "SettingsDisabled");

        // A long name is cut to 20 characters and "...".
        Answers answers({type(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"))});
        d.edit_name();
        EXPECT_EQ(d.nameButton->text(), "ABCDEFGHIJKLMNOPQRST...");
        EXPECT_TRUE(d.saveButton->isEnabled());
        EXPECT_EQ(d.saveButton->objectName(), "SettingsModified");
        const QString file = writeFile(dir, QStringLiteral("probe.nc"), "G0 X0\n");
        d.chooseFile = [&]() -> std::optional<QString> { return file; };
        d.select_file();
        EXPECT_EQ(d.fileButton->text(), "probe.nc");
        d.handle_save_click();
        const QList<MacroSlots::Slot> stored = MacroSlots::read(*b.settings());
        EXPECT_EQ(stored[0].name, "ABCDEFGHIJKLMNOPQRST...");
        EXPECT_EQ(stored[0].file, file);
        EXPECT_EQ(d.macroList->itemText(0), "ABCDEFGHIJKLMNOPQRST...");
        for (int i = 1; i < 12; ++i) {
            EXPECT_EQ(stored[i].name, MacroSlots::defaultName(i));
            EXPECT_FALSE(stored[i].hasFile);
        }
        d.user_confirm();
    }
    {
        MacroEditDialog d;
        // Rename slot 2, pick slot 5, answer No: slot 2 keeps its name.
        d.macroList->setCurrentIndex(1);
        {
            Answers answers({type(QStringLiteral("Spoil")), press(QMessageBox::No)});
            d.edit_name();
            d.macroList->setCurrentIndex(4);
        }
        EXPECT_EQ(d.current_index, 4);
        EXPECT_FALSE(d.saveButton->isEnabled());
        EXPECT_EQ(MacroSlots::read(*b.settings())[1].name, "Macro2");
        // Again with Yes: slot 2 is stored and listed under its new name.
        d.macroList->setCurrentIndex(1);
        {
            Answers answers({type(QStringLiteral("Spindle warm")), press(QMessageBox::Yes)});
            d.edit_name();
            d.macroList->setCurrentIndex(4);
        }
        EXPECT_EQ(MacroSlots::read(*b.settings())[1].name, "Spindle warm");
        EXPECT_EQ(d.macroList->itemText(1), "Spindle warm");
        EXPECT_EQ(d.current_index, 4);
        EXPECT_EQ(d.nameButton->text(), "Macro5");
        // Clear on slot 7 without Save changes nothing stored.
        d.macroList->setCurrentIndex(0);
        d.handle_clear_click();
        EXPECT_EQ(d.nameButton->text(), "Macro1");
        EXPECT_EQ(d.fileButton->text(), "Select file...");
        d.user_confirm();
    }
    EXPECT_EQ(MacroSlots::read(*b.settings())[0].name, "ABCDEFGHIJKLMNOPQRST...");

    // A file that vanished shows "Invalid file." and a save drops it.
    QFile::remove(MacroSlots::read(*b.settings())[0].file);
    MacroEditDialog d;
    EXPECT_EQ(d.fileButton->text(), "Invalid file.");
    d.handle_save_click();
    EXPECT_FALSE(MacroSlots::read(*b.settings())[0].hasFile);
    EXPECT_EQ(MacroSlots::read(*b.settings()).size(), 12);
    d.user_confirm();
}

} // namespace
