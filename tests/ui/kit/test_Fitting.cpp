/*
 * Checks how the kit's widgets derive font, icon and picture sizes from the box they are given,
 * along with their signals, flashing and restyling. Most fitting tests put a widget on one shared
 * visible host, resize it, work out the available room again with the same text measuring
 * functions and let expect_tight judge the chosen size. Tests that set the application style sheet
 * clear it at their end, because it would otherwise reach the widgets of later tests.
 */
#include "ui/kit/FitFont.h"
#include "ui/kit/FlashingLabel.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizableListWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableRadioButton.h"
#include "ui/kit/ResizableToolButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"

#include "core/ResourcePath.h"

#include <QApplication>
#include <QLabel>
#include <QSvgWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The chosen size fits, and one point more would not (unless the cap was reached).
void expect_tight(int chosen, int upper, const std::function<bool(int)> &fits)
{
    // Size 1 passes unmeasured: it is the floor that is used even when nothing fits.
    EXPECT_TRUE(chosen == 1 || fits(chosen)) << "chosen " << chosen << " does not fit";
    // At the cap a larger size may well fit, so it is not tried: 200 is right even in a box with
    // room for 300.
    if (chosen < upper) {
        EXPECT_FALSE(fits(chosen + 1)) << "size " << chosen + 1 << " would still fit";
    }
}

QPixmap square_pixmap()
{
    QPixmap p(32, 32);
    p.fill(Qt::red);
    return p;
}

// Widgets are fitted on their resize events, which Qt delivers to shown widgets; a
// visible host without a layout lets each child take exactly the size a test gives it.
QWidget &host()
{
    // Made on first use, because a widget needs the application object to exist, and kept until
    // the process ends. Its 2400 x 2400 leaves room for the largest test widget, 2000 x 1000.
    static QWidget *h = [] {
        auto *w = new QWidget;
        w->resize(2400, 2400);
        w->show();
        return w;
    }();
    return *h;
}

// setParent hides a widget, so show has to come after it. The widgets are locals of the tests; on
// destruction they leave the host's child list, so the host does not delete them.
template <typename W> W &shown(W &w)
{
    w.setParent(&host());
    w.show();
    return w;
}

} // namespace

TEST(Bisection, FindsTheLargestFittingSizeInAtMostEightMeasurements)
{
    // The limits cover both ends: 0 means that nothing fits and still gives 1, while 250 lies
    // above the cap and gives 200. Eight halvings are enough, as 2^8 = 256 exceeds the 200
    // candidates.
    for (int limit : {0, 1, 2, 57, 100, 199, 200, 250}) {
        int calls = 0;
        const int best = bisect_font_size(200, [&](int pt) {
            ++calls;
            return pt <= limit;
        });
        EXPECT_EQ(best, std::clamp(limit, 1, 200)) << "limit " << limit;
        EXPECT_LE(calls, 8) << "limit " << limit;
    }
}

TEST(PushButton, TextFitsItsRectLessTheMarginAndRespectsTheCap)
{
    ResizablePushButton button("Metric\n[mm]");
    shown(button);
    button.resize(300, 100);
    const QString text = button.text();
    // The default margin is 6 px on each side, so 300 x 100 leaves 288 x 88 for the text, and the
    // height caps the search at 88 points.
    const int availW = 300 - 12, availH = 100 - 12;
    auto fits = [&](int pt) {
        const QSize s = text_size_multiline(font_at_points(button.font(), pt), text);
        return s.width() <= availW && s.height() <= availH;
    };
    const int chosen = button.font().pointSize();
    EXPECT_GT(chosen, 1);
    expect_tight(chosen, std::min(availH, 200), fits);

    // A new cap takes effect at once, without a resize, and still holds when the box grows
    // afterwards.
    button.setMaxFontSize(20);
    EXPECT_EQ(button.font().pointSize(), 20);
    button.resize(2000, 1000);
    EXPECT_EQ(button.font().pointSize(), 20);
}

