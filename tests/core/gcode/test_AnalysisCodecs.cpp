// The compact encodings of the analysis files give back exactly what went in: every prepared
// line byte for byte, every block time and total time to the bit.
#include "core/gcode/BlockCodec.h"
#include "core/gcode/LineCodec.h"

#include <QRandomGenerator>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace gcodefmt;

namespace {

// Encodes the lines as one chunk and decodes them again.
std::vector<QByteArray> roundTrip(const std::vector<QByteArray> &lines, qsizetype *encodedBytes = nullptr)
{
    linecodec::Encoder enc;
    enc.reset();
    std::vector<char> buf;
    qsizetype len = 0;
    for (const QByteArray &l : lines) {
        buf.resize(size_t(len + linecodec::maxEncodedBytes(l.size()) + 1));
        char *p = enc.encode(buf.data() + len, l);
        EXPECT_LE(p - (buf.data() + len), linecodec::maxEncodedBytes(l.size())) << l.toStdString();
        *p++ = linecodec::kEndOfLine;
        len = p - buf.data();
    }
    if (encodedBytes)
        *encodedBytes = len;
    linecodec::Decoder dec;
    dec.reset();
    std::vector<QByteArray> back;
    const char *p = buf.data();
    const char *e = p + len;
    for (size_t i = 0; i < lines.size(); ++i) {
        QByteArray out;
        p = dec.decode(p, e, &out);
        EXPECT_NE(p, nullptr) << "line " << i;
        if (!p)
            break;
        back.push_back(out);
    }
    EXPECT_EQ(p, e);
    return back;
}

} // namespace

