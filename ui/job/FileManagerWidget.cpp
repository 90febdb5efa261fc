/*
 * Lets the operator browse the G-code folder: a folder tree sets selectedDir and the listed
 * folder, a file list sets selectedFile, and the buttons act on those two paths. They are kept as
 * paths, not model indexes, so the selection can be found again after either model is filled anew.
 * Opening a file only emits file_opened. Changes to the disk resolve links and test the target
 * before acting, then end in refresh_views(). A file system watcher keeps the page current while
 * it is visible; showEvent() catches up on what happened while it was hidden.
 */
#include "ui/job/FileManagerWidget.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/store/FolderBounds.h"
#include "core/store/SafeFile.h"
#include "core/tools/ToolLibrary.h"
#include "ui/job/CustomFileSystemModel.h"
#include "ui/job/CustomTreeView.h"
#include "ui/job/FolderTreeModel.h"
#include "ui/job/StreamingWidget.h"
#include "ui/kit/Blur.h"
#include "ui/kit/ConfirmationSliderDialog.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/MessageBox.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
void error(QWidget *parent, const QString &text)
{
    MessageBox(parent, QStringLiteral("Error"), text);
}

// Absolute, clean, no trailing separator: the form the folder model gives its paths in.
QString normalised(const QString &path)
{
    // Works on the text of the path without resolving links, so it also serves a path that does
    // not exist yet.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Expects both paths with their links resolved. The slash added to the root keeps a sibling out:
// /g/job2 is not under /g/job, though it starts with the same letters. The root is not under
// itself, and an empty path, which is what canonicalFilePath() gives for something that does not
// exist, is under nothing.
bool isUnder(const QString &canonical, const QString &canonicalRoot)
{
    if (canonical.isEmpty() || canonicalRoot.isEmpty())
        return false;
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonical.startsWith(prefix);
}

enum class MakeDir { Created, Exists, Denied, Failed };

// Makes one level only; a missing parent counts as a failure. The attempt itself tells whether the
// folder was there, with no gap between looking and making. On Unix errno separates the cases and
// is passed on through `error`; elsewhere `error` is not written and Denied is not returned.
MakeDir makeDirectory(const QString &path, int *error)
{
#ifdef Q_OS_UNIX
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return MakeDir::Created;
    *error = errno;
    switch (errno) {
    case EEXIST: return MakeDir::Exists;
    case EACCES:
    case EPERM:
    case EROFS: return MakeDir::Denied;
    default: return MakeDir::Failed;
    }
#else
    if (QFileInfo::exists(path))
        return MakeDir::Exists;
    return QDir().mkdir(path) ? MakeDir::Created : MakeDir::Failed;
#endif
}

// A name that makes exactly one new folder inside its parent.
bool isOneComponent(const QString &name)
{
    return !name.trimmed().isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QPushButton *pageButton(const QString &text, const QString &picture, int size)
{
    // Made without a parent: the page takes it over when its layout is joined to the page's own.
    auto *button = new QPushButton(QIcon(resource_path(picture)), text);
    button->setObjectName(QStringLiteral("StreamingButton"));
    button->setIconSize(QSize(size, size));
    button->setMinimumHeight(size);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return button;
}
} // namespace

FileManagerWidget::FileManagerWidget(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , controller(controller)
    , icon_size(ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT ? 80 : 40)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    connect(controller->hwEvents, &HardwareEvents::settings_new_root_folder, this,
            &FileManagerWidget::handle_new_root_path);
    // copy_file() asks for the source through this member, so another chooser can take the place
    // of the dialog.
    choose_import = [this] { return default_choose_import(); };

    QBoxLayout *layout = portrait ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                                  : static_cast<QBoxLayout *>(new QHBoxLayout(this));
    auto *folderPane = new QVBoxLayout();
    dirView = new QTreeView();
    dirView->setObjectName(QStringLiteral("DirManager"));
    dirView->setHeaderHidden(true);
    dirView->setIconSize(QSize(40, 40));
    folderPane->addWidget(dirView);
    auto *folderButtons = new QHBoxLayout();
    newDirButton = pageButton(QStringLiteral("NEW DIR"), QStringLiteral("res/new_folder.png"), icon_size);
    deleteDirButton = pageButton(QStringLiteral("DELETE DIR"), QStringLiteral("res/delete_folder.png"), icon_size);
    folderButtons->addWidget(newDirButton);
    folderButtons->addWidget(deleteDirButton);
    folderPane->addLayout(folderButtons);

    auto *filePane = new QVBoxLayout();
    fileView = new CustomTreeView();
    fileView->setObjectName(QStringLiteral("FileManager"));
    fileView->setIconSize(QSize(40, 40));
    filePane->addWidget(fileView);
    auto *fileButtons = new QHBoxLayout();
    upButton = pageButton(QString(), QStringLiteral("res/arrow_u.svg"), icon_size);
    downButton = pageButton(QString(), QStringLiteral("res/arrow_d.svg"), icon_size);
    openButton = pageButton(QStringLiteral("OPEN"), QStringLiteral("res/open.png"), icon_size);
    importButton = pageButton(QStringLiteral("IMPORT"), QStringLiteral("res/usb_drive"), icon_size);
    deleteButton = pageButton(QStringLiteral("DELETE"), QStringLiteral("res/trashcan.png"), icon_size);
    for (QPushButton *b : {upButton, downButton, openButton, importButton, deleteButton})
        fileButtons->addWidget(b);
    filePane->addLayout(fileButtons);

    // The stretch factors give the folders a third of the height in portrait and two fifths of the
    // width in landscape.
    layout->addLayout(folderPane, portrait ? 1 : 2);
    layout->addLayout(filePane, portrait ? 2 : 3);

    // Settles rootPath, which show_root() needs at the end of the constructor.
    update_root_path();

    dirModel = new FolderTreeModel(this);
    dirView->setModel(dirModel);
    // The folders are put in again when they change: the open ones and the selected
    // one are kept.
    connect(dirModel, &FolderTreeModel::foldersAboutToChange, this, [this] {
        // Noted by path, since model indexes do not outlive the refill. The walk goes down into
        // open folders only, so one left open inside a closed folder is not remembered.
        m_expanded.clear();
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &at) {
            for (int row = 0; row < dirModel->rowCount(at); ++row) {
                const QModelIndex child = dirModel->index(row, 0, at);
                if (dirView->isExpanded(child)) {
                    m_expanded << dirModel->filePath(child);
                    walk(child);
                }
            }
        };
        walk(QModelIndex());
    });
    connect(dirModel, &FolderTreeModel::foldersChanged, this, [this] {
        for (const QString &path : std::as_const(m_expanded))
            dirView->expand(dirModel->index(path));
        // Setting the current index does not emit clicked, so tree_click() does not run and the
        // file list is not loaded again.
        if (const QModelIndex selected = dirModel->index(selectedDir); selected.isValid())
            dirView->setCurrentIndex(selected);
    });

    fileModel = new CustomFileSystemModel(this);
    fileView->setModel(fileModel);
    fileView->setUniformRowHeights(true);
    fileView->setRootIsDecorated(false);
    fileView->setItemsExpandable(false);
    fileView->hideColumn(2); // type
    QHeaderView *header = fileView->header();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    header->setStretchLastSection(false);
    // Fitted to the rows on view: fitting them to every row of a large folder would read
    // them all on each change.
    header->setResizeContentsPrecision(0);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fileView->setSortingEnabled(true);
    fileView->sortByColumn(0, Qt::AscendingOrder);

    // A listing is put in place in one step: the scroll position and the selected file
    // are kept across it.
    connect(fileModel, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_listScroll = fileView->verticalScrollBar()->value(); });
    connect(fileModel, &QAbstractItemModel::modelReset, this, [this] {
        if (const QModelIndex selected = fileModel->index(selectedFile); selected.isValid())
            fileView->setCurrentIndex(selected);
        // Comes after the selection, because making a row current can itself scroll the list.
        fileView->verticalScrollBar()->setValue(m_listScroll);
    });
    connect(fileModel, &CustomFileSystemModel::listed, this, &FileManagerWidget::views_reloaded);
    // The shown folder is watched only while the page is on view; it is read again when
    // the page is shown.
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &path) {
        // The root is watched along with the shown folder. A change in the root alone leaves the
        // file list as it is, while the tree is read again in both cases.
        if (path == fileModel->rootPath())
            fileModel->refresh();
        dirModel->refresh();
    });

    connect(dirView, &QTreeView::clicked, this, &FileManagerWidget::tree_click);
    connect(fileView, &QTreeView::clicked, this, &FileManagerWidget::file_click);
    connect(newDirButton, &QPushButton::clicked, this, &FileManagerWidget::new_directory);
    connect(deleteDirButton, &QPushButton::clicked, this, &FileManagerWidget::delete_directory);
    connect(upButton, &QPushButton::clicked, this, &FileManagerWidget::select_up);
    connect(downButton, &QPushButton::clicked, this, &FileManagerWidget::select_down);
    connect(openButton, &QPushButton::clicked, this, &FileManagerWidget::open_file);
    connect(importButton, &QPushButton::clicked, this, &FileManagerWidget::copy_file);
    connect(deleteButton, &QPushButton::clicked, this, &FileManagerWidget::delete_file);

    // Left to the end because it fills both models and uses the watcher, which have to exist and
    // be connected by then.
    show_root();
}