TEST(PushButton, MarginFractionAndFixedMargin)
{
    ResizablePushButton button("Go");
    shown(button);
    button.resize(300, 80);
    EXPECT_EQ(button.marginFor(300, 80), 6);
    // The fraction is taken of the shorter side: 0.1 of 80 is 8, not 30. A fixed margin set later
    // replaces it, which is why setMargin(6) gives 6 again.
    button.setMarginPercentage(0.1);
    EXPECT_EQ(button.marginFor(300, 80), 8);
    button.setMargin(6);
    EXPECT_EQ(button.marginFor(300, 80), 6);
    button.setMargin(20);
    // A margin of 20 at top and bottom takes 40 of the 80 px.
    const int availH = 80 - 40;
    EXPECT_LE(text_size_multiline(button.font(), "Go").height(), availH);
}

TEST(PushButton, IconModeSizesTheIconNotTheFont)
{
    ResizablePushButton button(QIcon(square_pixmap()), "Home");
    shown(button);
    const int fontBefore = button.font().pointSize();
    button.resize(100, 100);
    const int line = button.fontMetrics().height();
    // The icon gets the 100 px less 12 px of margins and less one line of text below it, while the
    // font stays as it was.
    EXPECT_EQ(button.iconSize(), QSize(88 - line, 88 - line));
    EXPECT_EQ(button.font().pointSize(), fontBefore);
    button.resize(30, 30);
    // Here 30 - 12 = 18 px less a line of text would leave next to nothing, so the icon stops at
    // its floor of 16.
    EXPECT_EQ(button.iconSize(), QSize(16, 16));

    ResizablePushButton iconOnly{QIcon(square_pixmap()), QString()};
    shown(iconOnly);
    iconOnly.resize(100, 60);
    // With no text no line is set aside, and the icon is a square on the shorter side: 60 - 12 =
    // 48.
    EXPECT_EQ(iconOnly.iconSize(), QSize(48, 48));
    EXPECT_EQ(iconOnly.minimumSizeHint(), QSize(20, 20));
}

TEST(PushButton, EmptyTextKeepsItsFont)
{
    ResizablePushButton button;
    shown(button);
    const QFont before = button.font();
    // With no text there is nothing to measure, so a resize must not touch the font.
    button.resize(400, 300);
    EXPECT_EQ(button.font(), before);
}

TEST(Label, FitsOnOneLineAndFallsToOnePoint)
{
    ResizableLabel label("X 12.345 mm");
    shown(label);
    label.resize(400, 60);
    // A label takes its whole contents rectangle, without the 6 px margin the push button keeps.
    const QRect r = label.contentsRect();
    auto fits = [&](int pt) {
        const QSize s = text_size_single_line(font_at_points(label.font(), pt), label.text());
        return s.width() <= r.width() && s.height() <= r.height();
    };
    expect_tight(label.font().pointSize(), std::min(r.height(), 200), fits);

    label.setText("A very long text that cannot fit in a tiny label at all");
    // No size fits a 4 x 4 box, so the search ends at its floor.
    label.resize(4, 4);
    EXPECT_EQ(label.font().pointSize(), 1);
}

// A readout set on every status frame keeps a fit it need not search again; whatever it
// skips, each text ends tight in its box, as a freshly fitted label would have it.
TEST(Label, EachReadingIsFittedTightWhetherOrNotItsShapeChanged)
{
    ResizableLabel label("0.000");
    shown(label);
    label.resize(220, 60);
    const QRect r = label.contentsRect();
    // The order matters: a reading of the same shape, an exact repeat, longer ones, then much
    // shorter ones. A size wrongly kept from the text before would be too large or too small for
    // one of them.
    for (const char *text : {"12.345", "98.761", "98.761", "-1234.500", "-1111.111", "7.1", "W", "12.345"}) {
        label.setText(QString::fromLatin1(text));
        auto fits = [&](int pt) {
            const QSize s = text_size_single_line(font_at_points(label.font(), pt), label.text());
            return s.width() <= r.width() && s.height() <= r.height();
        };
        SCOPED_TRACE(text);
        expect_tight(label.font().pointSize(), std::min(r.height(), 200), fits);
    }
    label.resize(120, 40); // a new box refits the same text
    const QRect small = label.contentsRect();
    EXPECT_LE(text_size_single_line(label.font(), label.text()).width(), small.width());
}

