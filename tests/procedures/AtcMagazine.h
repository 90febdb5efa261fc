#pragma once
// The RapidChange magazine the tests set up: changer n's four pockets on the line
// y = 10 * n, 20 mm apart from x = 100, the collet sensor on input 3.
#include "procedures/atc/RapidChangeAtcParameters.h"

#include <QVariantList>
#include <QVariantMap>

inline QVariantList magazinePockets(int changer)
{
    QVariantList list;
    for (int slot = 1; slot <= 4; ++slot)
        list << QVariant(QVariantList{80.0 + 20 * slot, 10.0 * changer});
    return list;
}

// Changer n's stored record.
inline QVariantMap magazineRecord(int changer)
{
    QVariantMap r = defaultAtcRecord();
    r["coordinates"] = magazinePockets(changer);
    r["reference_height"] = -30.0;
    r["load_height"] = -40.5;
    r["unload_height"] = -44.5;
    r["engage_height"] = -65.0;
    r["sensor_input"] = 3;
    r["feed_rate"] = 1500.0;
    return r;
}
