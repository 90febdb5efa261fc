/*
 * Converts the macro slots between the settings' nested variant list and Slot values, filling gaps
 * with numbered defaults so that callers can index the result up to kCount without checking its
 * size.
 */
#include "ui/home/MacroSlots.h"

#include "core/settings/Settings.h"

#include <QVariantList>

namespace MacroSlots {

QString defaultName(int index)
{
    return QStringLiteral("Macro%1").arg(index + 1);
}

QList<Slot> read(const Settings &settings)
{
    const QVariantList stored = settings.get_parameter(QString::fromLatin1(kKey)).toList();
    QList<Slot> entries;
    for (int i = 0; i < kCount; ++i) {
        Slot slot{defaultName(i), false, {}};
        if (i < stored.size()) {
            const QVariantList pair = stored[i].toList();
            // An entry that is not a pair keeps the default set above, so one bad entry leaves its
            // neighbours intact.
            if (pair.size() == 2) {
                slot.name = pair[0].toString();
                const QVariant file = pair[1];
                slot.hasFile = file.isValid() && !file.isNull();
                slot.file = slot.hasFile ? file.toString() : QString();
            }
        }
        entries << slot;
    }
    return entries;
}

void write(Settings &settings, const QList<Slot> &entries)
{
    QVariantList list;
    for (int i = 0; i < kCount; ++i) {
        // A list shorter than kCount is padded with defaults, and entries beyond it are dropped.
        const Slot slot = i < entries.size() ? entries[i] : Slot{defaultName(i), false, {}};
        list << QVariant(QVariantList{slot.name, slot.hasFile ? QVariant(slot.file) : QVariant()});
    }
    settings.set_parameter(QString::fromLatin1(kKey), list);
}

} // namespace MacroSlots
