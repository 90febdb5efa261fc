#pragma once
#include <QtGlobal>
#include <vector>

// The running-time list of an analysis: one double per prepared line. It grows block by
// block (from 4,096 entries up to 262,144), so growing never copies what it holds (no
// doubling spike on files of millions of lines), and each block goes to "<tag>.time" as
// one chunk.
class GcodeTimeList {
public:
    static constexpr qsizetype kFirstBlock = 4096;
    static constexpr qsizetype kMaxBlock = 262144; // 2 MiB of doubles

    GcodeTimeList() = default;
    ~GcodeTimeList() { clear(); }
    GcodeTimeList(const GcodeTimeList &) = delete;
    GcodeTimeList &operator=(const GcodeTimeList &) = delete;

    void clear();
    void append(double v)
    {
        if (m_blocks.empty() || m_blocks.back().size == m_blocks.back().capacity)
            grow();
        Block &b = m_blocks.back();
        b.data[b.size++] = v;
        ++m_size;
    }
    qsizetype size() const { return m_size; }
    qsizetype blockCount() const { return qsizetype(m_blocks.size()); }
    const double *block(qsizetype b) const { return m_blocks[size_t(b)].data; }
    qsizetype blockSize(qsizetype b) const { return m_blocks[size_t(b)].size; }

private:
    struct Block {
        double *data;
        qsizetype size;
        qsizetype capacity;
    };
    void grow();

    std::vector<Block> m_blocks;
    qsizetype m_size = 0;
};
