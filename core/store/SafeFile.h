#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

// Writes a whole file so that a failed write never replaces the good one: the bytes go to
// a new file beside it, unbuffered; every write, the flush to the disk and the close are
// checked, and the size on disk compared, before the new file is renamed over the old.
// A full disk therefore leaves the old file as it was.
namespace SafeFile {

// The system calls the writer makes; tests put in ones that fail as a full disk does.
struct Ops {
    std::function<ssize_t(int fd, const char *data, size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> close;
    std::function<int(const char *from, const char *to)> rename;
};
Ops systemOps();
void setOps(const Ops &ops);
void resetOps();

// A file written piece by piece (a copy of any size): the pieces go to the new file,
// which takes the place of `path` only at commit(). A writer destroyed or abandoned
// before that removes its new file and leaves `path` as it was.
class Writer {
public:
    explicit Writer(const QString &path);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Each false, with the reason in `why`, ends the writer: `path` is left as it was.
    bool open(QString *why = nullptr);
    bool append(const char *data, qsizetype size, QString *why = nullptr);
    bool append(const QByteArray &bytes, QString *why = nullptr) { return append(bytes.constData(), bytes.size(), why); }
    bool commit(QString *why = nullptr);
    void abandon();

    // The system's error number of the failure (0 when none, or not the system's).
    int error() const { return m_error; }
    // The failure as the operator reads it: a full disk named as such.
    QString operatorReason() const;

private:
    bool fail(QString *why, const QString &what, int error);

    QString m_path;
    QByteArray m_temp;
    int m_fd = -1;
    qint64 m_written = 0;
    int m_error = 0;
    QString m_why;
    bool m_failed = false;
};

// What a failure with the system's error `error` says to the operator (`fallback` when
// the error is not one the operator can act on by name).
QString operatorReason(int error, const QString &fallback);

// False, with the reason in `why`, when `path` was left as it was.
bool write(const QString &path, const QByteArray &bytes, QString *why = nullptr);

// The new files writes leave in `folder` when the program is killed during one. Called
// at start-up, before anything writes there: removes them; returns how many.
int removeTemporaries(const QString &folder);
// The part of a new file's name after its target's, ahead of its random ending.
inline constexpr const char *kTemporaryInfix = ".saving.";
// An upload's bytes go to a hidden file beside its target, named ".<target>.upload-<hex>".
inline constexpr const char *kUploadInfix = ".upload-";

// True for the name of a file still being written, or left by a write cut short (a copy
// killed mid-way): never a file of the operator's, so never listed or opened as one.
bool isTemporaryName(const QString &fileName);
// A new hidden file name for an upload to `target`, beside it.
QString uploadTemporary(const QString &target);
// removeTemporaries for `folder` and every folder below it, links not followed; also
// the hidden files of uploads cut short.
int removeTemporariesBelow(const QString &folder);

} // namespace SafeFile