void FileManagerWidget::update_root_path()
{
    // An empty setting means the folder gcode in the user's home. A folder that is missing is
    // made, and when that is denied or fails the home folder itself becomes the root, so the page
    // still has something to show.
    const QString configured = controller->settings->get_parameter(MachSettings::root_file_path).toString();
    rootPath = normalised(configured.isEmpty() ? QDir::homePath() + QStringLiteral("/gcode") : configured);
    if (QFileInfo(rootPath).isDir()) {
        LOG_INFO() << QStringLiteral("Gcode path is %1").arg(rootPath);
        return;
    }
    LOG_INFO() << QStringLiteral("Gcode path does not exist");
    int failure = 0;
    switch (makeDirectory(rootPath, &failure)) {
    case MakeDir::Created:
        LOG_INFO() << QStringLiteral("Gcode directory created");
        break;
    case MakeDir::Exists:
        error(this, QStringLiteral("Directory already exists"));
        break;
    case MakeDir::Denied:
        error(this, QStringLiteral("Permission error: enable to create directory"));
        rootPath = normalised(QDir::homePath());
        break;
    case MakeDir::Failed:
        error(this, QStringLiteral("Unable to create directory"));
        rootPath = normalised(QDir::homePath());
        break;
    }
}

// The tree's only top-level row is the root folder; it is selected as by a tap.
void FileManagerWidget::show_root()
{
    // The model gets its root first, since the row looked up below is found by that path.
    dirModel->setRootPath(rootPath);
    show_folder(rootPath);
    const QModelIndex rootRow = dirModel->index(rootPath);
    if (rootRow.isValid()) {
        dirView->setCurrentIndex(rootRow);
        tree_click(rootRow);
    } else {
        // With no row to tap, the root is still made the selected folder, so NEW DIR and IMPORT
        // have a place to work in.
        selectedDir = rootPath;
    }
}

