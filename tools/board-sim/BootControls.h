#pragma once
#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

class QCommandLineParser;

// What a test can ask of the simulated bootloader: a file that receives every byte the
// bootloader reads, a file that always holds its flash, and replies to change: a step
// answered with its failure letter, or not at all, every time or only its Nth time.
class BootControls {
public:
    static BootControls &instance();

    static void addOptions(QCommandLineParser &parser);
    // False (with a message on standard error) when an option can't be read.
    bool applyOptions(const QCommandLineParser &parser);

    // Bytes as the bootloader read them.
    void received(const QByteArray &bytes);
    // The flash after an erase or a programmed block.
    void flashChanged(const QByteArray &flash);
    // The reply to send for the command `letter` ('e', 'b', 'A', 'P', 'V'): `ok` or
    // `refused` as the board would, changed by the injected faults; none for silence.
    std::optional<char> reply(char letter, char ok, char refused);

private:
    enum class Fault { Fail, Silent };
    struct Rule {
        Fault fault;
        int occurrence; // 0: every time
    };
    bool addRule(const QString &rule, Fault fault);

    QString m_receivedPath;
    QString m_flashPath;
    std::multimap<char, Rule> m_rules;
    std::map<char, int> m_seen;
};
