#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <list>
#include <utility>

#include "ui/job/FileLinesReader.h"

// The lines of one program file as a two-column table (line number, text) that never
// holds the whole file: a background reader indexes the file once, then the text is read
// a chunk at a time by seeking to the chunk's recorded offset, and at most
// `cache_size` chunks' worth of lines stay cached (least recently shown dropped first).
// Row r is source line r + 1.
class FileLinesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileLinesModel(int chunk_size = 1000, int cache_size = 5, QObject *parent = nullptr);
    ~FileLinesModel() override;

    QString filepath;
    const int chunk_size;
    const int cache_size;
    QList<qint64> chunk_offsets;
    qint64 file_line_count = 0;
    int loaded_lines = 0;
    int visible_first_line = 0;
    int visible_last_line = 0;

    void set_file(const QString &file_path);
    // Starts the reader; the rows appear when it has finished.
    void open_file();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Drops cached text more than one chunk away from the visible rows.
    void set_visible_range(int first_line, int last_line);
    // Highlights 1-based `line_number` and returns its cell in column 0; nothing when the
    // line is outside the file. A jump asked for while the file is still being read is
    // kept and made when the reading ends.
    QModelIndex jump_to_line(int line_number);

    bool is_ready() const { return m_ready; }
    bool is_reading() const;
    int highlighted_row() const { return m_highlight; }
    int pending_jump() const { return m_pendingJump; }
    int cached_line_count() const { return int(m_lru.size()); }
    // The most lines the cache has ever held at once.
    int peak_cached_lines() const { return m_peakCached; }
    bool is_cached(int row) const { return m_index.contains(row); }
    FileLinesReader *reader() const { return m_reader; }

signals:
    void lines_read(int count);
    // The reader has finished and the rows exist; the highlight is on line 1 or on the
    // line of a jump asked for meanwhile.
    void ready();

private slots:
    void reader_finished();

private:
    void load_chunk(int start_row) const;
    void cache_line(int row, QString text) const;
    void grow_to(int rows) const;
    // Makes the rows of a read file exist, then reports ready.
    void grow_step();
    void set_highlight(int row);

    // Least recently used first.
    mutable std::list<std::pair<int, QString>> m_lru;
    mutable QHash<int, std::list<std::pair<int, QString>>::iterator> m_index;
    mutable int m_peakCached = 0;
    mutable bool m_growing = false;
    int m_highlight = -1;
    int m_pendingJump = 0;
    bool m_ready = false;
    QPointer<FileLinesReader> m_reader;
};
