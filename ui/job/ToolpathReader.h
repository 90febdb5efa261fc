#pragma once
// The positions of an analysis' blocks, read on threads of their own, so that a panel's cores
// decode the block file and cut the arcs into chords while the 3D view merges what came before.
// Runs of `kBatch` blocks go to the readers in turn (each reader with its own iterator, seeking
// to its runs), and come back in file order: X, Y, Z, A of each block, exactly as one iterator
// reading the whole file gives them.
#include "core/gcode/WorkEnvelope.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ToolpathReader {
public:
    static constexpr qsizetype kBatch = 65536; // blocks
    static constexpr int kDepth = 2;           // batches each reader holds at most

    using Shifts = std::array<std::array<double, 3>, kWorkSlots>;
    // Starts reading the blocks of the tag's analysis (`count` of them) on `readers` threads.
    // Each block's X, Y and Z come moved by the shift of the work system it runs in.
    ToolpathReader(const QString &tag, qint64 count, int readers = 2, const Shifts &shifts = {});
    ~ToolpathReader();
    ToolpathReader(const ToolpathReader &) = delete;
    ToolpathReader &operator=(const ToolpathReader &) = delete;

    // The next batch, four doubles per block; empty after the last block, or after a block
    // that could not be read (failed() tells). Valid until the next call.
    const std::vector<double> &next();
    // Ends the reading and waits for the threads.
    void stop();
    bool failed() const { return m_failed; }
    QString errorString() const { return m_error; }

private:
    struct Worker {
        std::vector<double> buffers[kDepth];
        std::deque<int> free;
        std::deque<int> full;
        std::thread thread;
    };
    void run(int index);

    const QString m_tag;
    const qint64 m_count;
    const Shifts m_shifts;
    const bool m_shifted;
    std::vector<std::unique_ptr<Worker>> m_workers;
    qint64 m_batch = 0; // the batch next() hands out next
    int m_heldWorker = -1;
    int m_heldBuffer = -1;
    bool m_stopping = false;
    bool m_ended = false;
    bool m_failed = false;
    QString m_error;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::condition_variable m_filled;
    const std::vector<double> m_empty;
};
