#pragma once
#include "core/gcode/GcodeInfo.h"

#include <QList>
#include <QString>
#include <optional>

// The analysis files of one tag ("gcode", "macro"): "<tag>.nfo", "<tag>.lines", "<tag>.time",
// "<tag>.blk" and "<tag>.modal". They live in a private per-user folder under the system's temporary
// directory ("qmx-x-<uid>", mode 0700), never as fixed names in the shared directory, where
// another local user could plant a link or swap in lines that the streamer would then send.
// Inside it each running program has a folder of its own ("run-<pid>-<random>", locked while
// the program runs), so two copies of the program never share an analysis; the folders of
// programs that ended are removed when the next one makes its own.

// This program's private folder, created when missing; empty (with the reason in `error`)
// when it or the user's folder is a link, not a folder, or not owned by this user.
QString analysisDirectory(QString *error = nullptr);
// A process started by the program (a streamer) reads the program's folder, not its own.
void useAnalysisDirectory(const QString &dir);
// The file's path in the private folder; empty when the folder is refused, so every open fails.
QString get_temp_path(const QString &filename);

// A fresh analysis id for the files of one analysis.
quint64 newAnalysisId();

// The program an analysis read, as it was then: the block reader takes the lines' text from it
// while it is unchanged.
struct AnalysedSource {
    QString path;
    qint64 size = -1;
    qint64 modified = 0; // ms since the epoch
};

// Writes "<tag>.nfo" whole; false when the file cannot be written, and then `diskFull` (when
// given) tells whether the file system had no room for it.
bool saveGcodeInfo(const GcodeInfo &info, const QString &tag, const AnalysedSource &source = {}, bool *diskFull = nullptr);

// "<tag>.nfo"; nothing when it is missing, foreign, stale or damaged.
std::optional<GcodeInfo> loadGcodeInfo(const QString &tag, QString *error = nullptr);
// The program recorded in "<tag>.nfo" (a path only when one was recorded).
AnalysedSource loadAnalysedSource(const QString &tag);

// Removes every analysis file of `tag` (and what a writer left aside).
void removeAnalysisFiles(const QString &tag);

// The time list of the last successful analysis of `tag`: one cumulative estimate in seconds
// per prepared line. Nothing (with the reason) when "<tag>.time" is missing or damaged, or when
// it does not belong to the valid analysis recorded in "<tag>.nfo".
std::optional<QList<double>> getTimingInfo(const QString &tag, QString *error = nullptr);
