#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

class QSettings;

// Writes a settings store's file so that a failed write leaves it as it was. Qt's own
// write of a store can rename an empty file over the good one on a full disk and still
// report success, so a store is never given values itself: the whole store, with the
// change, is written to a file of its own, checked, and put in place by SafeFile.
namespace StoreWriter {

// Sets `key` to `value` (a null value is stored as such) in the file `store` reads, then
// lets `store` read it again. False, with the reason in `why`, when the file is unchanged.
bool setValue(QSettings &store, const QString &key, const QVariant &value, QString *why = nullptr);
// The same for several keys in one write: all of them land, or none.
bool setValues(QSettings &store, const QList<std::pair<QString, QVariant>> &values, QString *why = nullptr);

// Start-up, before the stores in `folder` are written: removes the files a write of one
// leaves when the program is killed during it (its staging copy, Qt's lock and new file
// of that copy, the safe write's new file). Returns how many were removed.
int removeTemporaries(const QString &folder);

} // namespace StoreWriter
