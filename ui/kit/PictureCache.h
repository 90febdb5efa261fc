#pragma once
#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

class QIODevice;

// Small pictures shown again and again (tool pictures in the table and on the tool-change
// pages). A picture file may be a large photo: it is decoded once, in a background
// thread, reduced there to a small copy, and kept; each size shown is made once from that
// copy. The GUI thread never decodes a file. A file is decoded again only when it changed
// (another file put in its place, or written again).
class PictureCache : public QObject {
    Q_OBJECT
public:
    // The largest picture a tool may be given, on each side: a phone's photo fits, and one
    // decoded picture never takes more than 64 MiB.
    static constexpr int kMaxSide = 4096;
    // The side of the copy kept of each picture: larger than any size shown.
    static constexpr int kKeptSide = 256;

    static PictureCache *instance();

    enum class State { Ready, Decoding, Unreadable };
    struct Picture {
        State state = State::Unreadable;
        QPixmap pixmap; // fitted into side x side (aspect kept); null unless ready
    };
    // The picture of the file at `path` fitted into a square of `side` pixels. While the
    // file is being decoded, the picture it had before it changed (if any) is given as
    // ready, else Decoding; `ready` tells when it is done.
    Picture picture(const QString &path, int side);

    // Why a picture of `size` pixels is not taken, as the operator reads it; empty when
    // it is.
    static QString sizeRefusal(const QSize &size);
    // The same for the picture `device` holds, from its header alone (nothing decoded);
    // also a picture whose size cannot be read. `device` must be open.
    static QString refusal(QIODevice *device);

    // True while a decoding runs (tests and benches wait for it).
    bool decoding() const { return m_running > 0; }

signals:
    // The picture of `path` was decoded (or found unreadable): ask for it again.
    void ready(const QString &path);

private:
    explicit PictureCache(QObject *parent = nullptr);

    struct Stamp {
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 size = -1;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const QString &path);

    struct Entry {
        Stamp stamp;          // of the file the kept copy was made from
        Stamp decodingStamp;  // of the file being decoded, when one is
        bool decoding = false;
        bool unreadable = false;
        QImage kept;
        QSize size; // of the picture itself
        QMap<int, QPixmap> sizes;
        quint64 used = 0;
    };
    void decode(const QString &path, Entry &entry, const Stamp &stamp);
    void trim();

    QHash<QString, Entry> m_entries;
    quint64 m_uses = 0;
    int m_running = 0;
};
