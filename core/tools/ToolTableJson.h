#pragma once
#include "core/tools/ToolEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The text of "tool_table.json": an array of seven-key objects in a fixed key order,
// four-space indent, ": " after keys, everything outside printable ASCII as \uXXXX,
// no line break at the end.
QByteArray toolTableToJson(const QList<ToolEntry> &tools);

// Reads the text back. False, with the reason, for anything but an array of objects
// holding exactly the seven keys with values of their types.
bool toolTableFromJson(const QByteArray &text, QList<ToolEntry> *tools, QString *error);

// A JSON string literal with the file's escapes.
QByteArray jsonQuoted(const QString &text);
// A JSON number: whole values as integers, others in their shortest exact form.
QByteArray jsonNumber(double value);