TEST(Label, RefitsAfterARestyleThatChangesItsBox)
{
    // The rule matches nothing until the label is named Padded. Its border then takes 60 px each
    // way, leaving 240 x 40 of the 300 x 100 box.
    qApp->setStyleSheet("QLabel#Padded { border: 30px solid #000000; }");
    ResizableLabel label("Readout");
    shown(label);
    label.resize(300, 100);
    label.show();
    const int before = label.font().pointSize();
    QWidget *asWidget = &label; // the restyle goes through a plain widget pointer
    // The label's outer size does not change here, so no resize event can cause the refit; it has
    // to follow from the style change.
    set_widget_style(asWidget, "Padded");
    EXPECT_EQ(label.objectName(), "Padded");
    EXPECT_LT(label.font().pointSize(), before);
    EXPECT_LE(text_size_single_line(label.font(), "Readout").height(), label.contentsRect().height());
    // The style sheet belongs to the whole application and has to be cleared for the tests that
    // follow.
    qApp->setStyleSheet(QString());
}

TEST(Label, FlashAlternatesNamesAndRestoresTheNormalOne)
{
    ResizableLabel label("IDLE");
    shown(label);
    label.setNormalObjectName("StatusReadout");
    label.setFlashObjectNames("StatusFlashPrimary", "StatusFlashSecondary");
    // The shortest interval keeps the waits for a full cycle, secondary and back to primary,
    // brief.
    label.setFlashInterval(1);
    std::vector<QString> seen;
    label.setFlashing(true);
    seen.push_back(label.objectName());
    label.setFlashing(true); // already flashing: no second toggle, one timer
    EXPECT_EQ(label.objectName(), "StatusFlashPrimary");
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.objectName() == "StatusFlashSecondary"; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.objectName() == "StatusFlashPrimary"; }));
    label.setFlashing(false);
    // Stopping has to end the timer as well, or a late tick would put a flash name back over the
    // normal one.
    EXPECT_FALSE(label.flashTimer().isActive());
    EXPECT_EQ(label.objectName(), "StatusReadout");

    label.setFlashing(true);
    label.setNormalObjectName("StatusLabel"); // stored only while flashing
    EXPECT_EQ(label.objectName(), "StatusFlashPrimary");
    label.setFlashing(false);
    EXPECT_EQ(label.objectName(), "StatusLabel");

    ResizableLabel nameless("!");
    shown(nameless);
    // This label has neither a normal name nor an object name to return to, so it keeps the
    // primary flash name after flashing stops.
    nameless.setFlashObjectNames("A", "B");
    nameless.setFlashing(true);
    nameless.setFlashing(false);
    EXPECT_EQ(nameless.objectName(), "A");
}