// Runs when the root folder setting changes: the path is worked out again before the views are
// pointed at it.
void FileManagerWidget::handle_new_root_path()
{
    update_root_path();
    show_root();
}

void FileManagerWidget::tree_click(const QModelIndex &index)
{
    const QString path = dirModel->filePath(index);
    // An index that stands for no folder leaves both the list and selectedDir unchanged.
    if (path.isEmpty())
        return;
    show_folder(path);
    selectedDir = path;
}

void FileManagerWidget::show_folder(const QString &path)
{
    // The watches of the previous folder go first, or they would pile up with each folder visited.
    // The root's own watch goes with them and is put back by watch().
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    // A hidden page watches nothing; showEvent() adds the watches for whichever folder is set by
    // then.
    if (isVisible())
        watch(path);
    fileModel->setRootPath(path);
    // An invalid root index makes the view show the model's top-level rows.
    fileView->setRootIndex(QModelIndex());
}

void FileManagerWidget::file_click(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // Just remembers the file. Opening or deleting it takes a button, which works from this path
    // and not from the list's current row.
    selectedFile = QFileInfo(fileModel->filePath(index)).absoluteFilePath();
    LOG_INFO() << selectedFile;
}

void FileManagerWidget::select_row(int row)
{
    const QModelIndex index = fileModel->index(row, 0, fileView->rootIndex());
    fileView->setCurrentIndex(index);
    // Moving the current row from code does not emit clicked, so the file is recorded by calling
    // the handler directly.
    file_click(index);
}

