// Frame parser of the JDQ-4 pendant adapter link.
#include "core/events/BusTestKit.h"
#include "core/link/JDQ4.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace bustest;

namespace {

QByteArray status(qint32 count, quint16 switches)
{
    // The switch word goes out low byte first, so 0x0102 becomes 02 01. With its header and end
    // byte, the whole frame is ten bytes.
    return frame(2, i32(count) + bytes({switches & 0xFF, switches >> 8}));
}

QList<int> switchUpdates(const QSignalSpy &spy)
{
    QList<int> out;
    for (const auto &args : spy)
        out << args.at(0).toInt();
    return out;
}

} // namespace

TEST(Jdq4Parser, StatusFrameGivesEncoderCountAndSwitchWord)
{
    JDQ4 parser;
    QSignalSpy spy(&parser, &JDQ4::switch_update);
    // Length 0x0A counts all ten bytes, from the start byte 0x01 to the end byte 0xFF. FE FF FF FF
    // is -2 as a little-endian signed count, and 05 00 is switch word 5.
    parser.receiveData(bytes({0x01, 0x0A, 0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0xFF}));
    EXPECT_EQ(switchUpdates(spy), QList<int>{5});
    EXPECT_EQ(parser.lastEncoderCount(), -2);
}

TEST(Jdq4Parser, ChunkSequences)
{
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QList<int> switches;
    };
    const QByteArray a = status(10, 0x0102);
    // The top bit alone checks that the word arrives unsigned, as 32768 and not as a negative
    // number.
    const QByteArray b = status(15, 0x8000);
    const std::vector<Case> cases = {
        {"two frames in one chunk", {a + b}, {0x0102, 0x8000}},
        {"partial frame of any length kept", {a + b.left(6)}, {0x0102}},
        {"partial frame completed", {a + b.left(6), b.mid(6)}, {0x0102, 0x8000}},
        {"split frame completed", {a.left(3), a.mid(3)}, {0x0102}},
        // Junk is skipped up to the start byte; the frame waits for the next chunk.
        {"junk before a frame", {bytes({0x33}) + a}, {}},
        {"junk then next chunk", {bytes({0x33}) + a, b}, {0x0102, 0x8000}},
        {"junk without start byte", {bytes({0x33, 0x44})}, {}},
        {"wrong end byte drops all", {a.left(9) + bytes({0x00}) + b}, {}},
        {"length below 4 drops all", {bytes({0x01, 0x00, 0x02, 0x03}) + b}, {}},
        {"identity frame ignored", {frame(1, "JDQ-4") + a}, {0x0102}},
        {"short status frame skipped", {frame(2, bytes({1, 2})) + a}, {0x0102}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parser for each case, since bytes kept from one case would otherwise run into
        // the next.
        JDQ4 parser;
        QSignalSpy spy(&parser, &JDQ4::switch_update);
        for (const auto &chunk : c.chunks)
            parser.receiveData(chunk);
        EXPECT_EQ(switchUpdates(spy), c.switches);
    }
}

TEST(Jdq4Parser, KeptBytesAreReturned)
{
    JDQ4 parser;
    const QByteArray a = status(1, 1);
    // The return value is the undecoded rest: the complete frame is consumed and the two bytes
    // that begin another come back.
    EXPECT_EQ(parser.processMessage(a + a.left(2)), a.left(2));
    // Only the junk is removed here; the complete frame behind it comes back undecoded, which is
    // why the same input in ChunkSequences gives no update until another chunk arrives.
    EXPECT_EQ(parser.processMessage(bytes({0x33}) + a), a);
}