TEST(OtherMembers, ListComboLineEditAndToolButton)
{
    ResizableListWidget list;
    shown(list);
    // A row count below 1 is raised to 1.
    list.setVisibleRows(0);
    EXPECT_EQ(list.visibleRows(), 1);
    list.setVisibleRows(10);
    list.resize(600, 400);
    {
        const QRect r = list.contentsRect();
        // 10 px are kept free on each side.
        const int availW = r.width() - 20, availH = r.height() - 20;
        auto fits = [&](int pt) {
            const QFont f = font_at_points(list.font(), pt);
            // The list is empty, so the size comes from a fixed reference text for the width and
            // from ten line heights for the ten visible rows, not from any items.
            return text_advance(f, ResizableListWidget::kReferenceText) <= availW &&
                   QFontMetrics(f).height() * 10 <= availH;
        };
        expect_tight(list.font().pointSize(), std::min(availH, 200), fits);
    }

    ResizableComboBox empty, withX;
    shown(empty);
    shown(withX);
    withX.addItem("X");
    for (auto *c : {&empty, &withX})
        c->resize(300, 80);
    // An empty box is fitted as if it held "X", so its font does not jump when a first item of
    // that kind is added.
    EXPECT_EQ(empty.font().pointSize(), withX.font().pointSize());
    EXPECT_TRUE(empty.styleSheet().contains("arrow_d.png"));
    EXPECT_TRUE(empty.styleSheet().contains(resource_path("res/arrow_d.png")));

    ResizableLineEdit edit;

    shown(edit);
    edit.resize(300, 70);
    // Only the height counts for a line edit, less 10 px at top and bottom, so text typed later
    // does not change the font.
    const int availH = edit.contentsRect().height() - 20;
    expect_tight(edit.font().pointSize(), std::min(availH, 200),
                 [&](int pt) { return QFontMetrics(font_at_points(edit.font(), pt)).height() <= availH; });

    ResizableToolButton tool;

    shown(tool);
    tool.setIcon(QIcon(square_pixmap()));
    tool.resize(100, 100);
    EXPECT_EQ(tool.iconSize(), QSize(88, 88));
    tool.setText("Home");
    tool.setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Qt sends no resize event when the size stays the same. The detour over 101 px makes the tool
    // button fit its icon again with the text now below it.
    tool.resize(100, 101);
    tool.resize(100, 100);
    EXPECT_EQ(tool.iconSize().height(), 88 - tool.fontMetrics().height());
}

TEST(CheckRadio, SignalOrderAndNoEmissionWithoutChange)
{
    ResizableCheckButton check("  Enable  ");
    shown(check);
    EXPECT_EQ(check.text(), "Enable");
    check.resize(300, 60);
    std::vector<std::string> log;
    QObject::connect(&check, &CheckButtonBase::toggled, [&](bool on) { log.push_back(on ? "toggled1" : "toggled0"); });
    QObject::connect(&check, &CheckButtonBase::clicked, [&](bool on) { log.push_back(on ? "clicked1" : "clicked0"); });
    // toggled comes before clicked. The two left clicks give four entries, the right click none,
    // setChecked(false) none as the button is already off, and setChecked(true) gives toggled
    // alone because nobody clicked.
    QTest::mouseClick(&check, Qt::LeftButton);
    QTest::mouseClick(&check, Qt::LeftButton);
    QTest::mouseClick(&check, Qt::RightButton);
    check.setChecked(false); // no change
    check.setChecked(true);
    EXPECT_EQ(log, (std::vector<std::string>{"toggled1", "clicked1", "toggled0", "clicked0", "toggled1"}));

    ResizableRadioButton radio("Metric");
    shown(radio);
    radio.resize(300, 60);
    log.clear();
    QObject::connect(&radio, &CheckButtonBase::toggled, [&](bool on) { log.push_back(on ? "toggled1" : "toggled0"); });
    QObject::connect(&radio, &CheckButtonBase::clicked, [&](bool on) { log.push_back(on ? "clicked1" : "clicked0"); });
    QTest::mouseClick(&radio, Qt::LeftButton);
    // A click cannot switch a radio button off, so it emits neither signal.
    QTest::mouseClick(&radio, Qt::LeftButton); // checked: nothing
    EXPECT_EQ(log, (std::vector<std::string>{"toggled1", "clicked1"}));
    EXPECT_TRUE(radio.isChecked());
}