// Wraps round: in a list of 5 rows, row 3 goes to 2 and row 0 to 4. With no current row it starts
// from the last one.
void FileManagerWidget::select_up()
{
    const int rows = fileModel->rowCount(fileView->rootIndex());
    if (rows == 0)
        return;
    const QModelIndex current = fileView->currentIndex();
    if (!current.isValid() || current.parent() != fileView->rootIndex())
        select_row(rows - 1);
    else
        select_row(current.row() == 0 ? rows - 1 : current.row() - 1);
}

// The mirror of select_up(): of 5 rows, row 4 goes on to row 0, and with no current row it starts
// from the first.
void FileManagerWidget::select_down()
{
    const int rows = fileModel->rowCount(fileView->rootIndex());
    if (rows == 0)
        return;
    const QModelIndex current = fileView->currentIndex();
    if (!current.isValid() || current.parent() != fileView->rootIndex())
        select_row(0);
    else
        select_row(current.row() + 1 >= rows ? 0 : current.row() + 1);
}

void FileManagerWidget::open_file()
{
    if (selectedFile.isEmpty()) {
        error(this, QStringLiteral("No file selected"));
        return;
    }
    // The path was remembered at the tap, and the file may have been removed or replaced by a
    // folder since.
    if (!QFileInfo(selectedFile).isFile())
        return;
    // Refused here too, so the operator stays on this page.
    const QString refused = StreamingWidget::openRefusal(controller);
    // An empty text means there is no objection; anything else is the reason shown to the
    // operator.
    if (!refused.isEmpty()) {
        LOG_WARNING() << "File open refused:" << selectedFile;
        error(this, refused);
        return;
    }
    emit file_opened(selectedFile);
}

// Answers true without asking when the delete_prompt setting is off, so callers treat true as
// leave to go ahead. Otherwise only an answer of 1 from the slider dialog counts as consent. The
// cast is there because a dialog needs a parent it may change, while this method is const.
bool FileManagerWidget::prompt(const QString &title) const
{
    if (!controller->settings->get_parameter(MachSettings::delete_prompt).toBool())
        return true;
    ConfirmationSliderDialog dialog(const_cast<FileManagerWidget *>(this), title, QStringLiteral("Slide to confirm."));
    return dialog.getAnswer() == 1;
}

void FileManagerWidget::delete_file()
{
    if (selectedFile.isEmpty()) {
        error(this, QStringLiteral("No file selected."));
        return;
    }
    // A file already gone ends here, before the operator is asked about it.
    if (!QFileInfo::exists(selectedFile))
        return;
    if (!prompt(QStringLiteral("Delete File?")))
        return;
    LOG_INFO() << QStringLiteral("Delete %1").arg(selectedFile);
    if (!QFile::remove(selectedFile)) {
        error(this, QStringLiteral("Delete failed."));
        return;
    }
    refresh_views();
}

