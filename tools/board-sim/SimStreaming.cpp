// The board running a streamed program: planned lines run one per drain period while
// the machine is in CYCLE; a dry planner in CYCLE is STARVED; an M0 line holds the program
// until the next cycle start; an M2 or M30 line ends the program. A T word reports the
// tool selected; an M6 asks for a tool change and, in a waiting tool-change mode, stands
// in TOOLCHANGE_START (the program's lines kept) until the system-mode exit.
#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/MdiLines.h"

#include <QList>

#include <utility>

#include <cctype>
#include <cstdio>

namespace {
// The line's whole numbers of `letter` words, read after dropping comments.
QList<int> words(const QByteArray &line, char letter)
{
    const QByteArray code = lineCode(line);
    QList<int> found;
    for (qsizetype i = code.indexOf(letter); i >= 0; i = code.indexOf(letter, i + 1)) {
        qsizetype j = i + 1;
        int value = 0;
        while (j < code.size() && std::isdigit(static_cast<unsigned char>(code[j])) && value < 1000)
            value = value * 10 + (code[j++] - '0');
        const bool whole = j > i + 1 && (j >= code.size() || code[j] != '.');
        if (whole)
            found << value;
    }
    return found;
}

QList<int> mWords(const QByteArray &line)
{
    return words(line, 'M');
}

// True for M2 and M30.
bool endsProgram(const QByteArray &line)
{
    const QList<int> words = mWords(line);
    return words.contains(2) || words.contains(30);
}

// True for a line whose M words include M0 (a program pause).
bool pausesProgram(const QByteArray &line)
{
    return mWords(line).contains(0);
}

int32_t lineNumber(const QByteArray &line)
{
    if (!line.startsWith('N'))
        return 0;
    qsizetype j = 1;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j])))
        ++j;
    return line.mid(1, j - 1).toInt();
}
} // namespace

void BoardSim::lineAccepted(const QByteArray &payload)
{
    ++m_acceptedCount;
    if (m_accepted) {
        std::fwrite(payload.constData(), 1, size_t(payload.size()), m_accepted);
        std::fputc('\n', m_accepted);
        std::fflush(m_accepted);
    }
    if (m_state.streamMode)
        m_state.planned.push_back(payload);
    if (m_refillAccepted >= 0 && ++m_refillAccepted >= m_dropInRefill) {
        m_refillAccepted = -1;
        m_dropInRefill = -1;
        dropJob("refill");
    }
    // A board running its program has had the program's last cycle start, and no report
    // since says it ran dry: a test's fault lands where no start of the program is on its way.
    if (m_state.streamMode && m_state.machState == sim::ST_CYCLE && !m_onRunningLine.isEmpty()) {
        const QList<QByteArray> controls = std::exchange(m_onRunningLine, {});
        event("on_running_line");
        for (const QByteArray &c : controls)
            control(c);
    }
}

void BoardSim::event(const QByteArray &name, const QByteArray &extra)
{
    log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"event\":\"" + name + "\",\"accepted\":"
        + QByteArray::number(m_acceptedCount) + ",\"fill\":" + QByteArray::number(m_state.plannerFill) + extra + "}");
}

void BoardSim::dropJob(const QByteArray &why)
{
    const int32_t first = m_state.planned.empty() ? 0 : lineNumber(m_state.planned.front());
    const int32_t last = m_state.planned.empty() ? 0 : lineNumber(m_state.planned.back());
    const auto lost = qsizetype(m_state.planned.size());
    m_state.planned.clear();
    m_state.plannerFill = 0;
    m_state.toolChangeWait = false;
    m_state.changeResumeAtNs = -1;
    m_state.machState = sim::ST_IDLE;
    m_lastDrain = m_clock.nsecsElapsed();
    m_pastDrop = true;
    event("job_dropped", ",\"why\":\"" + why + "\",\"lost\":" + QByteArray::number(lost) + ",\"first\":"
                             + QByteArray::number(first) + ",\"last\":" + QByteArray::number(last)
                             + ",\"line\":" + QByteArray::number(m_state.currentLine));
}

void BoardSim::startCycle()
{
    if (!m_state.streamMode)
        return;
    ++m_cycleStarts;
    event("cycle_start", ",\"from\":" + QByteArray::number(m_state.machState));
    // A board stopped by a fault (motor error, e-stop, spindle error) starts no cycle: it
    // stays stopped until it is cleared.
    if (sim::isFault(m_state.machState))
        return;
    // Nor does one waiting in its tool change or in system control: only the mode's exit
    // ends those.
    if (m_state.machState == sim::ST_TOOLCHANGE_START || m_state.machState == sim::ST_ENTER_SYSTEM_CTRL
        || m_state.machState == sim::ST_SYSTEM_CTRL)
        return;
    m_state.changeResumeAtNs = -1;
    if (m_state.machState != sim::ST_CYCLE) {
        m_state.machState = sim::ST_CYCLE;
        m_lastDrain = m_clock.nsecsElapsed();
    }
}

