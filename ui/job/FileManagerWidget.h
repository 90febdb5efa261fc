#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <deque>
#include <memory>
#include <functional>
#include <utility>

class ControllerModel;
class CustomFileSystemModel;
class CustomTreeView;
class FolderTreeModel;
class QLabel;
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
    ~FileManagerWidget() override;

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

    // Copies `source` into the selected folder (the checks of IMPORT) in a worker, after
    // the imports asked before; false, with the operator told why, when refused at once.
    // import_finished tells the end.
    bool import_file(const QString &source);
    // True while imports are copied or wait their turn.
    bool importing() const { return !m_imports.empty(); }
    // Shows the import under way (its file and how far it got).
    QLabel *importLabel = nullptr;
    static constexpr int kImportTickMs = 200;

    // How far the copy in the worker got; `cancelled` stops it.
    struct ImportProgress {
        std::atomic<qint64> total{0};
        std::atomic<qint64> copied{0};
        std::atomic<bool> cancelled{false};
    };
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
    // An import ended: the file is in place (`ok`), or the operator was told why not.
    void import_finished(const QString &destination, bool ok);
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

    void start_import();
    void show_import_progress();

    struct Import {
        QString source;
        QString canonicalSource;
        QString destination;
    };
    std::deque<Import> m_imports;
    std::shared_ptr<ImportProgress> m_progress;
    QTimer *m_importTicker = nullptr;
    class QFileSystemWatcher *m_watcher = nullptr;
    int m_listScroll = 0;
    QStringList m_expanded;
};