TEST(CheckRadio, FitsAndPlacesIndicatorByAlignment)
{
    ResizableCheckButton check("Probe");
    shown(check);
    check.resize(400, 80);
    const int m = 6, availW = 400 - 12, availH = 80 - 12;
    auto fits = [&](int pt) {
        const QFont f = font_at_points(check.label()->font(), pt);
        const int h = QFontMetrics(f).height();
        // The indicator is a square as high as a line of text, h. The 15 px are 5 before it and 10
        // between it and the text; all of it must fit into 388 x 68.
        return 15 + h + text_size_multiline(f, "Probe").width() <= availW && h <= availH;
    };
    expect_tight(check.label()->font().pointSize(), std::min(availH, 200), fits);
    const int h = QFontMetrics(check.label()->font()).height();
    const int t = 15 + h + text_size_multiline(check.label()->font(), "Probe").width();
    // The indicator starts at 6 + 5 = 11 and is centred on the middle of the button, y = 40. The
    // label takes the width that is left.
    EXPECT_EQ(check.picture()->geometry(), QRect(m + 5, 40 - h / 2, h, h));
    EXPECT_EQ(check.label()->geometry(), QRect(m + 5 + h + 10, m, availW - h - 15, availH));
    check.setAlignment(Qt::AlignHCenter);
    // Indicator, gaps and text move as one block of width t. With t = 200 the picture starts at
    // 100 when centred, and at 400 - 6 - 200 - 5 = 189 when aligned right.
    EXPECT_EQ(check.picture()->x(), (400 - t) / 2);
    check.setAlignment(Qt::AlignRight);
    EXPECT_EQ(check.picture()->x(), 400 - m - t - 5);

    ResizableCheckButton blank;

    shown(blank);
    blank.resize(100, 40);
    const QRect pic = blank.picture()->geometry(), lab = blank.label()->geometry();
    // Without a text there is no fit to make, so picture and label stay where they are whatever
    // the new size.
    blank.resize(500, 200);
    EXPECT_EQ(blank.picture()->geometry(), pic);
    EXPECT_EQ(blank.label()->geometry(), lab);
}

TEST(SvgButton, ProportionsFromHeightAndShrinkWhenNarrow)
{
    const QString icon = resource_path("res/check.svg");
    SvgButton button(nullptr, icon, "  OK  ");
    shown(button);
    EXPECT_EQ(button.text(), "OK");
    // The caption lives in the child label. The base button's own text stays empty, or it would be
    // drawn as well.
    EXPECT_TRUE(button.QPushButton::text().isEmpty());
    button.resize(400, 40);
    // Both sizes follow from the height of 40: 24 px is 0.6 of it for the text, 32 px is 0.8 of it
    // for the picture.
    EXPECT_EQ(button.label()->font().pixelSize(), 24);
    EXPECT_EQ(button.picture()->size(), QSize(32, 32));

    button.resize(30, 40); // fixed part 20 + 32 + 5 = 57 is wider than the button
    // Both parts shrink by the same factor 30/57 and are rounded down: the text from 24 to 12, the
    // picture from 32 to 16.
    EXPECT_EQ(button.label()->font().pixelSize(), int(24 * (30.0 / 57)));
    EXPECT_EQ(button.picture()->size(), QSize(int(32 * (30.0 / 57)), int(32 * (30.0 / 57))));

    SvgButton wordy(nullptr, QString(), "A rather long caption");
    shown(wordy);
    wordy.resize(120, 40);
    QFont f = wordy.label()->font();
    f.setPixelSize(24);
    const int textW = text_advance(f, "A rather long caption");
    // The expected size below holds only if the caption overflows at 24 px, so this is checked
    // first.
    ASSERT_GT(textW + 20, 120);
    // Without a picture only 20 px are fixed, leaving 100 for the text. A caption 250 px wide at
    // 24 px would get int(9.6) = 9.
    EXPECT_EQ(wordy.label()->font().pixelSize(), std::max(1, int(24 * double(120 - 20) / textW)));

    button.setMaxFontSize(10);
    button.setMaxIconSize(12);
    button.resize(400, 40);
    EXPECT_EQ(button.label()->font().pixelSize(), 10);
    EXPECT_EQ(button.picture()->size(), QSize(12, 12));
}

