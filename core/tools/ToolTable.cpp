/*
 * Looks tools up by number with a linear search over a list, which insert keeps free of duplicate
 * numbers.
 */
#include "core/tools/ToolTable.h"

// The pointer is into the list, so it must not be kept across an insert, remove or clear. Changing
// tool_number through it could create a duplicate, of which only the first would be found.
ToolEntry *ToolTable::find(int toolNumber)
{
    for (ToolEntry &entry : m_entries) {
        if (entry.tool_number == toolNumber)
            return &entry;
    }
    return nullptr;
}

const ToolEntry *ToolTable::find(int toolNumber) const
{
    for (const ToolEntry &entry : m_entries) {
        if (entry.tool_number == toolNumber)
            return &entry;
    }
    return nullptr;
}

void ToolTable::insert(const ToolEntry &tool)
{
    if (ToolEntry *existing = find(tool.tool_number))
        *existing = tool;
    else
        m_entries.append(tool);
}

bool ToolTable::remove(int toolNumber)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].tool_number == toolNumber) {
            m_entries.removeAt(i);
            return true;
        }
    }
    return false;
}

QList<int> ToolTable::keys() const
{
    QList<int> numbers;
    numbers.reserve(m_entries.size());
    for (const ToolEntry &entry : m_entries)
        numbers.append(entry.tool_number);
    return numbers;
}
