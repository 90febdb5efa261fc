#pragma once
// The on-disk layout shared by the analysis files. All numbers little-endian.
//
//   file   := FileHeader chunk* index end
//   chunk  := ChunkHeader("DATA", count, bytes) payload[bytes]
//   index  := ChunkHeader("INDX", chunks, chunks * 24) IndexEntry[chunks]
//   end    := ChunkHeader("END!", chunks, 24) EndRecord
//
// The end record sits in the last 40 bytes, so a reader finds the index at once; a file
// cut short anywhere loses it and is rejected, and every chunk's byte length is checked
// against the index before its payload is trusted. The header's magic, kind and version
// reject a foreign or stale file; the analysis id, the same in all the files of one
// analysis, rejects a file left over from another analysis.
#include <QtGlobal>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the analysis files are little-endian");

namespace gcodefmt {

constexpr quint32 kVersion = 4;
constexpr char kMagic[4] = {'Q', 'M', 'X', 'G'};

struct FileHeader {
    char magic[4];
    char kind[4]; // "INFO", "LINE", "TIME", "BLKS", "MODL"
    quint32 version;
    quint32 headerBytes;
    quint64 analysisId;
    quint32 recordBytes; // size of one fixed record, 0 otherwise
    quint32 chunkSize;   // items per full chunk
};
static_assert(sizeof(FileHeader) == 32);

struct ChunkHeader {
    char tag[4];
    quint32 count;
    quint64 bytes;
};
static_assert(sizeof(ChunkHeader) == 16);

struct IndexEntry {
    quint64 offset;    // file offset of the chunk header
    quint64 firstItem; // index of the chunk's first item
    qint64 firstLine;  // source line of the first item (lines, blocks), else 0
};
static_assert(sizeof(IndexEntry) == 24);

struct EndRecord {
    quint64 totalItems;
    quint64 indexOffset;
    quint64 analysisId;
};
static_assert(sizeof(EndRecord) == 24);
constexpr qint64 kTrailerBytes = qint64(sizeof(ChunkHeader) + sizeof(EndRecord));

// "<tag>.nfo" holds this, then the program the analysis read: its size, its modification
// time (ms since the epoch) and its path in UTF-8, so the block reader finds the lines' text.
struct InfoPayload {
    quint8 valid;
    quint8 pad[3];
    quint32 chunkSize;
    quint64 sourceLineCount;
    quint64 processedLineCount;
    quint64 blockCount;
};
static_assert(sizeof(InfoPayload) == 32);

// The fixed part of one block as the block reader hands it out: everything the 3D view and
// the start at a line read. Optional values are flagged. On disk the blocks are encoded
// compactly (BlockCodec.h); the rarely used words (I, J, K, R, T, the dwell) of a line's own
// block are kept by the reader at `extraOffset`.
struct BlockRecord {
    double axis[4];
    double feedRate;
    double spindleSpeed;
    double blockTime;
    double totalTime;
    qint64 linenum;
    quint32 extraOffset; // offset into the chunk's extra area, kNoExtra when none
    qint8 motionMode;    // -1 none
    qint8 planeSelect;   // -1 none
    qint8 distanceMode;  // -1 none
    qint8 spindleDirection; // kNoDirection when none
    qint8 coordSelect;   // 0 none, else 54..59
    qint8 feedMode;      // 0 none, else 93/94
    quint8 nonModal;     // 0, 53, 92
    quint8 units;
    quint16 flags;
    quint16 pad;
};
static_assert(sizeof(BlockRecord) == 88);

// One record of "<tag>.modal": the interpreter's modal state after a line that changed it
// (GcodeModalState.h).
struct ModalRecord {
    qint64 linenum;
    double feedRate;
    double spindleSpeed;
    double plungeFeed;   // by ModalPlunge
    qint32 tool;         // by ModalTool
    qint32 spindleTool;  // by ModalSpindleTool
    qint8 units;
    qint8 plane;
    qint8 distanceMode;
    qint8 spindleDirection; // kNoDirection when none
    qint8 coordSystem;      // 0 none, else 54..59
    qint8 coolant;          // -1 none, else bit 0 mist, bit 1 flood
    quint8 flags;
    quint8 feedMode;        // 0 none, else 93 inverse time, 94 units per minute
};
static_assert(sizeof(ModalRecord) == 48);

enum ModalFlag : quint8 {
    ModalTool = 1 << 0,
    ModalSpindleTool = 1 << 1,
    ModalPlunge = 1 << 2,
};

constexpr quint32 kNoExtra = 0xFFFFFFFFu;
constexpr qint8 kNoDirection = -128;

enum BlockFlag : quint16 {
    AxisCommand = 1 << 0,
    Sysop = 1 << 1,
    HasFeed = 1 << 2,
    HasSpindleSpeed = 1 << 3,
    // Bits 4 to 6: the work system the block runs in (WorkEnvelope.h), also for an arc's chords.
    WorkSystemMask = 7 << 4,
};
constexpr int kWorkSystemShift = 4;

// The rarely used words of a line's own block, in their stored order.
enum ExtraFlag : quint8 {
    HasI = 1 << 0,
    HasJ = 1 << 1,
    HasK = 1 << 2,
    HasRadius = 1 << 3,
    HasTool = 1 << 4,
    HasDwell = 1 << 5,
};

inline bool sameTag(const char *a, const char *b) { return std::memcmp(a, b, 4) == 0; }

inline char *putVarint(char *p, quint64 v)
{
    while (v >= 0x80) {
        *p++ = char(quint8(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(v);
    return p;
}

// Reads a varint from [p, end); nullptr when it runs past the end or is too long.
inline const char *getVarint(const char *p, const char *end, quint64 &v)
{
    v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const quint8 b = quint8(*p++);
        v |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            return p;
    }
    return nullptr;
}

} // namespace gcodefmt
