/*
 * Feeds hex-coded reads to a scanner that picks acknowledgements out of a byte stream, and checks
 * what it reports and what it keeps. Each table row runs through one scanner: the acknowledgements
 * are compared after every read, the leftover bytes and the used-up flag only after the last. A
 * separate test calls the static scan directly on a buffer of its own.
 */
#include "core/link/AckScanner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Ack = AckScanner::Ack;

namespace {
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Joins with commas and no spaces, so an accept followed by a refusal reads "ACK,NACK" and no
// acknowledgement gives an empty string.
std::string acksText(const std::vector<Ack> &acks)
{
    std::string out;
    for (Ack a : acks)
        out += std::string(out.empty() ? "" : ",") + AckScanner::text(a);
    return out;
}

struct ScanCase {
    const char *name;
    std::vector<const char *> reads;  // hex of each read, in order
    // Needs one entry per read, even if empty, because the test indexes it with the read's number
    // and doesn't check the size.
    std::vector<const char *> acks;   // acknowledgements after each read ("" none)
    const char *left;                 // hex of the peek buffer after the last read
    bool usedUp;                      // after the last read
};

// GoogleTest finds this through the argument's namespace, so it must stay beside ScanCase.
void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.name;
}

class AckScanTable : public ::testing::TestWithParam<ScanCase> {};
} // namespace

TEST_P(AckScanTable, ExactBytes)
{
    const ScanCase &c = GetParam();
    // Kept across all reads of a row, so a frame cut in two can complete: 0105a1 gives nothing,
    // then 41ff gives ACK.
    AckScanner scanner;
    AckScanner::Result r;
    for (size_t i = 0; i < c.reads.size(); ++i) {
        r = scanner.feed(hex(c.reads[i]));
        EXPECT_EQ(acksText(r.acks), c.acks[i]) << c.name << " read " << i;
    }
    EXPECT_EQ(scanner.pending().toHex().toStdString(), std::string(c.left)) << c.name;
    EXPECT_EQ(r.usedUp, c.usedUp) << c.name;
}

// The length byte counts the whole frame, from start byte 01 to end byte ff, so 0105a141ff is five
// bytes. In the stray start row, 0109 asks for nine bytes. Seven are there after the second read,
// so it waits; after the third the ninth byte is 05, not ff, and scanning resumes at the next 01,
// which yields both frames.
INSTANTIATE_TEST_SUITE_P(
    Frames, AckScanTable,
    ::testing::Values(
        ScanCase{"accept", {"0105a141ff"}, {"ACK"}, "", true},
        ScanCase{"refuse", {"0105a142ff"}, {"NACK"}, "", true},
        ScanCase{"other status code passes over", {"0105a143ff"}, {""}, "", true},
        ScanCase{"other frame type passes over", {"0105b041ff"}, {""}, "", true},
        ScanCase{"split over two reads", {"0105a1", "41ff"}, {"", "ACK"}, "", true},
        ScanCase{"split after start byte", {"01", "05a142ff"}, {"", "NACK"}, "", true},
        ScanCase{"two frames in one read, third incomplete",
                 {"0105a141ff0105a142ff0105a1"}, {"ACK,NACK"}, "0105a1", false},
        ScanCase{"incomplete third completes later",
                 {"0105a141ff0105a1", "41ff"}, {"ACK", "ACK"}, "", true},
        ScanCase{"status report between acks",
                 {"0105a141ff011fb0" "0101000000000000000000000000000000000000000000000000" "00ff0105a141ff"},
                 {"ACK,ACK"}, "", true},
        ScanCase{"junk before a frame is skipped", {"2149213a0a0105a141ff"}, {"ACK"}, "", true},
        ScanCase{"unframed text only empties the buffer", {"514d58314230304f540a"}, {""}, "", true},
        ScanCase{"wrong end byte drops to the next start byte",
                 {"0105a14100" "0105a141ff"}, {"ACK"}, "", true},
        ScanCase{"wrong end byte without a later frame", {"0105a14100"}, {""}, "", true},
        ScanCase{"length byte 0 followed by an end byte", {"0100a141ff"}, {""}, "", true},
        ScanCase{"length byte 0 then a good frame", {"0100a141ff0105a142ff"}, {"NACK"}, "", true},
        ScanCase{"length below 4", {"0103ff0105a141ff"}, {"ACK"}, "", true},
        ScanCase{"stray start byte waits for its length, then resyncs",
                 {"0109", "0105a141ff", "0105a142ff"}, {"", "", "ACK,NACK"}, "", true},
        ScanCase{"payload bytes of 0x01 inside a frame are not starts",
                 {"0108b401010101ff" "0105a141ff"}, {"ACK"}, "", true},
        ScanCase{"fewer than four bytes wait", {"0105"}, {""}, "0105", false}),
    [](const ::testing::TestParamInfo<ScanCase> &info) { return "case" + std::to_string(info.index); });

TEST(AckScanner, ScanIsAPureFunctionOfTheBuffer)
{
    // One stray byte, a whole frame and the start of another: scan cuts the first six bytes from
    // the caller's buffer and leaves 0105, so usedUp is false.
    QByteArray buffer = hex("ff0105a141ff0105");
    const auto r = AckScanner::scan(buffer);
    ASSERT_EQ(r.acks.size(), 1u);
    EXPECT_EQ(r.acks[0], Ack::Accept);
    EXPECT_EQ(buffer, hex("0105"));
    EXPECT_FALSE(r.usedUp);
}