void FileManagerWidget::new_directory()
{
    if (selectedDir.isEmpty()) {
        error(this, QStringLiteral("Please select a parent directory"));
        return;
    }
    const auto [name, accepted] =
        KeyboardDialog::getString(this, QString(), QStringLiteral("Enter name for new directory:"), QString());
    // Cancelling is told apart from an empty name: the first ends quietly, the second goes on and
    // is refused with a message.
    if (!accepted)
        return;
    create_directory(name);
}

// Returns true only when the folder was made and found in its place. The parent is resolved first,
// so the bounds, the new path and the comparison at the end all work on the real location, even if
// selectedDir leads through a link.
bool FileManagerWidget::create_directory(const QString &name)
{
    const QString parent = QFileInfo(selectedDir).canonicalFilePath();
    if (!isOneComponent(name) || parent.isEmpty()) {
        error(this, QStringLiteral("Unable to create directory"));
        return false;
    }
    const QString path = parent + QLatin1Char('/') + name;
    // The bounds of every new folder: the count is the folder tree's last reading.
    if (dirModel->folderCount() < 0) {
        // A negative count means the tree has no reading yet, so the limit on folders cannot be
        // judged.
        error(this, QStringLiteral("Unable to create directory\nThe folders are still being read."));
        return false;
    }
    const QString root = QFileInfo(rootPath).canonicalFilePath();
    // When something of that name is already there, the refusal is passed over, so that
    // makeDirectory() can give the more fitting message that it exists.
    if (const QString refusal = FolderBounds::refusal(root.isEmpty() ? rootPath : root, path, dirModel->folderCount());
        !refusal.isEmpty() && !QFileInfo::exists(path)) {
        LOG_WARNING() << QStringLiteral("Not creating %1: %2").arg(path, refusal);
        error(this, QStringLiteral("Unable to create directory\n") + refusal);
        return false;
    }
    LOG_INFO() << QStringLiteral("Creating %1").arg(path);
    int failure = 0;
    switch (makeDirectory(path, &failure)) {
    case MakeDir::Created:
        // The count tested above is from the tree's last reading, so the tree is told of the new
        // folder at once rather than at the next one.
        dirModel->noteFolderMade();
        break;
    case MakeDir::Exists:
        error(this, QStringLiteral("Directory already exists"));
        return false;
    case MakeDir::Denied:
        error(this, QStringLiteral("Permission error: enable to create directory"));
        return false;
    case MakeDir::Failed: {
        // The errno from makeDirectory() is turned into words for the operator; when there are
        // none, the plain message stands alone.
        const QString reason = SafeFile::operatorReason(failure, QString());
        error(this, reason.isEmpty() ? QStringLiteral("Unable to create directory")
                                     : QStringLiteral("Unable to create directory\n") + reason);
        return false;
    }
    }
    // The new folder must sit right in the selected one.
    if (QFileInfo(QFileInfo(path).canonicalFilePath()).path() != parent) {
        // For a parent /g/jobs and the name a, the resolved path must be /g/jobs/a. If it is not,
        // the folder is taken away again; rmdir removes only an empty folder, so no contents can
        // go with it.
        QDir().rmdir(path);
        error(this, QStringLiteral("Unable to create directory"));
        return false;
    }
    refresh_views();
    return true;
}

