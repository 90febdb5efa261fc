#pragma once
#include <QString>

// One tool of the tool table. Field order is the order of the keys in "tool_table.json".
struct ToolEntry {
    int tool_number = 0;
    QString description;
    int atc_assignment = 0; // 0: changed by hand; 1 to 4: the tool changer holding it
    int atc_slot = 0;       // its slot in that changer, 0 when changed by hand
    double length = 0.0;
    double diameter = 0.0;
    QString image_path;     // picture in the tools folder; empty for none

    bool operator==(const ToolEntry &) const = default;
};
