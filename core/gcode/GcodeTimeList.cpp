/*
 * Grows a list of doubles by adding separately allocated blocks, leaving the filled ones in place,
 * and frees them all when cleared.
 */
#include "core/gcode/GcodeTimeList.h"

#include <cstdlib>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

void GcodeTimeList::clear()
{
    for (Block &b : m_blocks)
        std::free(b.data);
    m_blocks.clear();
    m_size = 0;
}

void GcodeTimeList::grow()
{
    // Six doublings take 4,096 entries to 262,144, so the seventh block and those after it have
    // the largest size.
    const qsizetype capacity = m_blocks.empty() ? kFirstBlock : qMin(kMaxBlock, m_blocks.back().capacity * 2);
    const size_t bytes = size_t(capacity) * sizeof(double);
    void *p = nullptr;
#ifdef Q_OS_LINUX
    if (capacity == kMaxBlock) {
        // Whole 2 MiB blocks may be backed by huge pages: far fewer page faults.
        p = std::aligned_alloc(bytes, bytes);
        if (p)
            madvise(p, bytes, MADV_HUGEPAGE);
    }
#endif
    if (!p)
        p = std::malloc(bytes);
    if (!p)
        throw std::bad_alloc();
    m_blocks.push_back(Block{static_cast<double *>(p), 0, capacity});
}
