#pragma once
#include <QFutureWatcher>
#include <QIcon>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>

class QTimer;

// The files page's folder tree: the root folder as the one top row, its folders below it
// at any depth, read in a worker thread and put in place in one step only when the
// folders changed, so a folder holding thousands of files never holds the panel. Asks
// to read again are gathered as the file list's are: one reading at a time, the next no
// sooner than kPaceMs after the last.
class FolderTreeModel : public QStandardItemModel {
    Q_OBJECT
public:
    static constexpr int kPaceMs = 500;
    // How deep and how many folders are read: the remote refuses more.
    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxFolders = 10000;

    explicit FolderTreeModel(QObject *parent = nullptr);
    ~FolderTreeModel() override;

    // Reads `path`'s folders at once.
    void setRootPath(const QString &path);
    QString rootPath() const { return m_root; }
    void refresh();
    bool busy() const;

    // Folders below the root as of the last reading (at most kMaxFolders), with those
    // noted as made since; -1 before the first reading of this root.
    int folderCount() const { return m_count; }
    void noteFolderMade()
    {
        if (m_count >= 0)
            ++m_count;
    }

    QString filePath(const QModelIndex &index) const;
    QModelIndex index(const QString &path) const;
    using QStandardItemModel::index;

signals:
    // A reading ended (whether or not the folders changed).
    void listed();
    // Around a reading that changed the folders: the rows below the root are replaced.
    void foldersAboutToChange();
    void foldersChanged();

private:
    void start();
    void take();

    QString m_root;
    QStringList m_folders; // relative to the root, parents before their children
    int m_count = -1;
    QFutureWatcher<QStringList> m_listing;
    QString m_listingRoot;
    bool m_again = false;
    QTimer *m_pace = nullptr;
    QIcon m_folderIcon;
};
