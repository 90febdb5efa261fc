// Identity answers as the search classifies them, and the exact firmware gate.
#include "core/link/BoardIdentity.h"
#include "core/link/BootloaderProtocol.h"
#include "core/link/Firmware.h"
#include "support/BoardSimFixture.h"

#include <gtest/gtest.h>

namespace {
QByteArray hex(const char *h)
{
    // fromHex passes over characters that are not hex digits, so a typo in a row gives other bytes
    // and no error.
    return QByteArray::fromHex(h);
}

struct IdentCase {
    // Doubles as the last part of the test's name, so it has to be unique in the table and keep to
    // letters, digits and underscores.
    const char *name;
    QByteArray answer;
    // True when the waiting time has run out. The same bytes then stop being Partial: seven bytes
    // of a frame become TooShort, and no bytes at all become NoResponse.
    bool atDeadline;
    IdentityKind kind;
    int model = 0;              // announced model, 0 when none
    // Compared only when the result counts as firmware, so rows for other kinds leave this and
    // passesGate at their defaults.
    Firmware::Version version{0, 0, 0};
    bool passesGate = false;
};

// googletest finds this through the namespace of its argument; without it a failing row would be
// shown as the raw bytes of the struct.
void PrintTo(const IdentCase &c, std::ostream *os)
{
    *os << c.name;
}

class Classify : public ::testing::TestWithParam<IdentCase> {};
} // namespace

TEST_P(Classify, Answer)
{
    const IdentCase &c = GetParam();
    const BoardIdentity id = classifyIdentity(c.answer, c.atDeadline);
    EXPECT_EQ(int(id.kind), int(c.kind));
    // model() is called only if a model was announced. The rows qmx2_current and major_2_no_model
    // differ in nothing but the version, 1.6.3 against 2.0.0, yet the second must announce no
    // model.
    EXPECT_EQ(id.modelAnnounced ? id.model() : 0, c.model);
    if (id.isFirmware()) {
        // The version sits in bytes 4 to 6 of the answer, counted from zero: 01 08 01 00 01 06 03
        // ff gives 1.6.3. Text firmware is read at the same place, so "!I:Quillon" gives 'u', 'i',
        // 'l'.
        EXPECT_EQ(id.version, c.version);
        EXPECT_EQ(Firmware::isRequiredVersion(id.version), c.passesGate);
    }
}

// Whole frames of another type are stepped over by their length byte, so two 8-byte d3 reports
// ahead of the answer still give Board, and reports alone count as no answer. A report that does
// not end in ff gives Unknown even with a good answer behind it. The status report rows announce
// 1f, 31 bytes, but hold 17, so they are Partial before the deadline and Unknown, not TooShort, at
// it. A byte after a complete identity frame changes nothing, while bytes after the bootloader's
// line end give Unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        IdentCase{"qmx1_current", hex("01080100010603ff"), false, IdentityKind::Board, 1, {1, 6, 3}, true},
        IdentCase{"qmx2_current", hex("01080101010603ff"), false, IdentityKind::Board, 2, {1, 6, 3}, true},
        IdentCase{"newer_patch", hex("01080100010604ff"), false, IdentityKind::Board, 1, {1, 6, 4}, false},
        IdentCase{"older_minor", hex("01080100010509ff"), false, IdentityKind::Board, 1, {1, 5, 9}, false},
        IdentCase{"major_2_no_model", hex("01080101020000ff"), false, IdentityKind::Board, 0, {2, 0, 0}, false},
        IdentCase{"trailing_byte_after_frame", hex("01080100010603ff33"), false, IdentityKind::Board, 1, {1, 6, 3}, true},
        IdentCase{"bootloader", "QMX1BOOT\n", false, IdentityKind::Bootloader},
        IdentCase{"bootloader_half", "QMX1B", false, IdentityKind::Partial},
        IdentCase{"bootloader_half_at_deadline", "QMX1B", true, IdentityKind::TooShort},
        IdentCase{"bootloader_without_line_end", "QMX1BOOT", true, IdentityKind::Unknown},
        IdentCase{"bootloader_with_more", "QMX1BOOT\nxx", false, IdentityKind::Unknown},
        IdentCase{"text_firmware", "!I:Quillon Dravenhex QMX-1 v1.2.0\n", false, IdentityKind::TextFirmware, 0,
                  {'u', 'i', 'l'}},
        IdentCase{"text_firmware_waits_for_its_line", "!I:Quillon Dravenhex QMX", false, IdentityKind::Partial},
        IdentCase{"text_firmware_at_deadline", "!I:Quillon Dravenhex", true, IdentityKind::TextFirmware, 0,
                  {'u', 'i', 'l'}},
        IdentCase{"adapter", hex("0109014a44512d34ff"), false, IdentityKind::Adapter},
        IdentCase{"fixture", hex("0109015241444132ff"), false, IdentityKind::Programmer},
        IdentCase{"adapter_end_missing", hex("0109014a44512d34"), false, IdentityKind::Partial},
        IdentCase{"seven_bytes", hex("01080100010603"), false, IdentityKind::Partial},
        IdentCase{"seven_bytes_at_deadline", hex("01080100010603"), true, IdentityKind::TooShort},
        IdentCase{"nothing", QByteArray(), false, IdentityKind::Partial},
        IdentCase{"nothing_at_deadline", QByteArray(), true, IdentityKind::NoResponse},
        IdentCase{"junk", "hello, world\n", false, IdentityKind::Unknown},
        IdentCase{"short_junk_waits", "hey", false, IdentityKind::Partial},
        IdentCase{"hardware_byte_2", hex("01080102010603ff"), false, IdentityKind::Unknown},
        IdentCase{"wrong_end_byte", hex("0108010001060300"), false, IdentityKind::Unknown},
        IdentCase{"wrong_length", hex("01090100010603ff"), false, IdentityKind::Unknown},
        IdentCase{"other_type_is_no_answer", hex("01080200010603ff"), true, IdentityKind::NoResponse},
        // A running board's reports before the answer (a turning spindle's speed every 100 ms).
        IdentCase{"status_report_still_arriving", hex("011fb00101000000000000000000000000"), false, IdentityKind::Partial},
        IdentCase{"status_report_cut_off_at_deadline", hex("011fb00101000000000000000000000000"), true, IdentityKind::Unknown},
        IdentCase{"spindle_reports_then_answer", hex("0108d34e200000ff0108d34e200000ff01080100010603ff"), false,
                  IdentityKind::Board, 1, {1, 6, 3}, true},
        IdentCase{"spindle_reports_then_text_firmware", QByteArray::fromHex("0108d34e200000ff") + "!I:Quillon Dravenhex QMX-1 v1.2.0\n",
                  false, IdentityKind::TextFirmware, 0, {'u', 'i', 'l'}},
        IdentCase{"spindle_reports_only", hex("0108d34e200000ff0108d34e200000ff"), false, IdentityKind::Partial},
        IdentCase{"spindle_reports_only_at_deadline", hex("0108d34e200000ff"), true, IdentityKind::NoResponse},
        IdentCase{"report_without_its_end_byte", hex("0108d34e2000000001080100010603ff"), false, IdentityKind::Unknown}),
    [](const ::testing::TestParamInfo<IdentCase> &info) { return std::string(info.param.name); });

