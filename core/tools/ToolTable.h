#pragma once
#include "core/tools/ToolEntry.h"

#include <QList>

// Tool number -> entry, in the order entries were put in. Tables hold tens of tools,
// so a list searched by number is enough.
class ToolTable {
public:
    using iterator = QList<ToolEntry>::iterator;
    using const_iterator = QList<ToolEntry>::const_iterator;

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(int toolNumber) const { return find(toolNumber) != nullptr; }

    // The entry of that number for reading or editing in place, or null.
    ToolEntry *find(int toolNumber);
    const ToolEntry *find(int toolNumber) const;

    // Puts the entry under its number: an existing entry of that number is replaced
    // where it stands, otherwise it goes at the end.
    void insert(const ToolEntry &tool);
    bool remove(int toolNumber);
    void clear() { m_entries.clear(); }

    QList<int> keys() const;
    const QList<ToolEntry> &entries() const { return m_entries; }

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }

    bool operator==(const ToolTable &) const = default;

private:
    QList<ToolEntry> m_entries;
};
