/*
 * Lets a test watch the simulated bootloader and make chosen steps fail or stay unanswered.
 * applyOptions() turns the command line into file paths and fault rules keyed by step letter;
 * after that, reply() counts the requests for a letter and picks the answer from the rules that
 * match. The bytes received and the flash contents are copied to files when a path was given, and
 * without one those calls do nothing.
 */
#include "tools/board-sim/BootControls.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSaveFile>
#include <cstdio>

namespace {
const QCommandLineOption kReceived(QStringLiteral("boot-received"),
                                   QStringLiteral("Append every byte the bootloader reads to FILE."),
                                   QStringLiteral("FILE"));
const QCommandLineOption kFlash(QStringLiteral("boot-flash"),
                                QStringLiteral("Keep FILE equal to the flash from 0x0800C000 (rewritten after each "
                                               "erase and programmed block)."),
                                QStringLiteral("FILE"));
const QCommandLineOption kFail(QStringLiteral("boot-fail"),
                               QStringLiteral("Answer STEP (erase, blank, address, program, verify) with its failure "
                                              "letter; STEP:N only its Nth time. Repeatable."),
                               QStringLiteral("STEP[:N]"));
const QCommandLineOption kSilent(QStringLiteral("boot-silent"),
                                 QStringLiteral("Never answer STEP; STEP:N only its Nth time. Repeatable."),
                                 QStringLiteral("STEP[:N]"));

// The letters are the keys under which addRule() stores a rule and reply() looks it up, and their
// case matters. An unknown name gives no letter, which addRule() refuses.
std::optional<char> stepLetter(const QString &name)
{
    if (name == QLatin1String("erase")) return 'e';
    if (name == QLatin1String("blank")) return 'b';
    if (name == QLatin1String("address")) return 'A';
    if (name == QLatin1String("program")) return 'P';
    if (name == QLatin1String("verify")) return 'V';
    return std::nullopt;
}
} // namespace

BootControls &BootControls::instance()
{
    static BootControls controls;
    return controls;
}

void BootControls::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({kReceived, kFlash, kFail, kSilent});
}

// A rule without a number is stored with occurrence 0, which reply() takes as matching each
// request. So "program" covers them all, "program:2" just the second, and "program:x",
// "program:-1" and "program:1:2" are refused with a message.
bool BootControls::addRule(const QString &rule, Fault fault)
{
    const QStringList parts = rule.split(QLatin1Char(':'));
    const std::optional<char> letter = stepLetter(parts.value(0));
    bool ok = parts.size() == 1;
    int occurrence = 0;
    if (parts.size() == 2)
        occurrence = parts[1].toInt(&ok);
    if (!letter || !ok || occurrence < 0 || parts.size() > 2) {
        std::fprintf(stderr, "qmx-board-sim: \"%s\" is not STEP[:N] (erase, blank, address, program, verify)\n",
                     qPrintable(rule));
        return false;
    }
    m_rules.emplace(*letter, Rule{fault, occurrence});
    return true;
}

bool BootControls::applyOptions(const QCommandLineParser &parser)
{
    m_receivedPath = parser.value(kReceived);
    m_flashPath = parser.value(kFlash);
    for (const QString &rule : parser.values(kFail))
        if (!addRule(rule, Fault::Fail))
            return false;
    for (const QString &rule : parser.values(kSilent))
        if (!addRule(rule, Fault::Silent))
            return false;
    // The file is emptied once at the start, since received() only appends; this also reports an
    // unusable path before the board runs.
    if (!m_receivedPath.isEmpty()) {
        QFile file(m_receivedPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "qmx-board-sim: can't write %s\n", qPrintable(m_receivedPath));
            return false;
        }
    }
    return true;
}

void BootControls::received(const QByteArray &bytes)
{
    if (m_receivedPath.isEmpty())
        return;
    // Opened and closed on each call, so the bytes are in the file when the call returns and a
    // reader need not wait for the simulator to end.
    QFile file(m_receivedPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(bytes);
}

void BootControls::flashChanged(const QByteArray &flash)
{
    if (m_flashPath.isEmpty())
        return;
    // Whole or not at all: a reader never sees half a flash.
    QSaveFile file(m_flashPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(flash);
        // commit() puts the finished file in place of the old one; without it the new contents
        // would be discarded.
        file.commit();
    }
}

std::optional<char> BootControls::reply(char letter, char ok, char refused)
{
    // Counted before the rules are looked at, so a request that is refused or left unanswered uses
    // up a number too. With the rule program:2 under boot-fail, the first 'P' request gets ok, the
    // second refused and the third ok again.
    const int seen = ++m_seen[letter];
    const auto [from, to] = m_rules.equal_range(letter);
    for (auto it = from; it != to; ++it) {
        if (it->second.occurrence != 0 && it->second.occurrence != seen)
            continue;
        // An empty result means that no answer is due, as distinct from the refusal letter. The
        // first matching rule decides, and later ones for the same letter are not looked at.
        if (it->second.fault == Fault::Silent)
            return std::nullopt;
        return refused;
    }
    return ok;
}
