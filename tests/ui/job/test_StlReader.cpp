/*
 * Checks the STL parser against one unit cube built in memory. The cube is written out as binary
 * or ASCII bytes and handed to parseStl directly, or to readStl by way of a temporary file. Good
 * bytes must give a mesh whose corners are shared between faces. The damaged inputs are mostly cut
 * or patched out of the same good bytes and must end in false, an error text and an empty mesh.
 */
#include "ui/job/StlReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using Tri = std::array<std::array<float, 3>, 3>;

// The unit cube as 12 triangles.
std::vector<Tri> cube()
{
    const std::array<float, 3> c[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Each row walks round one face by corner index and is split along its 0-2 diagonal: {0, 3, 2,
    // 1} gives the triangles 0,3,2 and 0,2,1, so six rows make 12.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    std::vector<Tri> tris;
    for (const auto &q : quads) {
        tris.push_back({c[q[0]], c[q[1]], c[q[2]]});
        tris.push_back({c[q[0]], c[q[2]], c[q[3]]});
    }
    return tris;
}

// Layout: 80 bytes of header, a 4-byte count, then 50 bytes per facet (12 normal, 36 vertices, 2
// attribute). The cube takes 84 + 12 * 50 = 684 bytes; the cuts in the damage test rely on these
// offsets.
QByteArray binaryStl(const std::vector<Tri> &tris, const QByteArray &header = "cube")
{
    // The last argument also truncates, so a longer header cannot shift the count away from offset
    // 80.
    QByteArray out = header.leftJustified(80, ' ', true);
    const quint32 n = quint32(tris.size());
    out.append(reinterpret_cast<const char *>(&n), 4);
    for (const Tri &t : tris) {
        const float normal[3] = {0, 0, 0};
        out.append(reinterpret_cast<const char *>(normal), 12);
        for (const auto &v : t)
            out.append(reinterpret_cast<const char *>(v.data()), 12);
        out.append(2, '\0');
    }
    return out;
}

QByteArray asciiStl(const std::vector<Tri> &tris)
{
    QByteArray out = "solid cube made by hand\n";
    for (const Tri &t : tris) {
        out += "  facet normal 0 0 0\n    outer loop\n";
        for (const auto &v : t)
            out += QByteArray("      vertex ") + QByteArray::number(v[0]) + ' ' + QByteArray::number(v[1]) + ' ' +
                   QByteArray::number(v[2]) + '\n';
        out += "    endloop\n  endfacet\n";
    }
    out += "endsolid cube\n";
    return out;
}

TEST(StlReader, BinaryAndAsciiCubeGiveTheSameMesh)
{
    StlMesh fromBinary, fromAscii;
    QString error;
    ASSERT_TRUE(parseStl(binaryStl(cube()), fromBinary, &error)) << error.toStdString();
    ASSERT_TRUE(parseStl(asciiStl(cube()), fromAscii, &error)) << error.toStdString();
    EXPECT_EQ(fromBinary.faces.size(), 12u);
    EXPECT_EQ(fromBinary.vertices.size(), 8u); // each corner once
    EXPECT_EQ(fromBinary, fromAscii);
    // Every face names three distinct corners of the cube.
    for (const auto &f : fromBinary.faces) {
        EXPECT_NE(f[0], f[1]);
        EXPECT_NE(f[1], f[2]);
        for (quint32 i : f)
            ASSERT_LT(i, fromBinary.vertices.size());
    }
}

TEST(StlReader, BinaryHeaderStartingWithSolidIsStillBinary)
{
    StlMesh mesh;
    QString error;
    // An ASCII file opens with "solid" too, and this header even contains "facet", so neither word
    // may decide the format.
    ASSERT_TRUE(parseStl(binaryStl(cube(), "solid export with facets"), mesh, &error)) << error.toStdString();
    EXPECT_EQ(mesh.faces.size(), 12u);
}

TEST(StlReader, DamagedFilesAreErrorsNeverCrashes)
{
    const QByteArray binary = binaryStl(cube());
    const QByteArray ascii = asciiStl(cube());
    // Header and count only. The count at offset 80 then claims 4294967280 facets, whose byte size
    // no longer fits in 32 bits.
    QByteArray hugeCount = binary.left(84);
    const quint32 many = 0xFFFFFFF0u;
    std::memcpy(hugeCount.data() + 80, &many, 4);
    QByteArray nanVertex = binary;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Skips header and count (84) and the first normal (12), which lands on the first vertex's x.
    std::memcpy(nanVertex.data() + 84 + 12, &nan, 4);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"binary cut in the header", binary.left(40)},
        {"binary cut after the count", binary.left(84)},
        {"binary cut inside a facet", binary.left(84 + 50 * 5 + 17)},
        {"binary one byte short", binary.left(binary.size() - 1)},
        {"binary count past the data", hugeCount},
        {"binary vertex not a number", nanVertex},
        {"ascii without endsolid", ascii.left(ascii.lastIndexOf("endsolid"))},
        {"ascii cut inside a vertex", ascii.left(ascii.indexOf("vertex") + 12)},
        {"ascii word instead of number", QByteArray(ascii).replace("vertex 1 0 0", "vertex one 0 0")},
        {"text that is no stl", QByteArray("G0 X10 Y10\nG1 Z-1\n")},
    };
    for (const auto &c : cases) {
        StlMesh mesh;
        // A face left over from before shows that a failed parse empties the mesh it was given.
        mesh.faces.push_back({0, 0, 0});
        QString error;
        EXPECT_FALSE(parseStl(c.bytes, mesh, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_TRUE(mesh.faces.empty() && mesh.vertices.empty()) << c.name;
    }
}

TEST(StlReader, ReadsFilesAndReportsMissingOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cap.stl"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(binaryStl(cube()));
    f.close();
    StlMesh mesh;
    QString error;
    ASSERT_TRUE(readStl(path, mesh, &error)) << error.toStdString();
    EXPECT_EQ(mesh.faces.size(), 12u);

    // The mesh still holds the cube here, so the failure has to clear it as well.
    EXPECT_FALSE(readStl(dir.filePath(QStringLiteral("missing.stl")), mesh, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.stl")));
    EXPECT_TRUE(mesh.faces.empty());
}

} // namespace
