#pragma once
#include <QWidget>

class QFileSystemModel;
class QModelIndex;
class QTreeView;
class ProxyModel;

// A folder tree confined to a root folder and the file list of the folder last tapped.
class FilePickerWidget : public QWidget {
    Q_OBJECT
public:
    explicit FilePickerWidget(QWidget *parent = nullptr, bool isPortrait = true);

    void setNameFilters(const QStringList &filters);
    // False, leaving both views as they were, when `rootDir` does not exist.
    bool setRootPath(const QString &rootDir);

    QString selectedDir;
    QString selectedFile;
    QString rootPath;

    // The root the views are confined to now: the last root that existed.
    QString effectiveRoot() const { return m_effectiveRoot; }
    // True for a regular file whose canonical path lies under the effective root, so a
    // link cannot smuggle in a file from elsewhere, and that is no unfinished copy.
    bool isInsideRoot(const QString &path) const;

    QTreeView *folderView() const { return m_tree; }
    QTreeView *fileView() const { return m_list; }
    QFileSystemModel *folderModel() const { return m_folderModel; }
    QFileSystemModel *fileModel() const { return m_fileModel; }
    ProxyModel *proxy() const { return m_proxy; }

public slots:
    void tree_click(const QModelIndex &index);
    void file_click(const QModelIndex &index);

signals:
    void directory_selected(const QString &path);
    void file_selected(const QString &path);

private:
    QFileSystemModel *m_folderModel = nullptr;
    QFileSystemModel *m_fileModel = nullptr;
    ProxyModel *m_proxy = nullptr;
    QTreeView *m_tree = nullptr;
    QTreeView *m_list = nullptr;
    QString m_effectiveRoot;
};
