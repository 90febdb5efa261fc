#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>

class ControllerModel;
class CustomFileSystemModel;
class CustomTreeView;
class FolderTreeModel;
class QModelIndex;
class QPushButton;
class QTimer;
class QTreeView;

// The FILES page: the G-code root folder's tree beside (landscape) or above (portrait) the
// files of the selected folder, with folder and file actions, USB import and OPEN, which
// hands the file to the run page.
class FileManagerWidget : public QWidget {
    Q_OBJECT
public:
    FileManagerWidget(QWidget *parent, ControllerModel *controller);

    ControllerModel *controller;
    QString rootPath;
    QString selectedDir;
    QString selectedFile;
    const int icon_size;
    // The USB stick's folder, the only source of imports.
    QString usb_root = QStringLiteral("/media/usb");

    FolderTreeModel *dirModel = nullptr;
    CustomFileSystemModel *fileModel = nullptr;
    QTreeView *dirView = nullptr;
    CustomTreeView *fileView = nullptr;
    QPushButton *newDirButton = nullptr;
    QPushButton *deleteDirButton = nullptr;
    QPushButton *upButton = nullptr;
    QPushButton *downButton = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *importButton = nullptr;
    QPushButton *deleteButton = nullptr;

    // Asks for the file to import: (path, chosen). The touch picker on Linux, the Qt
    // dialog elsewhere; tests replace it.
    std::function<std::pair<QString, bool>()> choose_import;

    // Copies `source` into the selected folder (the checks of IMPORT); false, with the
    // operator told why, when refused or failed.
    bool import_file(const QString &source);
    // Creates folder `name` in the selected folder (the checks of NEW DIR).
    bool create_directory(const QString &name);

public slots:
    void new_directory();
    void delete_directory();
    void select_up();
    void select_down();
    void open_file();
    void copy_file();
    void delete_file();
    void tree_click(const QModelIndex &index);
    void file_click(const QModelIndex &index);
    void file_uploaded();
    void refresh_views();
    void handle_new_root_path();

signals:
    void file_opened(const QString &path);
    // Each time the file list has read its folder and shown what it read.
    void views_reloaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void update_root_path();
    void show_root();
    void select_row(int row);
    bool prompt(const QString &title) const;
    std::pair<QString, bool> default_choose_import();
    void show_folder(const QString &path);
    void watch(const QString &shown);

    class QFileSystemWatcher *m_watcher = nullptr;
    int m_listScroll = 0;
    QStringList m_expanded;
};
