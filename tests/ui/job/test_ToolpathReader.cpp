// The 3D view's block readers on threads of their own: the batches are the stored path, bit
// for bit and in order, whatever the number of readers and however many batches wait; a block
// file cut short ends the batches where it fails; stopping early never hangs.
#include "PlotRig.h"

#include "ui/job/ToolpathReader.h"

#include <cstring>

namespace {

using namespace plottest;

class ToolpathReading : public PlotRig {
protected:
    // Full circles of radius 50 and helices down Z, with a turn of A between: several batches'
    // worth of chords (about 157 a circle).
    QString manyBatches()
    {
        QByteArray text = "G21 G90 G17 F1500\nG0 X50 Y0 Z0\n";
        for (int i = 0; i < 1500; ++i) {
            text += "G2 X50 Y0 I-50 J0 Z" + QByteArray::number(-0.01 * i, 'f', 2) + "\n";
            if (i % 60 == 59)
                text += "G1 A" + QByteArray::number(i) + "\n";
        }
        return write(text);
    }
};

TEST_F(ToolpathReading, BatchesAreTheStoredPathInOrder)
{
    analyse(manyBatches());
    const auto exact = storedPoints();
    ASSERT_GT(exact.size(), size_t(ToolpathReader::kBatch * (ToolpathReader::kDepth + 1)));

    for (int readers : {1, 2, 3}) {
    SCOPED_TRACE(readers);
    std::vector<std::array<double, 4>> read;
    ToolpathReader reader(QStringLiteral("gcode"), qint64(exact.size()), readers);
    for (int batches = 0;; ++batches) {
        const std::vector<double> &b = reader.next();
        if (b.empty())
            break;
        ASSERT_EQ(b.size() % 4, 0u);
        // The consumer is slower than the reader now and then: the reader waits for it.
        if (batches % 2 == 0)
            QThread::msleep(5);
        for (size_t i = 0; i < b.size(); i += 4)
            read.push_back({b[i], b[i + 1], b[i + 2], b[i + 3]});
    }
    EXPECT_TRUE(reader.next().empty());
    reader.stop();
    EXPECT_FALSE(reader.failed());
    ASSERT_EQ(read.size(), exact.size());
    for (size_t i = 0; i < read.size(); ++i) {
        for (size_t k = 0; k < 4; ++k) {
            // Bit for bit, as one iterator reads them.
            ASSERT_EQ(std::memcmp(&read[i][k], &exact[i][k], sizeof(double)), 0) << "block " << i << " axis " << k;
        }
    }
    }
}

TEST_F(ToolpathReading, ABlockFileCutShortGivesNoBatchAndSaysWhy)
{
    analyse(manyBatches());
    const qint64 count = GcodeBlockIterator(QStringLiteral("gcode")).count();
    ASSERT_GT(count, 3 * ToolpathReader::kBatch);
    QFile blk(get_temp_path(QStringLiteral("gcode.blk")));
    ASSERT_TRUE(blk.resize(blk.size() / 2)) << blk.fileName().toStdString();
    ToolpathReader reader(QStringLiteral("gcode"), count);
    EXPECT_TRUE(reader.next().empty());
    EXPECT_TRUE(reader.next().empty());
    reader.stop();
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.errorString().isEmpty());
}

TEST_F(ToolpathReading, StoppingWithBatchesWaitingOrNothingToReadEndsAtOnce)
{
    analyse(manyBatches());
    {
        const qint64 count = GcodeBlockIterator(QStringLiteral("gcode")).count();
        ToolpathReader reader(QStringLiteral("gcode"), count);
        ASSERT_FALSE(reader.next().empty());
        // The reader fills the free batches and waits for one to come back.
        QThread::msleep(50);
        reader.stop();
        reader.stop();
        EXPECT_TRUE(reader.next().size() % 4 == 0);
    }
    {
        ToolpathReader reader(QStringLiteral("gcode"), GcodeBlockIterator(QStringLiteral("gcode")).count());
        // dropped without a read: the destructor stops it
    }
    {
        // A count the file does not hold: the readers find nothing and say so.
        ToolpathReader reader(QStringLiteral("no-such-tag"), 10);
        EXPECT_TRUE(reader.next().empty());
        reader.stop();
        EXPECT_TRUE(reader.failed());
    }
}

} // namespace
