#pragma once
// Fakes around the streamer's state machine: the GUI side's queues, the serial child's
// sender and acknowledgement queues with a simple planner behind them, and prepared
// lines held in memory.
#include "core/Clock.h"
#include "core/gcode/StreamLineRules.h"
#include "core/gcode/StreamerMachine.h"
#include "core/gcode/StreamerPorts.h"

#include <QByteArrayList>
#include <QStringList>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

struct FakeChannel : StreamerChannel {
    std::deque<QByteArray> commands;
    QByteArrayList reports;
    QList<qsizetype> framesAtReport; // frames sent when each item was reported
    std::function<qsizetype()> frameCount;
    bool isClosed = false;

    std::optional<QByteArray> takeCommand(int) override
    {
        if (commands.empty())
            return std::nullopt;
        QByteArray c = commands.front();
        commands.pop_front();
        return c;
    }
    bool closed() const override { return isClosed; }
    // The GUI side's answer to a refused line's probe: the board's buffer level (room
    // while below the size); off, the line waits for its back-off.
    bool answerProbes = true;
    QByteArray probeAnswer = "room 0 1";

    void report(const QByteArray &item) override
    {
        if (item == "probe" && answerProbes)
            commands.push_back(probeAnswer);
        reports.append(item);
        framesAtReport.append(frameCount ? frameCount() : 0);
    }
    // Frames sent when `item` was first reported; -1 when never.
    qsizetype framesAt(const QByteArray &item) const
    {
        for (qsizetype i = 0; i < reports.size(); ++i)
            if (kind(reports[i]) == item)
                return framesAtReport[i];
        return -1;
    }

    // Cycle starts count alike, whether or not a probe follows them.
    static QByteArray kind(const QByteArray &r) { return r == "cycle_start probe" ? QByteArray("cycle_start") : r; }
    int count(const QByteArray &item) const
    {
        return int(std::count_if(reports.begin(), reports.end(), [&](const QByteArray &r) { return kind(r) == item; }));
    }
    // Status items other than log lines, progress and probes.
    QByteArrayList events() const
    {
        QByteArrayList out;
        for (const QByteArray &r : reports)
            if (!r.startsWith("log ") && !r.startsWith("last_sent ") && r != "probe")
                out.append(kind(r));
        return out;
    }
    QByteArrayList progress() const
    {
        QByteArrayList out;
        for (const QByteArray &r : reports)
            if (r.startsWith("last_sent "))
                out.append(r.mid(10));
        return out;
    }
};

// A planner of `capacity` lines: accepts while it has room, refuses when full. With
// `autoAnswer` off the test answers by hand (pushAck).
struct FakeLink : PlannerLink {
    int capacity = 1000;
    int fill = 0;
    int freeAfterRefusals = 0; // the board runs one line after this many refusals in a row
    int refusalsInRow = 0;
    bool autoAnswer = true;
    bool open = true;
    QByteArrayList frames;   // every frame put on the sender queue
    QByteArrayList accepted; // payloads of the frames the planner accepted
    std::deque<QString> acks;
    int drained = 0;

    bool putLine(const QByteArray &frame) override
    {
        if (!open)
            return false;
        frames.append(frame);
        if (autoAnswer) {
            if (freeAfterRefusals > 0 && refusalsInRow >= freeAfterRefusals) {
                --fill;
                refusalsInRow = 0;
            }
            if (fill < capacity) {
                ++fill;
                accepted.append(payload(frame));
                acks.push_back(QStringLiteral("ACK"));
            } else {
                ++refusalsInRow;
                acks.push_back(QStringLiteral("NACK"));
            }
        }
        return true;
    }
    std::optional<QString> takeAck(int) override
    {
        if (acks.empty())
            return std::nullopt;
        QString a = acks.front();
        acks.pop_front();
        return a;
    }
    int drainAcks() override
    {
        const int n = int(acks.size());
        drained += n;
        acks.clear();
        return n;
    }
    bool isOpen() const override { return open; }
    void pushAck(const char *a) { acks.push_back(QString::fromLatin1(a)); }