void FileManagerWidget::delete_directory()
{
    if (selectedDir.isEmpty()) {
        error(this, QStringLiteral("No directory selected"));
        return;
    }
    // A function rather than a value, so the path is resolved afresh on each call; the folder may
    // change while the question is on the screen.
    auto target = [this] { return QFileInfo(selectedDir).canonicalFilePath(); };
    const QString root = QFileInfo(rootPath).canonicalFilePath();
    // Two comparisons guard the root: one by the written path, one by the resolved path, for a
    // link that leads back to it. The test for empty keeps two paths that cannot be resolved from
    // passing as equal.
    if (normalised(selectedDir) == normalised(rootPath) || (!target().isEmpty() && target() == root)) {
        error(this, QStringLiteral("Cannot delete root gcode directory."));
        return;
    }
    if (!prompt(QStringLiteral("Delete Directory and contents?")))
        return;
    // Looked at again after the question: the folder must still lie under the root.
    const QString canonical = target();
    // A folder that has vanished resolves to an empty path, which isUnder() rejects, so that case
    // ends here too.
    if (!isUnder(canonical, QFileInfo(rootPath).canonicalFilePath())) {
        error(this, QStringLiteral("Unable to remove directory"));
        return;
    }
    LOG_INFO() << QStringLiteral("Delete directory %1").arg(canonical);
    // Removes the resolved path that was just tested, not selectedDir, which might lead elsewhere
    // by now.
    if (!QDir(canonical).removeRecursively()) {
        error(this, QStringLiteral("Unable to remove directory"));
        // A failed removal may already have deleted part of the contents, so the views are read
        // again in this case as well.
        refresh_views();
        return;
    }
    refresh_views();
}

// Returns the path and whether one was chosen. On Linux the picker starts at usb_root, the folder
// import_file() requires the source to lie under; other systems get Qt's own file dialog.
std::pair<QString, bool> FileManagerWidget::default_choose_import()
{
#ifdef Q_OS_LINUX
    FilePickerDialog picker(this, true);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On an available area of 1920 by 1080 this gives 1728 by 864.
        picker.setSize(int(area.width() * 0.9), int(area.height() * 0.8));
    }
    return picker.getFile(QStringLiteral("Import"), QStringLiteral("Select file to import"), usb_root);
#else
    QFileDialog dialog(this, QStringLiteral("Open Gcode File"));
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The blur has to be taken off again after exec(), whichever way the dialog was closed.
    _enableBlur();
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    _disableBlur();
    return {chosen ? dialog.selectedFiles().constFirst() : QString(), chosen};
#endif
}

void FileManagerWidget::copy_file()
{
    // Asked before the picker opens, so the operator does not choose a file that has nowhere to
    // go.
    if (selectedDir.isEmpty()) {
        error(this, QStringLiteral("Select destination folder before copying"));
        return;
    }
    const auto [source, chosen] = choose_import();
    if (!chosen || source.isEmpty())
        return;
    import_file(source);
}