TEST(SvgButton, PictureGivesWayBeforeTheText)
{
    // A tool bar button: 70 px high, about 105 px wide, with a picture and a word.
    const QString icon = resource_path("res/filemanager.svg");
    SvgButton button(nullptr, icon, "FILES");
    shown(button);
    button.resize(105, 70);
    // From the height of 70 come 42 px for the text and 56 for the picture. The fixed part is 20 +
    // 56 + 5 = 81, which leaves only 24 px of the 105 for the word.
    const int fontPx = 42, iconPx = 56, fixed = 20 + iconPx + 5;
    QFont f = button.label()->font();
    f.setPixelSize(fontPx);
    const int textW = text_advance(f, "FILES");
    ASSERT_GT(textW + fixed, 105);
    // The picture shrinks first, down to half its side.
    const int give = std::min(textW + fixed - 105, iconPx - iconPx / 2);
    EXPECT_EQ(button.picture()->width(), iconPx - give);
    // If the word were 120 px wide, the picture would give up its limit of 28, the room would be
    // 105 - 53 = 52, and the font int(42 * 52 / 120) = 18. With the full picture it would be 8.
    const int room = 105 - (fixed - give);
    const int expected = textW > room ? int(fontPx * double(room) / textW) : fontPx;
    EXPECT_EQ(button.label()->font().pixelSize(), expected);
    // Twice what the text got when the picture kept its whole side.
    EXPECT_GE(expected, 2 * int(fontPx * double(105 - fixed) / textW));
    // The 25 px are the fixed 20 and the gap of 5; label and picture together must not force the
    // button wider than it is.
    EXPECT_LE(button.label()->minimumWidth() + button.picture()->width() + 25, 105);

    // With room to spare the picture keeps its side.
    button.resize(400, 70);
    EXPECT_EQ(button.picture()->width(), iconPx);
    EXPECT_EQ(button.label()->font().pixelSize(), fontPx);
}

TEST(SetWidgetStyle, ReachesTheKitSetterThroughAPlainWidgetPointer)
{
    qApp->setStyleSheet("QLabel#Red { color: #ff0000; } QLabel#Blue { color: #0000ff; }");
    SvgButton svg(nullptr, QString(), "Run");
    shown(svg);
    ResizableCheckButton check("Tick");
    shown(check);
    QLabel plain("Plain");
    shown(plain);
    // The kit widgets pass the name on to their inner label, where a QLabel rule can match it; a
    // plain label takes the name itself.
    for (QWidget *w : std::initializer_list<QWidget *>{&svg, &check, &plain})
        set_widget_style(w, "Red");
    EXPECT_EQ(svg.label()->objectName(), "Red");
    EXPECT_EQ(check.label()->objectName(), "Red");
    EXPECT_EQ(plain.objectName(), "Red");
    plain.show();
    EXPECT_EQ(plain.palette().color(QPalette::WindowText), QColor("#ff0000"));
    // Qt does not look at style rules again just because an object name changes. The new colour
    // shows that the style was applied afresh.
    set_widget_style(&plain, "Blue");
    EXPECT_EQ(plain.palette().color(QPalette::WindowText), QColor("#0000ff"));
    set_widget_style(&plain, "Blue");
    EXPECT_EQ(plain.palette().color(QPalette::WindowText), QColor("#0000ff"));
    qApp->setStyleSheet(QString());
}

TEST(FlashingLabel, StylesItselfInline)
{
    FlashingLabel label;
    EXPECT_TRUE(label.styleSheet().contains("#ADB5BD"));
    label.setState(FlashingLabel::State::Ready);
    EXPECT_TRUE(label.styleSheet().contains("#008966"));
    label.setState(FlashingLabel::State::Error);
    EXPECT_TRUE(label.styleSheet().contains("#dd2909"));
    // The second error colour is not set by setState; it comes from a timer, so the event loop has
    // to run first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.styleSheet().contains("#ecff44"); }, 60000));
    // Leaving the error state has to drop the flash colour at once, whichever of the two was
    // showing.
    label.setState(FlashingLabel::State::Busy);
    EXPECT_TRUE(label.styleSheet().contains("#ADB5BD"));
}
