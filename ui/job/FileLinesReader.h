#pragma once
#include <QList>
#include <QString>
#include <QThread>

// One pass over a program file in its own thread: counts its lines and records where
// each chunk of `chunk_size` lines begins, so a chunk can later be read by seeking.
// Lines are split exactly as the analyser splits them (LF, CRLF, lone CR), so line n
// here is the analyser's source line n.
class FileLinesReader : public QThread {
    Q_OBJECT
public:
    FileLinesReader(const QString &file_path, int chunk_size, QObject *parent = nullptr);
    ~FileLinesReader() override;

    const QString file_path;
    const int chunk_size;
    // Byte offset of the first line of chunk n, at index n. The chunk in which the end of
    // the file is met always has one, also when it holds no line.
    QList<qint64> chunk_offsets;
    qint64 file_line_count = 0;
    // Set when the file could not be opened or read to its end.
    QString error;
    // Bytes the pass went through.
    qint64 bytes_read = 0;

signals:
    // Lines counted so far: every 100 chunks and once at the end.
    void lines_read(int count);

protected:
    void run() override;
};
