/*
 * Interprets MDI text for the simulated board and applies the words that touch units, distance
 * mode or work offsets. A payload is first compared as a whole with the four mode commands; any
 * other line goes to applyCoordinateWords, which splits it into letter and number pairs and edits
 * the shared ConnectionState. The distance mode is a flag local to this code, read back by the
 * report encoder, while units and offsets live in the connection state. The two tables at the end
 * hand the handlers and the encoder to the simulator.
 */
#include "tools/board-sim/MdiLines.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/SimConnection.h"

#include <QList>
#include <QString>

#include <array>
#include <cctype>
#include <cmath>
#include <optional>

QByteArray lineCode(const QByteArray &line)
{
    QByteArray code;
    int depth = 0;
    // Parentheses nest, and a semicolon inside them does not end the line: "g1 (a;b) x2 ; end"
    // becomes "G1X2". An unclosed parenthesis swallows the rest.
    for (char c : line) {
        if (c == ';' && depth == 0)
            break;
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0 && !std::isspace(static_cast<unsigned char>(c)))
            code.append(char(std::toupper(static_cast<unsigned char>(c))));
    }
    return code;
}

namespace {
constexpr uint8_t kMdi = 64;
constexpr uint8_t kDistanceModeReport = 179;
constexpr uint8_t kUnitsReport = 187;

bool g_incremental = false;

struct SimWord {
    char letter;
    double value;
};

// The line's words after its line number and comments, upper-cased; letters without a number dropped.
QList<SimWord> lineWords(const QByteArray &line)
{
    const QByteArray code = lineCode(line);
    QList<SimWord> out;
    qsizetype i = 0;
    while (i < code.size()) {
        const char letter = code[i++];
        qsizetype j = i;
        if (j < code.size() && (code[j] == '-' || code[j] == '+'))
            ++j;
        while (j < code.size() && (std::isdigit(static_cast<unsigned char>(code[j])) || code[j] == '.'))
            ++j;
        bool ok = false;
        // The conversion fails for an empty or malformed number such as "1.2.3", and the word is
        // then dropped.
        const double v = code.mid(i, j - i).toDouble(&ok);
        if (std::isalpha(static_cast<unsigned char>(letter)) && ok)
            out.append({letter, v});
        // The index has already moved past the letter, so the loop advances even when no number
        // follows.
        i = j > i ? j : i;
    }
    return out;
}

bool isG(const SimWord &w, double n)
{
    // The tolerance absorbs rounding in values such as 59 + 1 / 10.0, yet is far too small to
    // confuse G59 with G59.1.
    return w.letter == 'G' && std::abs(w.value - n) < 1e-6;
}

void onMdi(BoardSim &sim, const QByteArray &payload)
{
    QString line = QString::fromUtf8(payload).trimmed().toUpper();
    if (line.startsWith(QLatin1Char('>')))
        line.remove(0, 1);
    // Only a line that is nothing but the mode word matches. "G20 G54" falls through to
    // applyCoordinateWords, where G20 merely affects how that line's axis values are read.
    if (line == QLatin1String("G20") || line == QLatin1String("G21")) {
        changeUnits(sim, line == QLatin1String("G20") ? 1 : 0);
    } else if (line == QLatin1String("G90") || line == QLatin1String("G91")) {
        g_incremental = line == QLatin1String("G91");
        sim.sendReport(kDistanceModeReport);
    } else {
        applyCoordinateWords(sim, payload);
    }
}
} // namespace

void changeUnits(BoardSim &sim, int units)
{
    sim.setUnits(units);
    sim.sendFrame(kUnitsReport, QByteArray(1, char(connectionState().units)));
}

bool applyCoordinateWords(BoardSim &sim, const QByteArray &line)
{
    const QList<SimWord> words = lineWords(line);
    std::optional<int> select;
    bool g10 = false;
    bool g92 = false;
    bool cancel92 = false;
    // A value of -1 means the word is absent, so a G10 lacking L or P writes no offsets.
    int l = -1;
    int p = -1;
    std::array<std::optional<double>, 4> axes;
    const char letters[4] = {'X', 'Y', 'Z', 'A'};
    bool inches = connectionState().units == 1;
    for (const SimWord &w : words) {
        // Indexes are zero-based: G54 gives 0 and G59 gives 5, then G59.1 to G59.3 continue with 6
        // to 8.
        for (int n = 54; n <= 59; ++n)
            if (isG(w, n))
                select = n - 54;
        for (int n = 1; n <= 3; ++n)
            if (isG(w, 59 + n / 10.0))
                select = 5 + n;
        g10 = g10 || isG(w, 10);
        g92 = g92 || isG(w, 92);
        cancel92 = cancel92 || isG(w, 92.1) || isG(w, 92.2) || isG(w, 92.3);
        if (isG(w, 20))
            inches = true;
        else if (isG(w, 21))
            inches = false;
        if (w.letter == 'L')
            l = int(std::lround(w.value));
        if (w.letter == 'P')
            p = int(std::lround(w.value));
        // Lengths are stored in millimetres, so X2 in inches becomes 50.8; A is an angle and is
        // never scaled.
        for (int axis = 0; axis < 4; ++axis)
            if (w.letter == letters[axis])
                axes[size_t(axis)] = w.value * (inches && axis < 3 ? 25.4 : 1.0);
    }
    if (!select && !g10 && !g92 && !cancel92)
        return false;
    ConnectionState &c = connectionState();
    const std::array<float, 4> &position = sim.state().position;
    // The index is looked up at each call, so G10 P0 edits the system active before this line's
    // selection and G92 the one active after it.
    const auto active = [&c]() -> std::array<float, 4> & { return c.workOffsets[c.currentWcs < 9 ? c.currentWcs : 0]; };
    // With the machine at X110, "G10 L20 P2 X10" stores 100 in system index 1, while L2 would
    // store 10. Axes not named keep their offsets.
    if (g10 && (l == 2 || l == 20) && p >= 0 && p <= 9) {
        std::array<float, 4> &offsets = p == 0 ? active() : c.workOffsets[size_t(p - 1)];
        for (int axis = 0; axis < 4; ++axis)
            if (axes[size_t(axis)])
                offsets[size_t(axis)] = float(l == 2 ? *axes[size_t(axis)] : position[size_t(axis)] - *axes[size_t(axis)]);
    }
    if (select)
        c.currentWcs = uint8_t(*select);
    if (g92)
        for (int axis = 0; axis < 4; ++axis)
            if (axes[size_t(axis)])
                active()[size_t(axis)] = float(position[size_t(axis)] - *axes[size_t(axis)]);
    echoActiveOffsets(sim);
    return true;
}

const std::map<uint8_t, CommandHandler> &mdiCommandHandlers()
{
    static const std::map<uint8_t, CommandHandler> table{
        {kMdi, onMdi},
        {kDistanceModeReport, [](BoardSim &sim, const QByteArray &) { sim.sendReport(kDistanceModeReport); }},
    };
    return table;
}

const std::map<uint8_t, ReportEncoder> &mdiReportEncoders()
{
    static const std::map<uint8_t, ReportEncoder> table{
        {kDistanceModeReport, [](const BoardState &) { return QByteArray(1, char(g_incremental ? 1 : 0)); }},
    };
    return table;
}
