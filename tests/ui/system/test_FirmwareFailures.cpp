// Every way flashing can stop, on the page's own clock: the log's tail, what the board
// read, and Close, which then leads out without a jump.
#include "FirmwareRig.h"

#include "ui/kit/ResizablePushButton.h"
#include "ui/shell/BoardSearch.h"

#include <QSignalSpy>

using namespace firmwaretest;

namespace {

// Runs one test body over a table of ways flashing can stop. Each row gives the simulator's
// arguments, the image size, a function that moves the clock through the case, the expected end of
// the log and a check of the bytes the board read. The page's timers follow a manual clock while
// the board's replies take real time, so a row first waits for a text or a command and only then
// advances the clock. The class is declared ahead because the row type refers to it, while the
// class itself needs the row type as its parameter.
class FirmwareFailures;

struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    QStringList simArgs;
    // In bytes. MessageFirmware::kImageSize is the least the page accepts; one byte less is
    // refused before anything is sent.
    qsizetype imageSize;
    // Runs the clock through the case; false when the page did not get where expected.
    std::function<bool(FirmwareFailures &)> drive;
    QString logTail;
    // What the board read, from the first command on.
    std::function<void(const QByteArray &sent)> checkSent;
};

// The using lines make these members of the rig public, so the table's lambdas, which are not
// members, can call them.
class FirmwareFailures : public FirmwareRig, public ::testing::WithParamInterface<FailureCase> {
public:
    using FirmwareRig::advanceAfter;
    using FirmwareRig::manual;
    bool throughBlankCheck()
    {
        // Each step waits for the stage's closing text and then lets the pause after it pass. The
        // && ends the walk at the first text that does not come.
        return advanceAfter("Erase...Complete\n", MessageFirmware::kPauseMs)
               && advanceAfter("Blank Check...Complete\n", MessageFirmware::kPauseMs);
    }
    // Waits, because the simulator reads the bytes some time after the page has sent them.
    bool sentEndsWith(const QByteArray &tail) { return waitUntil([&] { return sent().endsWith(tail); }); }
    // Nothing more happens for a while: a bounded look for something that must not come.
    bool staysWithout(const QString &text) { return !waitUntil([&] { return log().contains(text); }, 400); }
};

TEST_P(FirmwareFailures, StopsWithItsTextAndCloseOnlyLeaves)
{
    const FailureCase &c = GetParam();
    // The image has to be in place first: flashing begins by itself once the bootloader is found,
    // as the short-image row shows by driving nothing.
    writeImage(fixtureImage(c.imageSize));
    startBootloader(c.simArgs);
    ASSERT_TRUE(c.drive(*this)) << log().toStdString();
    ASSERT_TRUE(logEndsWith(c.logTail)) << log().toStdString();
    c.checkSent(sent());

    // Stopped for good: no time brings anything more.
    const QString stopped = log();
    // A minute on the manual clock would fire any timer the page had left running after the
    // failure.
    manual.advance(60'000);
    EXPECT_TRUE(staysWithout("Verifying")) << log().toStdString();
    EXPECT_EQ(log(), stopped);
    EXPECT_FALSE(page()->auto_program);
    ASSERT_TRUE(page()->close_button->isEnabled());
    EXPECT_EQ(page()->close_button->objectName(), "Settings");

    // Close leads out at once, with no jump, and a new search follows.
    int searches = 0;
    // The hook refers to a local counter, so it has to be removed before the test ends. The checks
    // up to that point are EXPECTs, which do not return early and skip the removal.
    setBoardSearchHook([&] { ++searches; });
    // Compared after Close, to show that leaving a failed run sends the board nothing at all.
    const QByteArray before = sent();
    page()->close_button->click();
    EXPECT_FALSE(host->current_message.has_value());
    EXPECT_FALSE(controller().comm->serialConnectState);
    EXPECT_TRUE(waitUntil([&] { return searches == 1; }, 60000));
    setBoardSearchHook({});
    EXPECT_EQ(sent(), before);
    EXPECT_FALSE(sent().contains("*J"));
}

// The address goes out most significant byte first, and the log prints the same number as
// 0x800c000.
const QByteArray kFirstAddress = QByteArrayLiteral("*A") + QByteArray::fromHex("0800c000");

INSTANTIATE_TEST_SUITE_P(
    Table, FirmwareFailures,
    ::testing::Values(
        FailureCase{"ProgramRefusedOnBlock4",
                    {"--boot-fail", "program:4"},
                    MessageFirmware::kImageSize,
                    [](FirmwareFailures &t) { return t.throughBlankCheck(); },
                    "Programming...23.0%\n Program failed.\n",
                    [](const QByteArray &s) {
                        // The board refuses the fourth block: no fifth follows, verifying never
                        // starts, and each of the four blocks had its own address command before
                        // it.
                        EXPECT_EQ(s.count("*P"), 4);
                        EXPECT_FALSE(s.contains("*V"));
                        EXPECT_EQ(s.count("*A"), 4);
                    }},
        FailureCase{"FirstAddressUnanswered",
                    {"--boot-silent", "address:1"},
                    MessageFirmware::kImageSize,
                    [](FirmwareFailures &t) {
                        // The timeout counts from the sending of the address, so the clock may not
                        // move until the board has read it.
                        if (!t.throughBlankCheck() || !t.sentEndsWith(kFirstAddress))
                            return false;
                        // 2,000 ms after the address: not before 1,800, and by 2,200.
                        t.manual.advance(1'800);
                        if (!t.staysWithout("Timeout"))
                            return false;
                        // 1,800 and 400 make 2,200 ms, which takes the clock past the 2,000 ms
                        // limit.
                        t.manual.advance(400);
                        return true;
                    },
                    "Blank Check...Complete\nTimeout\nSet address 0x800c000 failed.",
                    [](const QByteArray &s) { EXPECT_EQ(s, QByteArray("*e*b") + kFirstAddress); }},
        FailureCase{"BlankCheckFails",
                    {"--boot-fail", "blank"},
                    MessageFirmware::kImageSize,
                    [](FirmwareFailures &t) { return t.advanceAfter("Erase...Complete\n", MessageFirmware::kPauseMs); },
                    "Blank Check...FAILED!\n",
                    [](const QByteArray &s) { EXPECT_EQ(s, QByteArray("*e*b")); }},
        FailureCase{"ImageTooShort",
                    {},
                    MessageFirmware::kImageSize - 1,
                    [](FirmwareFailures &) { return true; },
                    "Firmware update required.\nUpdated started:\nFirmware image missing or too short.\n",
                    [](const QByteArray &s) { EXPECT_EQ(s, QByteArray()) << "nothing may reach the board"; }},
        FailureCase{"EraseUnanswered",
                    {"--boot-silent", "erase"},
                    MessageFirmware::kImageSize,
                    [](FirmwareFailures &t) {
                        if (!t.sentEndsWith("*e"))
                            return false;
                        // Stops 100 ms short of the erase limit, where no timeout may show yet;
                        // the second advance reaches kEraseMs exactly, and that must be enough.
                        t.manual.advance(MessageFirmware::kEraseMs - 100);
                        if (!t.staysWithout("Timeout"))
                            return false;
                        t.manual.advance(100);
                        return true;
                    },
                    "Updated started:\nErase...Timeout.\n",
                    [](const QByteArray &s) { EXPECT_EQ(s, QByteArray("*e")); }}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

} // namespace
