#pragma once
// A few worker threads that encode the chunks of the analysis files while the analysis reads
// on. Each chunk's codec starts from an empty state, so a chunk encodes alone and the order of
// the work does not matter; OrderedChunkSink puts the encoded chunks back in file order.
#include "core/gcode/ChunkFile.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ChunkEncoderPool {
public:
    // `workers` 0 runs every job at once in the caller's thread.
    explicit ChunkEncoderPool(int workers);
    ~ChunkEncoderPool();
    ChunkEncoderPool(const ChunkEncoderPool &) = delete;
    ChunkEncoderPool &operator=(const ChunkEncoderPool &) = delete;

    // Workers for this machine: the analysis keeps one core, the encoders take up to three more.
    static int defaultWorkers();
    int workers() const { return int(m_threads.size()); }
    void run(std::function<void()> job);

private:
    void loop();

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    int m_sleeping = 0;
    bool m_stop = false;
};

// The chunks of one analysis file, encoded on the pool and written in the order they were
// submitted. `Chunk` holds the raw items of one chunk and encodes them:
//   void encode();                 // fills payload(), count(), firstLine()
//   const char *payload() const; qsizetype payloadBytes() const;
//   quint32 count() const; qint64 firstLine() const;
// Chunks go to the pool `Group` at a time (waking a worker is a system call, too dear for
// every chunk). At most `InFlight` chunks are out at once; submitting waits for room, which
// bounds memory.
template <typename Chunk, int Group = 4, int InFlight = 16>
class OrderedChunkSink {
public:
    static constexpr int kGroup = Group;
    static constexpr int kInFlight = InFlight;
    static_assert(kInFlight > kGroup);

    ~OrderedChunkSink() { abandon(); }

    bool open(ChunkEncoderPool *pool, const QString &path, const char (&kind)[5], quint64 analysisId, quint32 chunkSize)
    {
        abandon();
        m_pool = pool;
        m_submitted = 0;
        m_written = 0;
        m_failed = false;
        m_bytes = 0;
        if (!m_writer.open(path, kind, analysisId, 0, chunkSize, true))
            return false;
        m_bytes = m_writer.bytes();
        return true;
    }

    // A chunk to fill: the longest-recycled one when there is one, whose memory has most
    // likely left the encoding core's cache (taking it from there costs a miss per line).
    std::unique_ptr<Chunk> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_free.empty())
            return std::make_unique<Chunk>();
        std::unique_ptr<Chunk> c = std::move(m_free.front());
        m_free.pop_front();
        return c;
    }

    // Hands a filled chunk over; false once a write has failed.
    bool submit(std::unique_ptr<Chunk> chunk)
    {
        qint64 seq;
        {
            std::unique_lock lock(m_mutex);
            if (m_submitted - m_written >= kInFlight) {
                ++m_waiting;
                m_cv.wait(lock, [&] { return m_submitted - m_written < kInFlight; });
                --m_waiting;
            }
            if (m_failed)
                return false;
            seq = m_submitted++;
        }
        m_group.emplace_back(seq, chunk.release());
        if (int(m_group.size()) == kGroup)
            dispatch();
        return !m_failed;
    }

    // Waits until every submitted chunk is written; false when a write failed.
    bool drain()
    {
        dispatch();
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_cv.wait(lock, [&] { return m_written == m_submitted; });
        --m_waiting;
        return !m_failed;
    }

    bool finish()
    {
        if (!drain())
            return false;
        const bool ok = m_writer.finish();
        m_bytes = m_writer.bytes();
        return ok;
    }

    void abandon()
    {
        dispatch();
        {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_cv.wait(lock, [&] { return m_written == m_submitted; });
            --m_waiting;
        }
        m_writer.abandon();
    }

    bool failed() const { return m_failed; }
    bool diskFull() const { return m_writer.diskFull(); }
    // Bytes handed to the file so far (chunks still being encoded not counted).
    qint64 bytes() const { return m_bytes; }

private:
    // Sends the chunks gathered so far to the pool.
    void dispatch()
    {
        if (m_group.empty())
            return;
        std::vector<std::pair<qint64, Chunk *>> group;
        group.swap(m_group);
        m_pool->run([this, group = std::move(group)] {
            for (const auto &[seq, chunk] : group) {
                chunk->encode();
                done(std::unique_ptr<Chunk>(chunk), seq);
            }
        });
    }

    void done(std::unique_ptr<Chunk> chunk, qint64 seq)
    {
        std::lock_guard lock(m_mutex);
        m_ready.emplace(seq, std::move(chunk));
        // Whoever finishes the next chunk in file order writes it and any that waited for it.
        for (auto it = m_ready.find(m_written); it != m_ready.end(); it = m_ready.find(m_written)) {
            Chunk &c = *it->second;
            if (!m_failed && !m_writer.writeChunk(c.payload(), c.payloadBytes(), c.count(), c.firstLine()))
                m_failed = true;
            m_bytes = m_writer.bytes();
            m_free.push_back(std::move(it->second));
            m_ready.erase(it);
            ++m_written;
        }
        if (m_waiting > 0)
            m_cv.notify_all();
    }

    ChunkEncoderPool *m_pool = nullptr;
    ChunkFileWriter m_writer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<qint64, std::unique_ptr<Chunk>> m_ready; // encoded, waiting for an earlier one
    std::deque<std::unique_ptr<Chunk>> m_free;
    std::vector<std::pair<qint64, Chunk *>> m_group; // submitted, not yet sent (the submitter's own)
    qint64 m_submitted = 0;
    qint64 m_written = 0;
    int m_waiting = 0; // threads waiting for chunks to be written
    std::atomic<bool> m_failed{false};
    std::atomic<qint64> m_bytes{0};
};
