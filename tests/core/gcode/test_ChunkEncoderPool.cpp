// The encoder pool and the ordered sink: chunks encoded out of order on several threads land
// in the file in the order they were handed over, a failed write is reported and nothing
// hangs at the end.
#include "core/gcode/ChunkEncoderPool.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/resource.h>

namespace {

// A chunk whose payload is its number written out; encoding takes a random while, so later
// chunks often finish first.
class NumberChunk {
public:
    void set(int n, int delayUs)
    {
        m_n = n;
        m_delayUs = delayUs;
    }
    void encode()
    {
        std::this_thread::sleep_for(std::chrono::microseconds(m_delayUs));
        m_text = QByteArray::number(m_n).rightJustified(6, '0');
    }
    const char *payload() const { return m_text.constData(); }
    qsizetype payloadBytes() const { return m_text.size(); }
    quint32 count() const { return 1; }
    qint64 firstLine() const { return m_n; }

private:
    int m_n = 0;
    int m_delayUs = 0;
    QByteArray m_text;
};

std::vector<int> readBack(const QString &path)
{
    ChunkFileReader r;
    std::vector<int> out;
    if (!r.open(path, "TEST", 0, 7))
        return out;
    QByteArray payload;
    for (qsizetype i = 0; i < r.chunkCount(); ++i) {
        if (!r.readChunk(i, payload))
            return {};
        out.push_back(payload.toInt());
    }
    return out;
}

} // namespace

TEST(ChunkEncoderPool, ChunksLandInOrderWhateverTheWorkers)
{
    for (int workers : {0, 1, 3}) {
        SCOPED_TRACE(workers);
        QTemporaryDir dir;
        ChunkEncoderPool pool(workers);
        OrderedChunkSink<NumberChunk> sink;
        const QString path = dir.filePath(QStringLiteral("n.bin"));
        ASSERT_TRUE(sink.open(&pool, path, "TEST", 7, 1));
        std::mt19937 rng(workers);
        constexpr int kChunks = 300;
        for (int n = 0; n < kChunks; ++n) {
            auto c = sink.take();
            c->set(n, int(rng() % 300));
            ASSERT_TRUE(sink.submit(std::move(c)));
        }
        ASSERT_TRUE(sink.finish());
        std::vector<int> want(kChunks);
        for (int n = 0; n < kChunks; ++n)
            want[size_t(n)] = n;
        EXPECT_EQ(readBack(path), want);
    }
}

TEST(ChunkEncoderPool, AbandonWaitsForChunksStillOut)
{
    QTemporaryDir dir;
    ChunkEncoderPool pool(2);
    const QString path = dir.filePath(QStringLiteral("n.bin"));
    {
        OrderedChunkSink<NumberChunk> sink;
        ASSERT_TRUE(sink.open(&pool, path, "TEST", 7, 1));
        for (int n = 0; n < 20; ++n) {
            auto c = sink.take();
            c->set(n, 2000);
            ASSERT_TRUE(sink.submit(std::move(c)));
        }
        sink.abandon(); // returns only when no worker holds the sink's chunks
    }
    // An abandoned file is never read as a whole one.
    EXPECT_TRUE(readBack(path).empty());
}

TEST(ChunkEncoderPool, AFailedWriteIsReported)
{
    // A file size limit makes the writes past it fail (EFBIG) as a full disk would.
    QTemporaryDir dir;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        ChunkEncoderPool pool(2);
        OrderedChunkSink<NumberChunk> sink;
        ASSERT_TRUE(sink.open(&pool, dir.filePath(QStringLiteral("n.bin")), "TEST", 7, 1));
        // The file's buffers go out at 256 KiB: enough chunks to pass it several times.
        bool refused = false;
        for (int n = 0; n < 40000 && !refused; ++n) {
            auto c = sink.take();
            c->set(n, 0);
            refused = !sink.submit(std::move(c));
        }
        EXPECT_FALSE(sink.finish());
        EXPECT_TRUE(sink.failed() || refused);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
}
