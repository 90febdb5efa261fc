// The work offsets tab: the table's texts in both unit modes, renaming, selecting a
// system, typing offsets, and reports that are no offsets of ours.
#include "HomeBench.h"
#include "ui/home/OffsetWidget.h"

#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace hometest;

namespace {

QStringList rowTexts(const OffsetWidget &w, int row)
{
    QStringList out;
    for (int column = 1; column < 6; ++column)
        out << w.cellText(row, column);
    return out;
}

} // namespace

TEST(OffsetWidget, TableTextsInBothUnits)
{
    Bench b;
    OffsetWidget w(nullptr, b.ctl());
    ASSERT_EQ(w.table()->rowCount(), 9);
    EXPECT_EQ(rowTexts(w, 0), QStringList({"G54", "0", "0", "0", "0"}));
    EXPECT_EQ(w.cellText(6, 1), "G59.1");
    EXPECT_EQ(w.cellText(8, 1), "G59.3");

    emit b.bus()->work_offsets(WorkOffset{1, {12.3456, 10.0, -0.0, 90.0}});
    EXPECT_EQ(rowTexts(w, 1), QStringList({"G55", "12.346", "10.0", "-0.0", "90.0"}));

    b.state()->units = QStringLiteral("imperial");
    emit b.bus()->current_units(QStringLiteral("imperial"));
    EXPECT_EQ(rowTexts(w, 0), QStringList({"G54", "0.0", "0.0", "0.0", "0"}));
    emit b.bus()->work_offsets(WorkOffset{2, {25.4, 12.35, 0, 90.0}});
    EXPECT_EQ(rowTexts(w, 2), QStringList({"G56", "1.0", "0.4862", "0.0", "90.0"}));
}

TEST(OffsetWidget, ReportsOutsideTheNineSystemsAreIgnored)
{
    Bench b;
    OffsetWidget w(nullptr, b.ctl());
    emit b.bus()->work_offsets(WorkOffset{9, {1, 2, 3, 4}});
    emit b.bus()->work_offsets(WorkOffset{-1, {1, 2, 3, 4}});
    emit b.bus()->work_offsets(WorkOffset{0, {1, 2, 3}});
    emit b.bus()->work_offsets(WorkOffset{0, {1, 2, 3, 4, 5}});
    ASSERT_EQ(w.table()->rowCount(), 9);
    for (int row = 0; row < 9; ++row)
        EXPECT_EQ(w.cellText(row, 2), "0");
    emit b.bus()->work_offsets(WorkOffset{8, {1, 2, 3, 4}});
    EXPECT_EQ(w.cellText(8, 5), "4.0");
}

TEST(OffsetWidget, RenameSelectAndSetValues)
{
    Bench b;
    OffsetWidget w(nullptr, b.ctl());
    b.machState(MachState::IDLE);
    {
        Answers answers({type(QStringLiteral("Fixture plate 15")), type(QStringLiteral("Twelve chars")), cancel()});
        w.handle_cell_click(1, 0);
        w.handle_cell_click(2, 0);
        w.handle_cell_click(2, 0);
    }
    EXPECT_EQ(w.cellText(1, 1), "G55 Fixture plat...");
    EXPECT_EQ(w.cellText(2, 1), "G56 Twelve chars");
    EXPECT_EQ(b.settings()->getStringList("offset_names").mid(0, 3),
              QStringList({"", "Fixture plat...", "Twelve chars"}));

    // A name is the operator's text, never markup.
    {
        Answers answers({type(QStringLiteral("<b>bold</b>"))});
        w.handle_cell_click(3, 0);
    }
    auto *label = qobject_cast<QLabel *>(w.table()->cellWidget(3, 1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    {
        Answers answers({press(QMessageBox::Yes), press(QMessageBox::No)});
        w.handle_cell_click(7, 1);
        w.handle_cell_click(0, 1);
        EXPECT_EQ(answers.seen, QStringList({"Coord Select|Confirm load G59.2 offsets?", "Coord Select|Confirm load G54 offsets?"}));
    }
    EXPECT_EQ(b.takeCommands(), QStringList({"sendMdi >G59.2"}));

    b.state()->units = QStringLiteral("imperial");
    {
        Answers answers({type("2"), type("45"), cancel()});
        w.handle_cell_click(1, 3);
        w.handle_cell_click(0, 5);
        w.handle_cell_click(0, 2);
    }
    EXPECT_EQ(b.takeCommands(), QStringList({"setWorkOffset 1 1 50.8", "setWorkOffset 0 3 45"}));
    {
        // A number that is no offset (inf once in millimetres) is refused, not sent.
        Answers answers({type("1e308"), ok()});
        w.handle_cell_click(2, 2);
        EXPECT_EQ(answers.seen, QStringList{"Error|Value out of range"});
    }
    EXPECT_TRUE(b.takeCommands().isEmpty());
    // The table waits for the board's report.
    EXPECT_EQ(w.cellText(1, 3), "0");
}

TEST(OffsetWidget, TapsOutsideIdleDoNothing)
{
    Bench b;
    OffsetWidget w(nullptr, b.ctl());
    b.machState(MachState::HOLD);
    Answers answers;
    for (int column = 0; column < 6; ++column)
        w.handle_cell_click(4, column);
    EXPECT_TRUE(answers.seen.isEmpty());
    EXPECT_TRUE(b.takeFrames().isEmpty());
}

// The board answers a coordinate read-back (one at every start of a job that sets its
// units or system) with nine reports: each changes its own row's texts, never remakes the
// table's widgets, which held the panel for seconds on a loaded machine.
TEST(OffsetWidget, ReportsChangeTextsNotTheCellsWidgets)
{
    Bench b;
    OffsetWidget w(nullptr, b.ctl());
    std::vector<QPointer<QWidget>> cells;
    for (int row = 0; row < OffsetWidget::kRows; ++row)
        for (int column = 0; column < 6; ++column)
            cells.emplace_back(w.table()->cellWidget(row, column));
    ASSERT_TRUE(std::all_of(cells.begin(), cells.end(), [](const QPointer<QWidget> &c) { return !c.isNull(); }));

    for (int row = 0; row < OffsetWidget::kRows; ++row)
        emit b.bus()->work_offsets(WorkOffset{row, {double(row), 2.5, -1, 0}, {}});
    b.state()->units = QStringLiteral("imperial");
    emit b.bus()->current_units(QStringLiteral("imperial"));
    {
        b.machState(MachState::IDLE);
        Answers answers({type(QStringLiteral("Vice"))});
        w.handle_cell_click(4, 0);
    }

    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_FALSE(cells[i].isNull()) << "row " << i / 6 << " column " << i % 6 << " was remade";
        if (!cells[i].isNull()) {
            EXPECT_EQ(w.table()->cellWidget(int(i / 6), int(i % 6)), cells[i].data());
        }
    }
    EXPECT_EQ(w.table()->rowCount(), OffsetWidget::kRows);
    EXPECT_EQ(rowTexts(w, 4), QStringList({"G58 Vice", "0.1575", "0.0984", "-0.0394", "0.0"}));
    EXPECT_EQ(rowTexts(w, 8), QStringList({"G59.3", "0.315", "0.0984", "-0.0394", "0.0"}));
}
