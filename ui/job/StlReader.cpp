/*
 * Turns the bytes of an STL file, binary or ASCII, into a mesh whose triangles share their
 * vertices. Data goes from readStl, which loads the file, to parseStl, which picks the parser for
 * the format; both parsers pass their triangles to a MeshBuilder that writes straight into the
 * caller's mesh. A parser may therefore fail with the mesh half filled, and parseStl empties it
 * before it returns. The reason for a failure travels back through `error`, and readStl puts the
 * path in front of it.
 */
#include "ui/job/StlReader.h"

#include <QFile>
#include <QHash>
#include <cmath>
#include <cstring>

namespace {

constexpr qsizetype kHeader = 80;
// Of a facet's 50 bytes the parser skips the first 12 (the normal), reads 36 (three corners of
// three floats) and ignores the last 2.
constexpr qsizetype kFacet = 50;
// Far beyond any end cap; keeps a damaged count from asking for gigabytes.
constexpr quint64 kMaxFacets = 20'000'000;

// Returns false in every case, so a caller can report and leave in one statement; `error` may be
// null.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Gives each distinct vertex one index.
class MeshBuilder {
public:
    explicit MeshBuilder(StlMesh &mesh) : m_mesh(mesh) {}
    bool addTriangle(const std::array<std::array<float, 3>, 3> &v)
    {
        std::array<quint32, 3> face{};
        for (int k = 0; k < 3; ++k) {
            for (float c : v[size_t(k)]) {
                if (!std::isfinite(c))
                    return false;
            }
            // The key is the vertex's raw 12 bytes, so only bit-identical corners are merged: 0.0
            // and -0.0 give two vertices.
            const QByteArray key(reinterpret_cast<const char *>(v[size_t(k)].data()), 12);
            auto it = m_index.constFind(key);
            if (it == m_index.constEnd()) {
                // The index is the size before the push below, so the first vertex gets 0;
                // swapping the two lines would shift every index by one.
                it = m_index.insert(key, quint32(m_mesh.vertices.size()));
                m_mesh.vertices.push_back(v[size_t(k)]);
            }
            face[size_t(k)] = *it;
        }
        m_mesh.faces.push_back(face);
        return true;
    }

private:
    StlMesh &m_mesh;
    QHash<QByteArray, quint32> m_index;
};

// Needs at least 84 bytes, which parseStl checks: the count is read before any length test here.
bool parseBinary(const QByteArray &bytes, StlMesh &mesh, QString *error)
{
    quint32 count = 0;
    std::memcpy(&count, bytes.constData() + kHeader, 4);
    // Computed in 64 bits because a damaged count times 50 can overflow 32. Two facets need 84 + 2
    // * 50 = 184 bytes; extra bytes at the end are accepted.
    if (quint64(bytes.size()) < quint64(kHeader + 4) + quint64(count) * kFacet)
        return fail(error, QStringLiteral("binary STL cut short: %1 facets announced, %2 bytes")
                               .arg(count)
                               .arg(bytes.size()));
    if (count > kMaxFacets)
        return fail(error, QStringLiteral("binary STL announces %1 facets").arg(count));
    MeshBuilder builder(mesh);
    const char *p = bytes.constData() + kHeader + 4;
    for (quint32 i = 0; i < count; ++i, p += kFacet) {
        std::array<std::array<float, 3>, 3> v{};
        // Copied rather than cast, since 50-byte steps leave every other facet's floats off a
        // 4-byte boundary.
        std::memcpy(v.data(), p + 12, 36);
        if (!builder.addTriangle(v))
            return fail(error, QStringLiteral("binary STL facet %1 is not a number").arg(i));
    }
    return true;
}

// Splits the text into words; STL keywords and numbers are separated by white space.
class Words {
public:
    // Keeps pointers into `text`, which must outlive this object.
    explicit Words(const QByteArray &text) : m_p(text.constData()), m_end(text.constData() + text.size()) {}
    bool next(QByteArray &word)
    {
        while (m_p < m_end && std::isspace(static_cast<unsigned char>(*m_p)))
            ++m_p;
        if (m_p >= m_end)
            return false;
        const char *start = m_p;
        while (m_p < m_end && !std::isspace(static_cast<unsigned char>(*m_p)))
            ++m_p;
        word = QByteArray(start, m_p - start);
        return true;
    }
    // Skips the rest of the current line (a solid's name may hold blanks).
    void skipLine()
    {
        while (m_p < m_end && *m_p != '\n')
            ++m_p;
    }

private:
    const char *m_p;
    const char *m_end;
};

// Reads the first solid only: whatever follows its "endsolid" is ignored.
bool parseAscii(const QByteArray &bytes, StlMesh &mesh, QString *error)
{
    Words words(bytes);
    QByteArray w;
    words.next(w); // "solid"
    words.skipLine();
    MeshBuilder builder(mesh);
    // Uses up a word even when it does not match, so a failed check cannot be retried with another
    // keyword.
    auto expect = [&](const char *keyword) { return words.next(w) && w.compare(keyword, Qt::CaseInsensitive) == 0; };
    auto number = [&](float &out) {
        if (!words.next(w))
            return false;
        bool ok = false;
        out = w.toFloat(&ok);
        return ok && std::isfinite(out);
    };
    int facet = 0;
    while (words.next(w)) {
        if (w.compare("endsolid", Qt::CaseInsensitive) == 0)
            return true;
        if (w.compare("facet", Qt::CaseInsensitive) != 0)
            return fail(error, QStringLiteral("ASCII STL: \"%1\" where a facet should start").arg(QString::fromLatin1(w.left(40))));
        float n = 0;
        // The three normal components overwrite each other in `n`: they are read only to check
        // them and move on.
        if (!expect("normal") || !number(n) || !number(n) || !number(n) || !expect("outer") || !expect("loop"))
            return fail(error, QStringLiteral("ASCII STL: facet %1 damaged").arg(facet));
        std::array<std::array<float, 3>, 3> v{};
        for (auto &vertex : v) {
            if (!expect("vertex") || !number(vertex[0]) || !number(vertex[1]) || !number(vertex[2]))
                return fail(error, QStringLiteral("ASCII STL: facet %1 has a damaged vertex").arg(facet));
        }
        if (!expect("endloop") || !expect("endfacet"))
            return fail(error, QStringLiteral("ASCII STL: facet %1 not closed").arg(facet));
        // The result can be ignored: number() has already refused anything not finite, the one
        // reason for addTriangle to fail.
        builder.addTriangle(v);
        ++facet;
    }
    return fail(error, QStringLiteral("ASCII STL cut short: no \"endsolid\""));
}

} // namespace

