/*
 * Checks the kit's entry widgets: number formatting, the numeric and text dialogs, the embedded
 * keypad, the on-screen keyboard, and a few small widgets for dials and taps. The dialog tests
 * queue a lambda with when_modal, open the dialog through its blocking static call, find it among
 * the window's children and press its keys; then they compare the returned pair and check that the
 * blur and the dialog are gone. The other widgets are built directly and driven by clicks, signals
 * and setters. Blur, default locale and application style sheet are process-wide, so they are put
 * back after use.
 */
#include "KitTestUtil.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ClickableLabel.h"
#include "ui/kit/ClickableLineEdit.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/kit/Keypad.h"
#include "ui/kit/NoWrapDialWidget.h"
#include "ui/kit/NumberText.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

using kittest::is_kit_modal;
using kittest::when_modal;

namespace {

// Unlike a bare window, this one has the blur set up from the start, since the entry dialogs are
// expected to switch it on while open and off again on return.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Blur::reset();
        window.resize(800, 1280);
        window.show();
        init_blur(&window);
    }
    void TearDown() override
    {
        Blur::reset();
        // One table row switches the default locale to German; restoring it here also covers a
        // test that stops early.
        QLocale::setDefault(QLocale::c());
    }
    // Searches children at any depth, so a dialog left behind by a finished call is counted as
    // long as the window owns it.
    int dialogCount() const { return window.findChildren<QDialog *>().size(); }

    QMainWindow window;
};

// Presses keys of the numeric pad: a digit or "." or "+/-", "<" backspace, "type:X" types
// X straight into the line (as a desktop keyboard would), "accept", "return", "cancel".
void press(NumericEntry *entry, const std::vector<QString> &keys)
{
    // Words with a meaning of their own are matched first; what remains, such as "7", "." or
    // "+/-", is looked up as a pad key. For "type:2e3", mid(5) drops the prefix and sends 2, e and
    // 3 to the line as keystrokes.
    for (const QString &k : keys) {
        if (k == "<")
            entry->backspaceKey()->click();
        else if (k == "accept")
            entry->acceptKey()->click();
        else if (k == "cancel")
            entry->cancelKey()->click();
        else if (k == "return")
            QTest::keyClick(entry->entry(), Qt::Key_Return);
        else if (k.startsWith("type:"))
            QTest::keyClicks(entry->entry(), k.mid(5));
        else
            entry->key(k)->click();
    }
}

} // namespace

