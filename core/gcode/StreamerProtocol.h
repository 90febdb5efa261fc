#pragma once
#include <QByteArray>
#include <QString>

// Items between a GcodeSender and its streamer process. Commands are bare texts
// ("reload", "start_<n>", "rebuffer", "abort"); a status item is a word, and for the
// two pairs a blank and the value ("last_sent 120", "log <text>").
namespace streamproto {

inline constexpr const char *kReload = "reload";
inline constexpr const char *kStartPrefix = "start_";
inline constexpr const char *kRebuffer = "rebuffer";
inline constexpr const char *kAbort = "abort";
// The board ended the program: the stream ends for good, as after an abort.
inline constexpr const char *kEnd = "end";
// Pair: the board's stream-buffer report, "room <level> <size>".
inline constexpr const char *kRoom = "room";
// Whether the wait for an acknowledgement counts towards its time-out: only while the
// board reports a state in which it answers every line at once.
inline constexpr const char *kAckClockRun = "ack_clock_run";
inline constexpr const char *kAckClockHold = "ack_clock_hold";

inline constexpr const char *kEnableBuffers = "enable_buffers";
inline constexpr const char *kDisableBuffers = "disable_buffers";
inline constexpr const char *kCycleStart = "cycle_start";
// Value of the cycle start that answers a finished stream's "rebuffer": the board only
// needs that one, so a STARVED it stays in afterwards is not news.
inline constexpr const char *kFinalCycleStart = "final";
inline constexpr const char *kLastSent = "last_sent";
// A line rests: the GUI side asks the board for its buffer level and its state, whose
// answers tell the streamer when to send it. As the value of a cycle start: a probe
// follows that start, and its buffer request stands for the one sent with a start.
inline constexpr const char *kProbe = "probe";
// Pair: the board never acknowledged the line in flight; the value is the operator's text.
inline constexpr const char *kAckTimeout = "ack_timeout";
inline constexpr const char *kLog = "log";
// Before a cycle start the streamer checks the board's planner: the GUI side asks the board
// for its stream-buffer level and current line, whose answers reach the streamer in order
// with the acknowledgements. No further line goes until the start has gone.
inline constexpr const char *kCheck = "check";
// Pair: the board's planner holds fewer lines than it accepted and has not run, or its
// current line is past lines it never ran: "dropped <line before> <first> <last>" (source
// lines). The streamer has stopped.
inline constexpr const char *kDropped = "dropped";
// Pair: the answer to every "abort": the source lines the board accepted in this stream
// and is not known to have run, in order ("unrun 119 120 121"; "unrun" when none). The
// ones after the line the board stands at never ran.
inline constexpr const char *kUnrun = "unrun";
// Pair: the board accepted a line that changes its coordinates or offsets; the value is the
// line's source number ("coordinates 120"), so the values are asked back once it has run.
inline constexpr const char *kCoordinates = "coordinates";

inline QByteArray startCommand(qint64 line)
{
    return QByteArray(kStartPrefix) + QByteArray::number(line);
}

inline QByteArray pair(const char *word, const QByteArray &value)
{
    return QByteArray(word) + ' ' + value;
}

// Splits a status item into its word and value (empty for the single words).
inline void split(const QByteArray &item, QByteArray &word, QByteArray &value)
{
    const qsizetype sp = item.indexOf(' ');
    word = sp < 0 ? item : item.left(sp);
    value = sp < 0 ? QByteArray() : item.mid(sp + 1);
}

} // namespace streamproto
