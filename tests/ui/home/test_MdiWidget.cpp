// The MDI tab: what is recorded and sent, refusals, the history and the keyboard.
#include "HomeBench.h"
#include "ui/home/MdiWidget.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizableListWidget.h"
#include "ui/kit/SvgButton.h"

#include <gtest/gtest.h>

using namespace hometest;

namespace {

QStringList history(const MdiWidget &w)
{
    QStringList out;
    for (int i = 0; i < w.mdi_history->count(); ++i)
        out << w.mdi_history->item(i)->text();
    return out;
}

} // namespace

TEST(MdiWidget, LinesRecordedAndSent)
{
    struct Case {
        const char *typed;
        const char *recorded; // nullptr: nothing
        const char *sent;     // nullptr: nothing
    };
    const Case cases[] = {
        {"g0 x10 y10", "G0 X10 Y10", ">G0X10Y10"},
        {"G1 X5 (fast) F100", "G1 X5 (FAST) F100", ">G1X5(FAST)F100"},
        {"  (just a note)", "  (JUST A NOTE)", nullptr},
        {"\t; comment", "\t; COMMENT", nullptr},
        {"   ", "   ", nullptr},
        {"", nullptr, nullptr},
        {"g1\u00a0x1\u2003y2", "G1\u00a0X1\u2003Y2", ">G1X1Y2"},
        {"m3 s1000 ; on", "M3 S1000 ; ON", ">M3S1000;ON"},
    };
    Bench b;
    MdiWidget w(nullptr, b.ctl());
    b.machState(MachState::IDLE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        w.mdi_history_clear();
        w.entryBox->setText(QString::fromUtf8(c.typed));
        w.mdi_execute->click();
        EXPECT_EQ(history(w), c.recorded ? QStringList{QString::fromUtf8(c.recorded)} : QStringList{});
        EXPECT_EQ(b.takeCommands(), c.sent ? QStringList{QLatin1String("sendMdi ") + QString::fromUtf8(c.sent)} : QStringList{});
        EXPECT_TRUE(w.entryBox->text().isEmpty());
    }
}

TEST(MdiWidget, HistoryNewestFirstAndRecall)
{
    Bench b;
    MdiWidget w(nullptr, b.ctl());
    b.machState(MachState::IDLE);
    for (const char *line : {"g0 x1", "g0 x2", "g0 x1"}) {
        w.entryBox->setText(QString::fromLatin1(line));
        emit w.entryBox->returnPressed();
    }
    EXPECT_EQ(history(w), QStringList({"G0 X1", "G0 X2", "G0 X1"}));
    b.takeFrames();
    w.history_clicked(w.mdi_history->item(1));
    EXPECT_EQ(w.entryBox->text(), "G0 X2");
    EXPECT_TRUE(b.takeFrames().isEmpty());
    w.mdi_execute->click();
    EXPECT_EQ(history(w).first(), "G0 X2");
    EXPECT_EQ(b.takeCommands(), QStringList({"sendMdi >G0X2"}));
    w.clearButton()->click();
    EXPECT_TRUE(history(w).isEmpty());
}

TEST(MdiWidget, NotReadyRefusesAndExecuteFollowsTheState)
{
    Bench b;
    MdiWidget w(nullptr, b.ctl());
    EXPECT_FALSE(w.mdi_execute->isEnabled());
    EXPECT_EQ(w.mdi_execute->objectName(), "JogButtonDisabled");
    b.machState(MachState::IDLE);
    EXPECT_TRUE(w.mdi_execute->isEnabled());
    EXPECT_EQ(w.mdi_execute->objectName(), "JogButton");
    b.machState(MachState::HOLD);
    EXPECT_FALSE(w.mdi_execute->isEnabled());

    Answers answers({ok()});
    w.entryBox->setText(QStringLiteral("g0 x1"));
    emit w.entryBox->returnPressed();
    EXPECT_EQ(answers.seen, QStringList({"MDI Error|MDI Error: Machine is not ready"}));
    EXPECT_EQ(w.entryBox->text(), "g0 x1");
    EXPECT_TRUE(history(w).isEmpty());
    EXPECT_TRUE(b.takeFrames().isEmpty());
}

TEST(MdiWidget, ALineTooLongForAFrameIsRefused)
{
    Bench b;
    MdiWidget w(nullptr, b.ctl());
    b.machState(MachState::IDLE);
    // 3 bytes each in UTF-8: more than a frame carries, though the entry holds it.
    const QString text = QStringLiteral("G1X") + QString(30000, QChar(0x20AC));
    {
        Answers answers({ok()});
        w.entryBox->setText(text);
        w.mdi_execute->click();
        ASSERT_EQ(answers.seen.size(), 1);
        EXPECT_TRUE(answers.seen[0].startsWith("MDI Error|MDI Error: The line is too long to send"));
    }
    EXPECT_TRUE(b.takeFrames().isEmpty());
    EXPECT_EQ(w.entryBox->text(), text);

    // The longest line that fits goes whole, with its length in the frame.
    const QString longest = QString(MdiWidget::kMaxLineBytes, QLatin1Char('X'));
    w.entryBox->setMaxLength(MdiWidget::kMaxLineBytes);
    w.entryBox->setText(longest);
    w.mdi_execute->click();
    const QList<QByteArray> frames = b.takeFrames();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].size(), 0xFFFF);
    EXPECT_EQ(quint8(frames[0][1]) | (quint8(frames[0][2]) << 8), 0xFFFF);
}

TEST(MdiWidget, PortraitKeyboardTypesAtTheCursorAndDeletesAtTheEnd)
{
    Bench b(ScreenOrientation::PORTRAIT);
    MdiWidget w(nullptr, b.ctl());
    ASSERT_NE(w.keyboard(), nullptr);
    w.entryBox->setText(QStringLiteral("G0X1"));
    w.entryBox->setCursorPosition(2);
    emit w.keyboard()->key_pressed(QStringLiteral("Y"));
    EXPECT_EQ(w.entryBox->text(), "G0YX1");
    w.entryBox->setCursorPosition(1);
    emit w.keyboard()->backpace_pressed();
    EXPECT_EQ(w.entryBox->text(), "G0YX");
    EXPECT_EQ(w.entryBox->cursorPosition(), 4);

    Bench landscape;
    MdiWidget wide(nullptr, landscape.ctl());
    EXPECT_EQ(wide.keyboard(), nullptr);
}
