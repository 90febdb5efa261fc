#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <optional>

// The tool table as remote clients read and edit it. Every call loads the tool table
// file afresh and an edit saves it at once, so the panel's table and the clients' agree;
// the last save wins. Failures are console lines; a client gets no error reply.
class RemoteToolTable {
public:
    // The "toolTable" message, each tool with its picture's bytes in base64 (the
    // default picture for a tool without a readable one of its own); none when the
    // table cannot be read.
    static std::optional<QByteArray> table_message();

    // The edits; true when the table was changed and saved (the caller announces it).
    static bool add_tool();
    static bool delete_tool(const QJsonValue &tool_number);
    static bool change_tool_num(const QJsonValue &old_number, const QJsonValue &new_number);
    static bool update_tool(const QJsonValue &tool_number, const QJsonValue &field, const QJsonValue &value);
    static bool update_tool_image(const QJsonValue &tool_number, const QJsonValue &image_data);

    // A tool number as a client may send it: a JSON number of whole value in the range
    // of tool numbers; a text such as "3" names no tool.
    static std::optional<int> tool_number(const QJsonValue &value);
};