TEST(ClassifySplit, AnswerSplitAcrossReadsIsWholeOnlyOnceComplete)
{
    const QByteArray frame = hex("01080101010603ff");
    // Runs from 1 to 7, so both pieces hold something; the empty answer has its own rows in the
    // table.
    for (int cut = 1; cut < frame.size(); ++cut) {
        EXPECT_EQ(int(classifyIdentity(frame.left(cut), false).kind), int(IdentityKind::Partial)) << cut;
        const BoardIdentity id = classifyIdentity(frame.left(cut) + frame.mid(cut), false);
        EXPECT_EQ(int(id.kind), int(IdentityKind::Board));
        EXPECT_EQ(id.model(), 2);
    }
    const QByteArray boot("QMX1BOOT\n");
    EXPECT_EQ(int(classifyIdentity(boot.left(4), false).kind), int(IdentityKind::Partial));
    EXPECT_EQ(int(classifyIdentity(boot, false).kind), int(IdentityKind::Bootloader));
}

TEST(Firmware, RecordsTheLastVersionAndGatesExactly)
{
    // Catches what checkFirmwareVersion prints until restore(), which has to come before the text
    // is compared below.
    boardsim::StdoutToFile out;
    Firmware::setFirmwareVersion({1, 6, 3});
    EXPECT_TRUE(Firmware::checkFirmwareVersion());
    Firmware::setFirmwareVersion({1, 6, 4});
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(Firmware::getFirmwareVersion(), (Firmware::Version{1, 6, 4}));
    EXPECT_FALSE(Firmware::checkFirmwareVersion());
    Firmware::setFirmwareVersion({1, 6, 2});
    EXPECT_FALSE(Firmware::checkFirmwareVersion());
    out.restore();
    // One line for each check and none from the setter or getter. A newer patch, 1.6.4, is a
    // mismatch just as 1.6.2 is.
    EXPECT_EQ(out.contents(), "Firmware is current [1, 6, 3]\nFirmware version mismatch: [1, 6, 4]\n"
                              "Firmware version mismatch: [1, 6, 2]\n");
    EXPECT_EQ(Firmware::versionText(Firmware::kRequiredVersion), "1.6.3");
}

TEST(Firmware, JumpItemsAreTheLineThenTheCommandWord)
{
    const QByteArray line = Firmware::bootloaderJumpLine();
    EXPECT_EQ(line.size(), 13);
    EXPECT_TRUE(line.endsWith('\n'));
    const QByteArray command = Firmware::bootloaderJumpCommand();
    // A wrong size ends the test here, because the next checks index into the bytes.
    ASSERT_EQ(command.size(), 12);
    // Where char is signed, 240 would read as -16 without the cast.
    EXPECT_EQ(quint8(command[0]), 240);
    EXPECT_EQ(command.mid(1), QByteArray(bootproto::kJumpWord.data(), 11));
}
