#pragma once
#include <QAbstractTableModel>
#include <QCollatorSortKey>
#include <QDateTime>
#include <QFutureWatcher>
#include <QIcon>
#include <QString>
#include <memory>
#include <vector>

class QTimer;

// The file list's model: the files of one folder (name, size, type, date modified), read
// in a worker thread and put in place in one step, so a folder of thousands of files
// never holds the panel. Listings asked for meanwhile are gathered: one is read at a
// time, and the next starts no sooner than kPaceMs after the last was shown. Every cell
// is left-aligned and vertically centred, the size column too, so the rows read evenly
// on the touch screen.
class CustomFileSystemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, TypeColumn, ModifiedColumn, ColumnCount };
    static constexpr int kPaceMs = 500;

    explicit CustomFileSystemModel(QObject *parent = nullptr);
    ~CustomFileSystemModel() override;

    // Shows `path`'s files: the rows empty at once when the folder changes, and are read
    // at once.
    void setRootPath(const QString &path);
    QString rootPath() const { return m_root; }
    // Reads the folder again, gathered with the other asks (see above).
    void refresh();
    // True while a listing is being read or waits its turn.
    bool busy() const;
    // How many listings changed the rows, since the model was made.
    int applied() const { return m_applied; }

    QString filePath(const QModelIndex &index) const;
    QModelIndex index(const QString &path) const;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    struct Entry {
        QString name;
        qint64 size = 0;
        QDateTime modified;
        QCollatorSortKey key;
        QString sizeText;
        QString modifiedText;
    };
    using Entries = std::vector<Entry>;

signals:
    // A listing was read and shown (whether or not it changed the rows).
    void listed();

private:
    void start();
    void take();

    QString m_root;
    Entries m_entries;
    int m_sortColumn = NameColumn;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QFutureWatcher<std::shared_ptr<Entries>> m_listing;
    QString m_listingRoot;
    int m_listingColumn = NameColumn;
    Qt::SortOrder m_listingOrder = Qt::AscendingOrder;
    bool m_again = false;
    QTimer *m_pace = nullptr;
    int m_applied = 0;
    QIcon m_fileIcon;
};