// Tests the source, then the destination, and only then opens the two files and copies. Returns
// true once the copy is in place; on every other path a message has been shown.
bool FileManagerWidget::import_file(const QString &source)
{
    // For whatever is wrong with the source or the destination. The log gets the details and the
    // operator a short text; it returns false so that a test can end the import in one statement.
    auto refuse = [this](const QString &why) {
        LOG_WARNING() << QStringLiteral("Import refused: %1").arg(why);
        error(this, QStringLiteral("Unable to import file."));
        return false;
    };
    // Only a plain file from the stick itself: no link, nothing reached through one.
    const QFileInfo from(source);
    if (from.isSymLink() || !from.isFile())
        return refuse(QStringLiteral("%1 is not a regular file").arg(source));
    // The test above sees a link only in the last part of the path; resolving the whole path also
    // reveals a linked folder that leads off the stick.
    const QString canonicalSource = from.canonicalFilePath();
#ifdef Q_OS_LINUX
    if (!isUnder(canonicalSource, QFileInfo(usb_root).canonicalFilePath()))
        return refuse(QStringLiteral("%1 is not on the USB stick").arg(source));
#endif
    const QString folder = QFileInfo(selectedDir).canonicalFilePath();
    const QString root = QFileInfo(rootPath).canonicalFilePath();
    // The root is compared on its own because isUnder() does not count a folder as lying under
    // itself.
    if (folder.isEmpty() || (folder != root && !isUnder(folder, root)))
        return refuse(QStringLiteral("the destination folder is not under the G-code folder"));
    const QString destination = folder + QLatin1Char('/') + from.fileName();
    const QString toolTable = QFileInfo(ToolLibrary().get_library_path()).absoluteFilePath();
    const QString toolTableCanonical = QFileInfo(toolTable).canonicalFilePath();
    // The written path protects the tool table's place even when no such file exists yet; the
    // resolved path catches a destination that reaches the table by another route.
    if (normalised(destination) == normalised(toolTable)
        || (!toolTableCanonical.isEmpty() && QFileInfo(destination).canonicalFilePath() == toolTableCanonical))
        return refuse(QStringLiteral("the tool table is never replaced by an import"));
    // A same-named file is replaced; a link or a folder of that name is left alone.
    if (const QFileInfo there(destination); there.isSymLink() || (there.exists() && !there.isFile()))
        return refuse(QStringLiteral("%1 is not a regular file").arg(destination));

    QFile in;
#ifdef Q_OS_UNIX
    // Opened without following a link swapped in since the checks above.
    const int fd = ::open(QFile::encodeName(canonicalSource).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // The type is read from the open descriptor and not from the path, so the file tested is the
    // one that gets copied.
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Closed by hand, since the QFile has not taken the descriptor over yet.
        if (fd >= 0)
            ::close(fd);
        return refuse(QStringLiteral("%1 cannot be read as a regular file").arg(source));
    }
    // From here the QFile owns the descriptor and closes it when it is closed or destroyed.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return refuse(in.errorString());
#else
    in.setFileName(canonicalSource);
    if (!in.open(QIODevice::ReadOnly))
        return refuse(in.errorString());
#endif
    // Contents only: the stick's permission bits are not carried over. The old file is
    // replaced only once the copy is whole and on the disk.
    SafeFile::Writer out(destination);
    // For errors of the writer. Unlike refuse(), it adds the writer's own reason to the message,
    // so it has to be called while `out` still holds that reason.
    const auto failed = [&](const QString &why) {
        LOG_WARNING() << QStringLiteral("Import of %1 failed: %2").arg(source, why);
        error(this, QStringLiteral("Unable to import file.\n") + out.operatorReason());
        return false;
    };
    QString why;
    if (!out.open(&why))
        return failed(why);
    QByteArray chunk;
    // Copies 1 MiB at a time, so memory use does not grow with the file: 2.5 MiB takes three reads
    // with data and a fourth that comes back empty.
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (!out.append(chunk, &why))
            return failed(why);
    }
    // An empty read means either the end or an error. Without this test, a stick pulled out
    // halfway would leave a shortened program that looks complete.
    if (in.error() != QFileDevice::NoError) {
        out.abandon();
        return refuse(in.errorString());
    }
    // The old file stays in place up to this call; a return before it leaves the destination as it
    // was.
    if (!out.commit(&why))
        return failed(why);
    refresh_views();
    return true;
}

void FileManagerWidget::file_uploaded()
{
    // Uploads are gathered by the list (one reading at a time, a few a second at most),
    // and cost nothing while the page is hidden: it reads the folder when shown.
    if (!isVisible())
        return;
    // Asks for both, as an upload may have brought a new folder as well as a file.
    fileModel->refresh();
    dirModel->refresh();
}

void FileManagerWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // hideEvent() dropped the watches, so they are set again before the reading below; a change
    // made during that reading is then still noticed.
    watch(fileModel->rootPath());
    fileModel->refresh();
    dirModel->refresh();
}

// Adds only what is not watched yet, so it may be called repeatedly, and a shown folder that is
// the root itself is added once.
void FileManagerWidget::watch(const QString &shown)
{
    // The shown folder's files, and the root's folders.
    for (const QString &path : {shown, rootPath})
        if (!path.isEmpty() && !m_watcher->directories().contains(path))
            m_watcher->addPath(path);
}

void FileManagerWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Qt prints a warning when asked to remove an empty list, hence the test.
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
}

// Called after the page's own changes, so they show without waiting for the watcher.
void FileManagerWidget::refresh_views()
{
    dirModel->refresh();
    fileModel->refresh();
}
