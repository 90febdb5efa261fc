#pragma once
#include <QJsonArray>
#include <cstdint>

class BoardSim;
class QCommandLineParser;

// The board's JSON settings reports ("msgType" "settings"): with --report-settings the
// simulated board reports a setting family (all four axes) after every write of one of
// its settings (command 130) and every family on a request for all settings (128), as a
// board that tells the program what it now holds. Axes never written report the
// simulator's own starting values.
namespace SettingsReports {

void addOptions(QCommandLineParser &parser);
void applyOptions(const QCommandLineParser &parser);
bool enabled();

// After a write of setting `number` (the write is already stored).
void afterWrite(BoardSim &sim, uint8_t number);
// Command 128.
void reportAll(BoardSim &sim);
// The four microstep counts the board holds: written ones, else 16.
QJsonArray microsteps();

} // namespace SettingsReports