TEST(LineCodec, EveryLineComesBackByteForByte)
{
    const std::vector<QByteArray> lines = {
        "G1X335.972Y180.024Z4.751",
        "G1X333.984Y181.570Z4.617F800",
        "G1X-0.5Y0.000Z-12", // signs, zeros, a whole number after decimals
        "X-0.000Y-0",        // negative zeros are not plain numbers
        "X007Y00.5Z0",       // leading zeros
        "X1.Y.5Z-.25",       // a point without digits on one side
        "X+1Y1e3Z1.5E2",     // plus sign, exponent letters
        "G1X123456789012345678Y1234567890123456789", // 18 digits fit, 19 do not
        "X999999999999999999Y-999999999999999999",
        "g1x1.5y2",          // lower case stays as written
        "",                  // an empty line
        "(MSG,Tool [1] D=6.35)M0",
        "X1X1X1X2.0X2.00X-2.00",                      // the same letter again, decimals changing
        QByteArray("X1\0Y\xff\x80-", 8),               // bytes of any value
        QByteArray(40, 'A') + "B" + QByteArray(70, '9'), // long literals
        "N5G1X1",
        "G1X1-",
    };
    const auto back = roundTrip(lines);
    ASSERT_EQ(back.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(back[i], lines[i]) << "line " << i;
}

// Short words after long numbers of every letter stay within the room a writer reserves.
TEST(LineCodec, WorstLinesFitTheReservedRoom)
{
    QByteArray longWords, shortWords;
    for (char c = 'A'; c <= 'Z'; ++c) {
        longWords += c + QByteArray("-999999999999999999");
        shortWords += c + QByteArray("1");
    }
    const std::vector<QByteArray> lines = {longWords, shortWords, longWords, shortWords + "X1X-999999999999999999X1"};
    EXPECT_EQ(roundTrip(lines), lines);
}

TEST(LineCodec, MovesOfACamProgramShrinkToAboutHalf)
{
    std::vector<QByteArray> lines;
    qsizetype plain = 0;
    double x = 100, y = 100;
    QRandomGenerator rng(3);
    for (int i = 0; i < 1000; ++i) {
        x += rng.bounded(6.0) - 3;
        y += rng.bounded(6.0) - 3;
        lines.push_back("G1X" + QByteArray::number(x, 'f', 3) + "Y" + QByteArray::number(y, 'f', 3) + "Z-1.000");
        plain += lines.back().size();
    }
    qsizetype encoded = 0;
    const auto back = roundTrip(lines, &encoded);
    ASSERT_EQ(back, lines);
    EXPECT_LT(encoded, plain / 2);
}

TEST(LineCodec, DamagedTokensAreRefused)
{
    linecodec::Decoder dec;
    const QByteArray cases[] = {
        QByteArray("\x1A", 1),             // a letter past Z
        QByteArray("\x40\x13\x02\xE0", 4), // 19 decimals
        QByteArray("\x60\x05" "ab\xE0", 5), // a literal running past the end
        QByteArray("\x21", 1),             // a difference missing
        QByteArray("\x21\x80\x80", 3),     // a varint cut short
        QByteArray("\xE1", 1),             // a damaged end byte
        QByteArray("\x80\xE0", 2),         // an unknown token
        QByteArray(),                      // no end at all
    };
    for (const QByteArray &c : cases) {
        dec.reset();
        QByteArray out;
        EXPECT_EQ(dec.decode(c.constData(), c.constData() + c.size(), &out), nullptr) << c.toHex().toStdString();
    }
}

// Block records round the analyser's times nowhere: a feed move, whose time the reader works
// out again, an arc's segments (rounded points, so the work-out is off in the last bits), a
// rapid, a dwell in the total, a zero feed and a negative zero.
TEST(BlockCodec, TimesComeBackToTheBit)
{
    std::vector<BlockRecord> recs;
    std::vector<bool> exact;
    BlockRecord r = blockcodec::emptyRecord();
    r.flags = HasFeed | AxisCommand;
    r.motionMode = 1;
    r.feedRate = 1234.5678;
    double total = 0;
    QRandomGenerator rng(11);
    auto add = [&](double dt, bool isExact, double extraTotal = 0) {
        r.blockTime = dt;
        total += dt + extraTotal;
        r.totalTime = total;
        recs.push_back(r);
        exact.push_back(isExact);
    };
    double prev[3] = {0, 0, 0};
    auto feedTime = [&] {
        const double d[3] = {r.axis[0] - prev[0], r.axis[1] - prev[1], r.axis[2] - prev[2]};
        const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int a = 0; a < 3; ++a)
            prev[a] = r.axis[a];
        return dist / (std::fabs(r.feedRate) / 60.0) * 1.1;
    };
    for (int i = 0; i < 300; ++i) {
        r.linenum = i + 1;
        switch (i % 6) {
        case 0: // a plain move
            r.motionMode = 1;
            r.axis[0] = std::round(rng.bounded(400.0) * 1000) / 1000;
            r.axis[1] = std::round(rng.bounded(300.0) * 1000) / 1000;
            add(feedTime(), true);
            break;
        case 1: // an arc's segments
            r.motionMode = 2;
            for (int k = 0; k < 8; ++k) {
                r.axis[0] = 50 + 3 * std::cos(0.1 * k + i);
                r.axis[1] = 50 + 3 * std::sin(0.1 * k + i);
                add(feedTime(), false);
            }
            break;
        case 2: // a rapid at a rate the record does not hold
            r.motionMode = 0;
            r.axis[2] = rng.bounded(10.0);
            feedTime();
            add(rng.bounded(1.0), true);
            break;
        case 3: // a dwell: the total grows by more than the block
            r.motionMode = 1;
            r.axis[0] += 0.001;
            add(feedTime(), true, 2.5);
            break;
        case 4: // no feed
            r.feedRate = 0;
            r.axis[1] += 1;
            feedTime();
            add(0.0, true);
            r.feedRate = 800 + i;
            break;
        case 5:
            add(-0.0, true);
            add(std::nextafter(1.0, 2.0), true);
            break;
        }
    }
    blockcodec::Encoder enc;
    enc.reset();
    std::vector<char> buf(recs.size() * blockcodec::kMaxRecordBytes);
    char *p = buf.data();
    for (size_t i = 0; i < recs.size(); ++i)
        p = enc.encode(p, recs[i], nullptr, exact[i]);
    blockcodec::Decoder dec;
    dec.reset();
    const char *q = buf.data();
    for (size_t i = 0; i < recs.size(); ++i) {
        BlockRecord out{};
        blockcodec::Extras extras;
        bool hasExtras = false;
        q = dec.decode(q, p, out, extras, hasExtras);
        ASSERT_NE(q, nullptr) << i;
        EXPECT_EQ(std::bit_cast<quint64>(out.blockTime), std::bit_cast<quint64>(recs[i].blockTime)) << i;
        EXPECT_EQ(std::bit_cast<quint64>(out.totalTime), std::bit_cast<quint64>(recs[i].totalTime)) << i;
        if (exact[i]) {
            for (int a = 0; a < 4; ++a)
                EXPECT_EQ(std::bit_cast<quint64>(out.axis[a]), std::bit_cast<quint64>(recs[i].axis[a])) << i;
        }
        EXPECT_EQ(out.feedRate, recs[i].feedRate);
        EXPECT_EQ(out.motionMode, recs[i].motionMode);
    }
    EXPECT_EQ(q, p);
}
