#pragma once
#include <QList>
#include <QString>

class Settings;

// The settings key "macros": twelve (name, file) entries in slot order. A slot without a
// file stores none (null); an empty path counts as a file that does not exist.
namespace MacroSlots {

constexpr int kCount = 12;
inline const char *const kKey = "macros";

struct Slot {
    QString name;
    bool hasFile = false;
    QString file;
};

// Always twelve entries: missing or unreadable entries read as their defaults.
QList<Slot> read(const Settings &settings);
void write(Settings &settings, const QList<Slot> &entries);
QString defaultName(int index);

} // namespace MacroSlots