void BoardSim::holdCycle()
{
    if (!m_state.streamMode || m_state.machState != sim::ST_CYCLE)
        return;
    m_state.machState = sim::ST_HOLD;
    event("hold");
}

void BoardSim::stopCycle()
{
    if (!m_state.streamMode)
        return;
    m_state.planned.clear();
    m_state.plannerFill = 0;
    m_state.toolChangeWait = false;
    m_state.changeResumeAtNs = -1;
    m_pastDrop = false;
    // The program is gone, the fault is not: an e-stop stays until it is released.
    if (!sim::isFault(m_state.machState))
        m_state.machState = sim::ST_IDLE;
    event("cycle_stop");
}

void BoardSim::toolChangeExited()
{
    if (!m_state.toolChangeWait)
        return;
    m_state.toolChangeWait = false;
    event("toolchange_exit");
    if (m_state.changeResumeMs >= 0)
        m_state.changeResumeAtNs = m_clock.nsecsElapsed() + qint64(m_state.changeResumeMs) * 1000000;
}

void BoardSim::runProgram()
{
    const qint64 now = m_clock.nsecsElapsed();
    if (m_state.changeResumeAtNs >= 0 && now >= m_state.changeResumeAtNs) {
        // A board that goes on by itself after its tool change.
        m_state.changeResumeAtNs = -1;
        if (m_state.machState == sim::ST_IDLE) {
            m_state.machState = sim::ST_CYCLE;
            m_lastDrain = now;
            event("change_resume");
        }
    }
    if (m_state.machState != sim::ST_CYCLE || m_opt.drainMs <= 0) {
        m_lastDrain = now;
        return;
    }
    const auto drainNs = qint64(m_opt.drainMs * 1e6);
    int burst = 0;
    while (!m_state.planned.empty() && now - m_lastDrain >= drainNs) {
        ++burst;
        const QByteArray line = std::move(m_state.planned.front());
        m_state.planned.pop_front();
        --m_state.plannerFill;
        m_lastDrain += drainNs;
        m_state.currentLine = lineNumber(line);
        if (std::exchange(m_pastDrop, false)) {
            // What a machine does then: straight from the line before the gap to this one.
            event("ran_past_drop", ",\"line\":" + QByteArray::number(m_state.currentLine));
        }
        applyCoordinateWords(*this, line);
        if (endsProgram(line)) {
            m_state.planned.clear();
            m_state.plannerFill = 0;
            m_state.machState = sim::ST_IDLE;
            event("program_end");
            sendStatusCode(sim::PROGRAM_END);
            // For timed tools that read the simulator's output.
            std::printf("PROGRAM_END accepted=%lld refused=%lld cycle_starts=%d starved=%d\n",
                        static_cast<long long>(m_acceptedCount), static_cast<long long>(m_state.refusedLines),
                        m_cycleStarts, m_starved);
            std::fflush(stdout);
            return;
        }
        if (const QList<int> tools = words(line, 'T'); !tools.isEmpty()) {
            QByteArray p(4, '\0');
            const int32_t tool = tools.last();
            for (int i = 0; i < 4; ++i)
                p[i] = char((uint32_t(tool) >> (8 * i)) & 0xFF);
            sendFrame(sim::TOOL_SELECT, p);
        }
        if (mWords(line).contains(6)) {
            event("toolchange_request", ",\"line\":" + QByteArray::number(m_state.currentLine));
            sendStatusCode(sim::TOOLCHANGE_REQ);
            if (m_state.toolChangeMode != 0) {
                // The board waits in its tool change, the rest of the program in its planner.
                m_state.machState = sim::ST_TOOLCHANGE_START;
                m_state.toolChangeWait = true;
                return;
            }
        }
        if (pausesProgram(line)) {
            // As a board does at M0: the program holds until the next cycle start.
            m_state.machState = sim::ST_HOLD;
            event("m0_pause", ",\"line\":" + QByteArray::number(m_state.currentLine));
            sendFrame(sim::PAUSE_STARTED, {});
            return;
        }
    }
    if (m_state.planned.empty()) {
        m_state.machState = sim::ST_STARVED;
        ++m_starved;
        if (m_dropInRefill > 0 && m_refillAccepted < 0)
            m_refillAccepted = 0;
        // "burst": lines completed in this one catch-up; more than one means the simulator
        // itself was late, not that the line supply ran dry.
        event("starved", ",\"burst\":" + QByteArray::number(burst));
    }
}