    static QByteArray payload(const QByteArray &frame) { return frame.mid(4, frame.size() - 5); }
    QByteArrayList sentTexts() const
    {
        QByteArrayList out;
        for (const QByteArray &f : frames)
            out.append(payload(f));
        return out;
    }
};

struct MemoryLines : PreparedLines {
    QByteArrayList lines;
    qint64 sourceLines = 0;
    bool isValid = true;
    bool *stillCurrent = nullptr;
    qint64 failAt = -1; // readLine fails at this index
    qint64 pos = 0;

    bool valid() const override { return isValid; }
    qint64 sourceLineCount() const override { return sourceLines; }
    qint64 lineCount() const override { return lines.size(); }
    bool rewind() override
    {
        pos = 0;
        return isValid;
    }
    bool readLine(QByteArray &line) override
    {
        if (!isValid || pos >= lines.size())
            return false;
        if (pos == failAt) {
            isValid = false;
            return false;
        }
        line = lines[pos++];
        return true;
    }
    qint64 indexOfSourceLine(qint64 n) override
    {
        for (qint64 i = 0; i < lines.size(); ++i)
            if (streamrules::lineNumberWord(lines[i]).mid(1).toLongLong() >= n)
                return i;
        return lines.size();
    }
    bool unchanged() const override { return !stillCurrent || *stillCurrent; }
    QString errorString() const override { return isValid ? QString() : QStringLiteral("damaged"); }
};

// One streamer machine wired to the fakes. `program` is what the next reload finds.
struct StreamerRig {
    // The link passes the board's planner reports with the acknowledgements (pushAck).
    explicit StreamerRig(bool checkPlanner = false)
        : checkPlanner(checkPlanner)
    {
        channel.frameCount = [this] { return link.frames.size(); };
    }
    const bool checkPlanner;
    FakeChannel channel;
    FakeLink link;
    ManualClock clock;
    QByteArrayList program;
    qint64 sourceLines = -1; // default: the last line's number
    bool valid = true;
    bool stillCurrent = true;
    qint64 failAt = -1;
    StreamerMachine machine{QStringLiteral("gcode"), channel, link,
                            [this](const QString &) {
                                auto l = std::make_unique<MemoryLines>();
                                l->lines = program;
                                l->isValid = valid;
                                l->failAt = failAt;
                                l->stillCurrent = &stillCurrent;
                                l->sourceLines = sourceLines >= 0 ? sourceLines
                                    : program.isEmpty()
                                    ? 0
                                    : streamrules::lineNumberWord(program.last()).mid(1).toLongLong();
                                return l;
                            },
                            clock, 0, checkPlanner};

    void command(const QByteArray &c) { channel.commands.push_back(c); }
    // `lines` becomes the program; a reload and then `start` wait for the next passes.
    void loadAndStart(const QByteArrayList &lines, const QByteArray &start = "start_1")
    {
        program = lines;
        command("reload");
        command(start);
    }
    // One pass; while a line rests for room the clock moves on a millisecond, as the board's does.
    void pass()
    {
        if (machine.waitingForRoom())
            clock.advance(1);
        machine.step(0);
    }
    // Runs passes until the machine is IDLE with no command left (or `maxSteps` passes).
    int runToIdle(int maxSteps = 100000)
    {
        int steps = 0;
        do {
            pass();
            ++steps;
        } while ((machine.state() != SenderStates::IDLE || !channel.commands.empty()) && steps < maxSteps);
        return steps;
    }
    // Runs passes until `done` holds.
    template<typename F>
    bool runUntil(F done, int maxSteps = 100000)
    {
        for (int i = 0; i < maxSteps; ++i) {
            if (done())
                return true;
            pass();
        }
        return done();
    }
};

inline QByteArrayList numberedProgram(int count)
{
    QByteArrayList lines;
    for (int i = 1; i <= count; ++i)
        lines.append("N" + QByteArray::number(i) + "G1X" + QByteArray::number(i));
    return lines;
}