bool parseStl(const QByteArray &bytes, StlMesh &mesh, QString *error)
{
    mesh = StlMesh();
    // A binary file may also start with "solid"; its exact length tells it apart.
    bool binaryLength = false;
    if (bytes.size() >= kHeader + 4) {
        quint32 count = 0;
        std::memcpy(&count, bytes.constData() + kHeader, 4);
        binaryLength = quint64(bytes.size()) == quint64(kHeader + 4) + quint64(count) * kFacet;
    }
    const bool asciiStart = bytes.trimmed().startsWith("solid") && bytes.contains("facet");
    bool ok = false;
    if (asciiStart && !binaryLength) {
        ok = parseAscii(bytes, mesh, error);
    } else if (bytes.size() >= kHeader + 4) {
        ok = parseBinary(bytes, mesh, error);
    } else if (bytes.trimmed().startsWith("solid")) {
        // Reached by a short text without any facet: "solid a", then "endsolid a", succeeds with
        // an empty mesh.
        ok = parseAscii(bytes, mesh, error);
    } else {
        ok = fail(error, QStringLiteral("not an STL file (%1 bytes)").arg(bytes.size()));
    }
    if (!ok)
        mesh = StlMesh();
    return ok;
}

bool readStl(const QString &path, StlMesh &mesh, QString *error)
{
    mesh = StlMesh();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
    // An end cap is small; a file of hundreds of megabytes is not one.
    if (file.size() > qint64(kHeader + 4) + qint64(kMaxFacets) * kFacet * 4)
        return fail(error, QStringLiteral("%1: too large for a mesh").arg(path));
    const QByteArray bytes = file.readAll();
    // A local string, so the reason can be given its path, and a null `error` still works.
    QString why;
    if (!parseStl(bytes, mesh, &why))
        return fail(error, QStringLiteral("%1: %2").arg(path, why));
    return true;
}
