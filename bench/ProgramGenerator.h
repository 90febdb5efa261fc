#pragma once
// Programs as CAM tools write them, for the benches: the same kind and length always gives
// the same bytes.
//   cam  G0/G1 moves with about 10 % G2/G3 fillets (centre and radius form), comments, a tool
//        change and an inch section
//   g1   a 3D raster finishing pass: nothing but G1 moves over a surface
//   arc  about 70 % G2/G3 in the centre form, radii 0.5 to 15 mm, the rest short G1 links
#include <QString>
#include <QStringList>

namespace benchprograms {

QStringList kinds();
// Writes `lines` lines of the kind to `path`; false for an unknown kind or a failed write.
bool generate(const QString &kind, qint64 lines, const QString &path);

} // namespace benchprograms
