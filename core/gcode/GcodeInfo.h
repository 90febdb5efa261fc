#pragma once
#include <QtGlobal>

// The summary of one analysis, kept in "<tag>.nfo".
struct GcodeInfo {
    bool valid = false;
    int chunk_size = 0;            // prepared lines per chunk of "<tag>.lines"
    qint64 sourceLineCount = 0;    // lines read from the program file
    qint64 processedLineCount = 0; // prepared lines stored
    qint64 blockCount = 0;         // blocks stored, the origin block included
    quint64 analysisId = 0;        // ties the files of one analysis together

    bool operator==(const GcodeInfo &) const = default;
};
