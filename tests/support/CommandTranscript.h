#pragma once
// Readable one-line forms of the commands the program sends to the board, for tests
// that compare what a part sent with what it should have sent:
//   "sysMode 1", "jogMpos 10 20 0 0 0", "modifySetting 27 2 150", "requestMpos",
//   "programLine N12G0X1".
// Floats are written as the shortest text of their single-precision value.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// One framed command (01, LE16 length, type, payload, FF); "?" for a broken frame.
QString describeCommand(const QByteArray &frame);
// A command given by its type and payload (the board simulator's log has them apart).
QString describeCommand(uint8_t type, const QByteArray &payload);

// The commands of a board-simulator log (JSON lines with "type" and hex "payload"),
// in order. Unframed bytes are skipped.
QStringList commandsFromSimLog(const QString &path);

// `commands` without the requests the program sends right after a command that changes
// coordinates or offsets, to read back what the board now holds.
QStringList withoutReadBacks(const QStringList &commands);

// `commands` without the entries whose name (the first word) is one of `names`.
QStringList withoutCommands(const QStringList &commands, const QStringList &names);
