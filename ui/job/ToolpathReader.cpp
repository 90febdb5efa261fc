/*
 * Splits a block file into fixed batches, decodes them on several threads and hands them out in
 * file order. Batch b belongs to worker b % n, so next() knows which worker's queue to wait on and
 * nothing needs sorting. Buffer indices circulate from free to full to the caller and back. The
 * mutex guards these queues and the stop and failure flags, while decoding runs outside it.
 */
#include "ui/job/ToolpathReader.h"

#include "core/gcode/GcodeBlockIterator.h"

ToolpathReader::ToolpathReader(const QString &tag, qint64 count, int readers, const Shifts &shifts)
    : m_tag(tag)
    , m_count(std::max<qint64>(count, 0))
    , m_shifts(shifts)
    , m_shifted(shifts != Shifts{})
{
    const int n = std::max(readers, 1);
    for (int i = 0; i < n; ++i) {
        auto w = std::make_unique<Worker>();
        for (int b = 0; b < kDepth; ++b) {
            w->buffers[b].reserve(size_t(kBatch) * 4);
            w->free.push_back(b);
        }
        m_workers.push_back(std::move(w));
    }
    // Threads start only once every worker exists, because run() indexes m_workers and takes its
    // stride from the size.
    for (int i = 0; i < n; ++i)
        m_workers[size_t(i)]->thread = std::thread([this, i] { run(i); });
}

ToolpathReader::~ToolpathReader()
{
    stop();
}

// Reader `index` of n reads the batches index, index + n, index + 2n, ... in turn.
void ToolpathReader::run(int index)
{
    Worker &w = *m_workers[size_t(index)];
    const qint64 n = qint64(m_workers.size());
    GcodeBlockIterator it(m_tag);
    // With 150000 blocks and two readers, reader 0 takes batches 0 and 2, the last holding 18928
    // blocks, and reader 1 takes batch 1.
    for (qint64 batch = index; batch * kBatch < m_count; batch += n) {
        int b = -1;
        {
            std::unique_lock lock(m_mutex);
            m_freed.wait(lock, [&] { return m_stopping || !w.free.empty(); });
            if (m_stopping)
                return;
            b = w.free.front();
            w.free.pop_front();
        }
        std::vector<double> &v = w.buffers[b];
        v.clear();
        const qint64 first = batch * kBatch;
        const size_t want = size_t(std::min<qint64>(kBatch, m_count - first)) * 4;
        if (it.seek(first)) {
            while (v.size() < want && it.next()) {
                const double *a = it.record().axis;
                v.insert(v.end(), a, a + 4);
                if (m_shifted) {
                    const auto &d = m_shifts[size_t(workSlotOf(it.record()))];
                    double *p = v.data() + v.size() - 4;
                    for (size_t k = 0; k < 3; ++k)
                        p[k] += d[k];
                }
            }
        }
        const bool short_ = v.size() < want;
        {
            std::lock_guard lock(m_mutex);
            // A short batch is queued too, otherwise next() would wait forever on a reader that
            // has returned.
            w.full.push_back(b);
            if (short_ && !m_failed) {
                m_failed = true;
                m_error = it.isValid() ? QStringLiteral("the block file ends before block %1").arg(first + qint64(v.size() / 4))
                                       : it.errorString();
            }
        }
        m_filled.notify_all();
        if (short_)
            return;
    }
}

const std::vector<double> &ToolpathReader::next()
{
    std::unique_lock lock(m_mutex);
    // Recycling the buffer lent by the previous call is what invalidates that call's reference.
    if (m_heldWorker >= 0) {
        m_workers[size_t(m_heldWorker)]->free.push_back(m_heldBuffer);
        m_heldWorker = m_heldBuffer = -1;
        m_freed.notify_all();
    }
    if (m_ended || m_batch * kBatch >= m_count)
        return m_empty;
    const int wi = int(m_batch % qint64(m_workers.size()));
    Worker &w = *m_workers[size_t(wi)];
    m_filled.wait(lock, [&] { return !w.full.empty() || m_stopping; });
    // Still empty after the wait means stop() was called.
    if (w.full.empty())
        return m_empty;
    const int b = w.full.front();
    w.full.pop_front();
    m_heldWorker = wi;
    m_heldBuffer = b;
    const size_t want = size_t(std::min<qint64>(kBatch, m_count - m_batch * kBatch)) * 4;
    ++m_batch;
    // A batch cut short by a failure is the last: what follows would leave a gap.
    if (w.buffers[b].size() < want)
        m_ended = true;
    return w.buffers[b];
}

void ToolpathReader::stop()
{
    {
        // Set under the lock so that a thread about to sleep cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_freed.notify_all();
    m_filled.notify_all();
    for (auto &w : m_workers) {
        // Joined threads are skipped, so the destructor may follow an explicit stop().
        if (w->thread.joinable())
            w->thread.join();
    }
}