TEST(NumberText, ShortestFloatForm)
{
    // The text is the shortest that reads back as the same double, and whole numbers keep ".0".
    // Plain digits reach from 0.0001 up to 1e15; 1e-05 and 1e16 already take an exponent, and the
    // sum 0.1 + 0.2 needs 17 digits.
    const std::pair<double, const char *> rows[] = {
        {5.0, "5.0"},      {0.25, "0.25"},     {-0.0, "-0.0"},     {1e-05, "1e-05"}, {0.0001, "0.0001"},
        {1e16, "1e+16"},   {1e15, "1000000000000000.0"}, {1.5e-07, "1.5e-07"}, {-100000.0, "-100000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (auto [value, text] : rows)
        EXPECT_EQ(float_text(value), QString(text)) << text;
}

TEST(NumberText, SignKeyTable)
{
    // Unsigned whole numbers stay integers: "007" becomes "-7", and "0" stays "0" because an
    // integer has no negative zero. Text with a sign, point or exponent comes back in float form,
    // so "-7" gives "7.0", "1e5" gives "-100000.0" and "0.0" gives "-0.0".
    const std::pair<const char *, const char *> rows[] = {
        {"7", "-7"},       {"007", "-7"},   {"0", "0"},           {"-7", "7.0"},   {"1.50", "-1.5"},
        {"0.0", "-0.0"},   {"1e5", "-100000.0"}, {"0.5", "-0.5"}, {"-0.5", "0.5"}, {"12", "-12"},
        {"-12", "12.0"},
    };
    for (auto [in, out] : rows) {
        const auto negated = negate_entry(in);
        // Stops before the optional is dereferenced empty.
        ASSERT_TRUE(negated.has_value()) << in;
        EXPECT_EQ(*negated, QString(out)) << in;
    }
    for (const char *unreadable : {"", "-", ".", "-."})
        EXPECT_FALSE(negate_entry(unreadable).has_value()) << unreadable;
}

TEST_F(EntryTest, GetNumberTable)
{
    struct Row {
        const char *what;
        double initial;
        // Chooses the int or the double overload of getNumber, which decides whether the entry
        // opens with "5" or "5.0".
        bool integerInitial;
        std::vector<QString> keys;
        double value;
        bool accepted;
        bool germanLocale = false;
    };
    // A refused or cancelled entry returns 0 with false, never the initial value: "cancel" starts
    // at 3, types 9 and still yields 0. Accept on a lone "-" closes the dialog that way, while
    // return leaves it open, so that row needs "cancel" to end. In the second-point row the keys 1
    // . 5 . 2 leave "1.52".
    const Row rows[] = {
        {"empty entry", 0, true, {"<", "accept"}, 0, false},
        {"lone minus", 0, true, {"<", "type:-", "accept"}, 0, false},
        {"lone point", 0, true, {".", "accept"}, 0, false},
        {"12 and a point", 0, true, {"1", "2", ".", "accept"}, 12.0, true},
        {"first digit replaces the initial value", 5, true, {"7", "accept"}, 7, true},
        {"second point refused", 0, true, {"1", ".", "5", ".", "2", "accept"}, 1.52, true},
        {"sign key", 2.5, false, {"+/-", "accept"}, -2.5, true},
        {"cancel", 3, true, {"9", "cancel"}, 0, false},
        {"return accepts a complete number", 0, true, {"3", "return"}, 3, true},
        {"return ignored on a lone minus", 0, true, {"<", "type:-", "return", "cancel"}, 0, false},
        {"exponent", 0, true, {"type:2e3", "accept"}, 2000, true},
        {"german locale: point read, comma refused", 2.5, false, {"<", "1", "type:,", ".", "5", "accept"}, 1.5, true,
         true},
    };
    for (const Row &row : rows) {
        // Set before the dialog is built and again for each row, so no row inherits the locale of
        // the one before.
        QLocale::setDefault(row.germanLocale ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
        bool sawModal = false;
        when_modal([&](QWidget *modal) {
            sawModal = true;
            EXPECT_TRUE(is_kit_modal(modal)) << row.what;
            EXPECT_TRUE(Blur::is_enabled()) << row.what;
            auto *entry = window.findChild<NumericEntry *>();
            ASSERT_NE(entry, nullptr);
            // The initial text starts fully selected, which is why the first key replaces it: 5
            // followed by the key 7 gives 7, not 57.
            EXPECT_EQ(entry->entry()->selectedText(), entry->entry()->text()) << row.what;
            press(entry, row.keys);
        });
        const auto result = row.integerInitial
                                ? NumericEntry::getNumber(&window, "Feed", "Feed rate", int(row.initial))
                                : NumericEntry::getNumber(&window, "Feed", "Feed rate", row.initial);
        EXPECT_TRUE(sawModal);
        EXPECT_DOUBLE_EQ(result.first, row.value) << row.what;
        EXPECT_EQ(result.second, row.accepted) << row.what;
        EXPECT_FALSE(Blur::is_enabled()) << row.what;
        EXPECT_EQ(dialogCount(), 0) << row.what << ": the dialog outlived getNumber";
    }
}

TEST_F(EntryTest, InitialValueIsWrittenAsTheCallerHoldsIt)
{
    const std::pair<double, const char *> doubles[] = {{5.0, "5.0"}, {0.25, "0.25"}, {1e-05, "1e-05"}, {1e16, "1e+16"}};
    std::vector<QString> seen;
    // Queues one look at the next dialog: it records the opening text and cancels. It has to be
    // called before each getNumber, because that call blocks until the dialog closes.
    auto capture = [&] {
        when_modal([&](QWidget *) {
            auto *entry = window.findChild<NumericEntry *>();
            seen.push_back(entry->entry()->text());
            entry->cancelKey()->click();
        });
    };
    capture();
    NumericEntry::getNumber(&window, "t", "m", 5);
    capture();
    // With no initial value given, the entry opens with the integer form "0", not "0.0".
    NumericEntry::getNumber(&window, "t", "m");
    for (auto [v, text] : doubles) {
        capture();
        NumericEntry::getNumber(&window, "t", "m", v);
    }
    capture();
    NumericEntry::getNumber(&window, "t", "m", 7LL);
    capture();
    NumericEntry::getNumber(&window, "t", "m", 2.5f);
    // Comparing the whole list also checks that each call opened one dialog, in order: int,
    // default, four doubles, long long, float.
    EXPECT_EQ(seen, (std::vector<QString>{"5", "0", "5.0", "0.25", "1e-05", "1e+16", "7", "2.5"}));
}

TEST(Keypad, AcceptEmitsAReadableNumberAndClears)
{
    Keypad pad;
    QSignalSpy values(&pad, &Keypad::value);
    pad.acceptClicked();
    EXPECT_EQ(values.count(), 0);
    pad.keypress(".");
    pad.acceptClicked();
    EXPECT_EQ(values.count(), 0);
    // Text that is no number is neither emitted nor cleared; it stays for the user to correct.
    EXPECT_EQ(pad.entry()->text(), ".");
    // Removes the point, otherwise the digits below would read as .1500 instead of 1500.
    pad.keybackspace();
    for (const char *k : {"1", "5", "0", "0"})
        pad.keypress(k);
    pad.acceptKey()->click();
    ASSERT_EQ(values.count(), 1);
    EXPECT_DOUBLE_EQ(values.at(0).at(0).toDouble(), 1500.0);
    EXPECT_TRUE(pad.entry()->text().isEmpty());
}

TEST(Keyboard, ShiftIsOneShot)
{
    KeyboardWidget keyboard;
    QString typed;
    // Characters and backspaces go into one string, with "<" for a backspace, so a single
    // comparison checks both content and order.
    QObject::connect(&keyboard, &KeyboardWidget::key_pressed, [&](const QString &c) { typed += c; });
    QObject::connect(&keyboard, &KeyboardWidget::backpace_pressed, [&] { typed += "<"; });

    keyboard.shiftKey()->click();
    EXPECT_EQ(keyboard.visibleLayer(), 1);
    // The second argument is the layer: 0 for the unshifted captions, 1 for the shifted ones.
    keyboard.key("Q", 1)->click();
    EXPECT_EQ(keyboard.visibleLayer(), 0);
    keyboard.key("w", 0)->click();
    keyboard.shiftKey()->click();
    keyboard.backspaceKey()->click();
    keyboard.key("Q", 1)->click();
    keyboard.shiftKey()->click();
    keyboard.shiftKey()->click(); // twice: back to unshifted, nothing typed
    keyboard.spaceKey()->click();
    keyboard.shiftKey()->click();
    keyboard.key("&", 1)->click();
    // Q comes from the first shift, then w, "<" for the backspace, the second Q, the space and the
    // ampersand; the shift key itself adds nothing.
    EXPECT_EQ(typed, "Qw<Q &");
    EXPECT_FALSE(keyboard.shift_state);
    // A single ampersand in a button caption marks a shortcut letter, so the caption doubles it
    // while the key still types just one.
    EXPECT_EQ(keyboard.key("&", 1)->text(), "&&");
    EXPECT_EQ(keyboard.key(":", 0)->text(), ":"); // colon unshifted on row 2
    EXPECT_EQ(keyboard.key(";", 1)->text(), ";");
}

// On the panel, under its style: shift changes the captions, not where the keys are, and
// shows that it is on.
TEST(Keyboard, ShiftKeepsEveryKeyInItsPlaceAndShowsItIsOn)
{
    qApp->setStyleSheet(getStyle(ScreenOrientation::PORTRAIT));
    KeyboardWidget keyboard;
    keyboard.resize(800, 400);
    keyboard.show();
    // Lets the show and layout events run, so that the keys have their real positions before they
    // are measured.
    QCoreApplication::processEvents();
    // The two lists match character by character: the same index in both means the same key, 47 in
    // all, so "q" and "Q" are both number 13 counting from 0.
    const QStringList unshifted = {"`1234567890-=", "qwertyuiop[]\\", "asdfghjkl:\"", "zxcvbnm,./"};
    const QStringList shifted = {"~!@#$%^&*()_+", "QWERTYUIOP{}|", "ASDFGHJKL;'", "ZXCVBNM<>?"};
    // Maps the key into the keyboard's coordinates, so keys from different layers or nested rows
    // can be compared. A key that is not found gives a null rectangle, which no laid-out key
    // matches.
    auto place = [&](const QString &ch, int layer) {
        QPushButton *key = keyboard.key(ch, layer);
        return key ? QRect(key->mapTo(&keyboard, QPoint(0, 0)), key->size()) : QRect();
    };
    QList<QRect> before;
    for (const QString &row : unshifted)
        for (QChar ch : row)
            before << place(ch, 0);
    EXPECT_FALSE(keyboard.shiftKey()->isChecked());
    keyboard.shiftKey()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(keyboard.shiftKey()->isChecked());
    // Runs on across the rows, as the positions were collected in one flat list.
    int i = 0;
    for (const QString &row : shifted)
        for (QChar ch : row) {
            EXPECT_EQ(place(ch, 1), before.at(i)) << qPrintable(QString(ch)) << " moved from "
                                                  << qPrintable(unshifted.join(QString()).at(i));
            ++i;
        }
    keyboard.key("P", 1)->click();
    EXPECT_FALSE(keyboard.shiftKey()->isChecked());
    // The style sheet belongs to the application and would otherwise carry over into later tests.
    qApp->setStyleSheet(QString());
}

TEST_F(EntryTest, GetStringKeepsBlanksRefusesEmptyAndHidesSecrets)
{
    struct Row {
        const char *what;
        QString initial;
        std::vector<QString> typed; // characters pressed on the keyboard; "<" backspace
        bool accept;
        KeyboardDialog::Echo echo;
        std::pair<QString, bool> expected;
    };
    // Accepting an empty line counts as a cancel, so deleting the "x" gives false even though
    // accept is pressed. Blanks are not trimmed, and two spaces are a valid answer. Typing over
    // "old" gives "new", not "oldnew", while accepting "name" untouched returns it.
    const Row rows[] = {
        {"blanks kept", "", {" ", " "}, true, KeyboardDialog::Echo::Plain, {"  ", true}},
        {"initial replaced", "old", {"n", "e", "w"}, true, KeyboardDialog::Echo::Plain, {"new", true}},
        {"initial kept", "name", {}, true, KeyboardDialog::Echo::Plain, {"name", true}},
        {"empty counts as cancel", "x", {"<"}, true, KeyboardDialog::Echo::Plain, {"", false}},
        {"cancel", "", {"a"}, false, KeyboardDialog::Echo::Plain, {"", false}},
        {"hidden", "", {"p", "w"}, true, KeyboardDialog::Echo::Hidden, {"pw", true}},
    };
    for (const Row &row : rows) {
        when_modal([&](QWidget *modal) {
            EXPECT_TRUE(is_kit_modal(modal));
            EXPECT_TRUE(Blur::is_enabled());
            auto *dialog = window.findChild<KeyboardDialog *>();
            ASSERT_NE(dialog, nullptr);
            // Hiding changes only what is displayed; the row for "pw" still expects the typed text
            // back.
            EXPECT_EQ(dialog->entry()->echoMode(),
                      row.echo == KeyboardDialog::Echo::Hidden ? QLineEdit::Password : QLineEdit::Normal);
            for (const QString &c : row.typed) {
                if (c == "<")
                    dialog->keyboard()->backspaceKey()->click();
                else if (c == " ")
                    dialog->keyboard()->spaceKey()->click();
                else
                    dialog->keyboard()->key(c, 0)->click();
            }
            (row.accept ? dialog->acceptButton() : dialog->cancelButton())->click();
        });
        const auto result = KeyboardDialog::getString(&window, "Name", "Enter a name", row.initial, row.echo);
        EXPECT_EQ(result, row.expected) << row.what;
        EXPECT_FALSE(Blur::is_enabled()) << row.what;
        EXPECT_EQ(dialogCount(), 0) << row.what;
    }
}

TEST(NoWrapDial, JumpsAcrossTheGapStayAtTheirEnd)
{
    struct Row {
        int start, dragTo, expected;
    };
    // The range does not wrap, so a leap from near one end to near the other is held at the end it
    // left: 95 to 5 gives 100, and 5 to 95 gives 0. The moves of 20 between 40 and 60 are followed
    // as they are.
    for (Row row : {Row{95, 5, 100}, Row{5, 95, 0}, Row{40, 60, 60}, Row{60, 40, 40}}) {
        NoWrapDialWidget dial;
        dial.setRange(0, 100);
        dial.setValue(row.start);
        dial.setSliderDown(true);
        dial.setSliderPosition(row.dragTo);
        dial.setSliderDown(false);
        EXPECT_EQ(dial.value(), row.expected) << row.start << " -> " << row.dragTo;
    }

    NoWrapDialWidget dial;
    dial.setRange(0, 100);
    dial.resize(200, 200);
    dial.show();
    dial.setValue(30);
    // QDial on its own takes a new value from the point where the button is released; here a
    // release at the right edge must leave 30 alone.
    QTest::mouseRelease(&dial, Qt::LeftButton, {}, QPoint(190, 100)); // release elsewhere
    EXPECT_EQ(dial.value(), 30);
}

TEST(ClickableLabel, FivePressesWithinTheTimeout)
{
    ClickableLabel label(nullptr, "v1.0.0");
    EXPECT_EQ(label.timer().interval(), 5000);
    QSignalSpy dev(&label, &ClickableLabel::dev_mode);
    for (int i = 0; i < 5; ++i)
        QTest::mousePress(&label, Qt::LeftButton);
    // The fifth press emits the signal once, sets the count back to 0 and stops the timer, so the
    // next press starts a new series.
    EXPECT_EQ(dev.count(), 1);
    EXPECT_EQ(label.numClicks, 0);
    EXPECT_FALSE(label.timer().isActive());

    for (int i = 0; i < 4; ++i)
        QTest::mousePress(&label, Qt::LeftButton);
    EXPECT_TRUE(label.timer().isActive());
    // Calling the slot directly spares the test a five-second wait. The four presses before it are
    // forgotten, so the next one counts as the first.
    label.clickTimeout(); // what the 5 s timer does when it runs out
    QTest::mousePress(&label, Qt::LeftButton);
    EXPECT_EQ(dev.count(), 1);
    EXPECT_EQ(label.numClicks, 1);
}

TEST(ClickableLineEdit, TapTogglesTheListWhileEnabled)
{
    QComboBox combo;
    combo.setEditable(true);
    auto *edit = new ClickableLineEdit(&combo);
    edit->setReadOnly(true);
    // The combo box takes ownership of the line edit here, so the test never deletes it.
    combo.setLineEdit(edit);
    combo.addItems({"T1", "T2"});
    combo.resize(200, 50);
    combo.show();
    QTest::mousePress(edit, Qt::LeftButton);
    EXPECT_TRUE(combo.view()->isVisible());
    QTest::mousePress(edit, Qt::LeftButton);
    EXPECT_FALSE(combo.view()->isVisible());
    // Disabling the combo box also disables the line edit inside it, and a tap must then leave the
    // list closed.
    combo.setEnabled(false);
    QTest::mousePress(edit, Qt::LeftButton);
    EXPECT_FALSE(combo.view()->isVisible());
}
