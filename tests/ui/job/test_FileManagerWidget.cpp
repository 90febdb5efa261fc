// The file page in a temporary G-code root with a temporary USB stick: folder and file
// actions with their refusals, imports, arrows, OPEN and remote uploads.
#include "RunRig.h"
#include "ui/home/HomeBench.h"

#include "core/settings/Settings.h"
#include "core/store/FolderBounds.h"
#include "core/store/SafeFile.h"
#include "ui/job/CustomFileSystemModel.h"
#include "ui/job/CustomTreeView.h"
#include "ui/job/FolderTreeModel.h"
#include "ui/job/FileManagerWidget.h"
#include "remote/WebSocketServer.h"
#include "support/FullDisk.h"
#include "tests/remote/WsClientProcess.h"

#include <QFileSystemModel>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QLabel>
#include <atomic>
#include <mutex>
#include <memory>

using namespace runtest;

namespace {

// Each test gets a page on a G-code root, a USB folder and a folder outside both, all within one
// temporary directory. Tests set the page's selection and its import chooser directly, click the
// real buttons, and compare the boxes shown with what is on disk. Listing and importing go on in
// the background, so results are awaited through listed() and importClick().
class FilePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QDir(dir.path()).filePath(QStringLiteral("gcode"));
        usb = QDir(dir.path()).filePath(QStringLiteral("usb"));
        outside = QDir(dir.path()).filePath(QStringLiteral("outside"));
        // The root is left out on purpose: creating it is the page's task, which the first test
        // checks.
        for (const QString &p : {usb, outside})
            QDir().mkpath(p);
        // Both settings must be stored before the page is built, because it takes its root on
        // construction. With the delete prompt off, DELETE acts without a question.
        bench.settings()->set_parameter(MachSettings::root_file_path, root);
        bench.settings()->set_parameter(MachSettings::delete_prompt, false);
        page = std::make_unique<FileManagerWidget>(nullptr, bench.ctl());
        page->usb_root = usb;
    }

    // Waits until the list shows `n` files.
    bool listed(int n)
    {
        // Counts rows below the index the view shows, not the whole model. The listing arrives
        // later than the change on disk, so the count is polled while events are pumped.
        return waitFor([&] { return page->fileModel->rowCount(page->fileView->rootIndex()) == n; }, 60000);
    }

    // IMPORT copies in a worker: waits until the imports asked for ended (a box shown).
    void importClick()
    {
        // The chooser and the modal answers must be in place before this call, since the click
        // asks the one and a refusal needs the other.
        page->importButton->click();
        EXPECT_TRUE(waitFor([&] { return !page->importing(); }, 60000));
    }

    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        // A missing file yields a marker instead of empty bytes, so it cannot pass for an empty
        // file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    hometest::Bench bench;
    QTemporaryDir dir;
    QString root, usb, outside;
    // Declared last and so destroyed first, while the bench it uses and the temporary folder it
    // lists still exist.
    std::unique_ptr<FileManagerWidget> page;
};

TEST_F(FilePage, AMissingRootIsCreatedAndSelected)
{
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(page->rootPath, root);
    EXPECT_EQ(page->selectedDir, root);
    EXPECT_TRUE(listed(0));
}

TEST_F(FilePage, NewDirTakesOneNameInsideTheSelectedFolder)
{
    struct Case {
        QString name;
        bool made;
    };
    // The order matters for the last two: the first "a" is made, and the second is refused because
    // it exists. "a/b" comes before "a", so it is refused as a name and not for a folder already
    // there.
    const Case cases[] = {
        {QStringLiteral("../x"), false}, {QStringLiteral(".."), false},   {QStringLiteral("."), false},
        {QStringLiteral("a/b"), false},  {QStringLiteral("a\\b"), false}, {QStringLiteral("  "), false},
        {QStringLiteral("x") + QChar(0) + QStringLiteral("y"), false},    {QStringLiteral("a"), true},
        {QStringLiteral("a"), false}, // exists
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Answers answers({ok()});
        EXPECT_EQ(page->create_directory(c.name), c.made);
        // A refusal must show a box and a success must show none, so both are compared with the
        // same flag.
        EXPECT_EQ(answers.seen.isEmpty(), c.made) << answers.seen.join(';').toStdString();
    }
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/a")).isDir());
    // This is where "../x" would have landed, one level above the root.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/a/b")));

    // Through the keyboard, as the operator does.
    Answers answers({type(QStringLiteral("b"))});
    page->newDirButton->click();
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/b")).isDir());
}

// NEW DIR keeps the bounds every new folder keeps: so deep below the root at most, no more
// folders than the tree reads, none on a full disk; the operator is told which.
TEST_F(FilePage, NewDirKeepsTheFolderBoundsAndSaysWhich)
{
    // Builds root/d1/d2 and so on down to level kMaxDepth. A new folder beside the last one is
    // then exactly at the limit, and one inside it is a level too deep.
    QString deepest = root;
    for (int i = 1; i <= FolderBounds::kMaxDepth; ++i)
        deepest += QStringLiteral("/d%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(deepest));
    // Held outside the table because the disk must outlive the setUp call that mounts it and last
    // until the case has been checked.
    std::unique_ptr<fulldisk::FullDisk> disk;
    struct Case {
        const char *name;
        std::function<bool()> setUp; // false: this machine cannot make the case
        QString parent;
        QString message; // empty: made
    };
    const QString refused = QStringLiteral("Error|Unable to create directory\n");
    const auto nothing = [] { return true; };
    // The case past the count stays last: its folders remain until the end of the test and would
    // make the tree too full for any case after it.
    const QList<Case> cases = {
        {"as deep as allowed", nothing, QFileInfo(deepest).path(), {}},
        {"one deeper", nothing, deepest, refused + FolderBounds::tooDeep()},
        {"on a full disk",
         [&] {
             // Mounting may not be allowed on this machine; mounted() then gives false and the
             // loop skips the case instead of failing it.
             disk = std::make_unique<fulldisk::FullDisk>(root + QStringLiteral("/full"), 256 * 1024);
             return disk->mounted();
         },
         root + QStringLiteral("/full"), refused + FolderBounds::diskFull()},
        {"past the count",
         [&] {
             QDir(root).mkdir(QStringLiteral("many"));
             for (int i = 0; i < FolderBounds::kMaxFolders; ++i)
                 QDir(root).mkdir(QStringLiteral("many/%1").arg(i));
             page->refresh_views();
             // The folders were made behind the page's back, so the tree has to read them before
             // NEW DIR can be refused for their number.
             return waitFor([&] { return page->dirModel->folderCount() >= FolderBounds::kMaxFolders; }, 120000);
         },
         root, refused + FolderBounds::tooMany()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.setUp()) {
            std::printf("[ SKIPPED  ] %s: not on this machine\n", c.name);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return page->dirModel->folderCount() >= 0; }, 60000));
        page->selectedDir = c.parent;
        Answers answers({ok()});
        EXPECT_EQ(page->create_directory(QStringLiteral("new")), c.message.isEmpty());
        EXPECT_EQ(answers.seen, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_EQ(QFileInfo(c.parent + QStringLiteral("/new")).isDir(), c.message.isEmpty());
        // Clears the new folder for the next case. It goes before the disk is released, since in
        // the full-disk case the parent is the mount itself.
        QDir(c.parent + QStringLiteral("/new")).removeRecursively();
        disk.reset();
    }
    QDir(root + QStringLiteral("/many")).removeRecursively();
}

TEST_F(FilePage, DeleteDirNeverTakesTheRootNorLeavesIt)
{
    QDir(root).mkpath(QStringLiteral("job/sub"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/job/sub/p.nc"), "G0 X1\n"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/keep.nc"), "G0 X1\n"));
    // A link within the root whose target lies outside it: following it while deleting would take
    // keep.nc along.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link")));

    struct Case {
        QString selected;
        QString box;
        QString stays;
        QString goes;
    };
    // Three spellings of the root are tried, so comparing plain text would not be enough. For the
    // link, the file behind it has to stay. The last two cases belong together: the first removes
    // job, the second finds it gone and must say so.
    const Case cases[] = {
        {root, QStringLiteral("Error|Cannot delete root gcode directory."), root, QString()},
        {root + QStringLiteral("/"), QStringLiteral("Error|Cannot delete root gcode directory."), root, QString()},
        {root + QStringLiteral("/job/.."), QStringLiteral("Error|Cannot delete root gcode directory."), root, QString()},
        {root + QStringLiteral("/link"), QStringLiteral("Error|Unable to remove directory"), outside + QStringLiteral("/keep.nc"),
         QString()},
        {root + QStringLiteral("/job"), QString(), root, root + QStringLiteral("/job")},
        {root + QStringLiteral("/job"), QStringLiteral("Error|Unable to remove directory"), root, QString()}, // gone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selected.toStdString());
        page->selectedDir = c.selected;
        Answers answers({ok()});
        page->deleteDirButton->click();
        EXPECT_EQ(answers.seen, c.box.isEmpty() ? QStringList{} : QStringList{c.box});
        EXPECT_TRUE(QFileInfo::exists(c.stays));
        // Only the one successful case names a folder that has to disappear.
        if (!c.goes.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.goes));
        }
    }
}

TEST_F(FilePage, ImportCopiesOnlyPlainFilesFromTheStick)
{
    const QString table = root + QStringLiteral("/tools/tool_table.json");
    ASSERT_TRUE(writeFile(table, "[]"));
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/part.nc"), "G0 X2\n"));
    // Sets read, write and execute for owner, user, group and others, so the check further down
    // can show that the execute bit is not carried over to the copy.
    QFile::setPermissions(usb + QStringLiteral("/part.nc"), QFileDevice::Permissions(0x7777));
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/tool_table.json"), "[{\"bad\": 1}]"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/secret.nc"), "secret\n"));
    // QFile::link takes the target first and the link second. escape.nc leads off the stick and
    // alias.nc stays on it; both are refused, so being a link is enough.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.nc"), usb + QStringLiteral("/escape.nc")));
    ASSERT_TRUE(QFile::link(usb + QStringLiteral("/part.nc"), usb + QStringLiteral("/alias.nc")));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/elsewhere.nc"), "G0 X3\n"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/part.nc"), "old\n"));

    struct Case {
        const char *name;
        QString source;
        QString folder;
        bool copied;
    };
    // The first case is the only one that copies; it replaces the "old" part.nc in the root. Each
    // other case breaks one rule about the source or the destination and ends in the same box.
    const Case cases[] = {
        {"a same-named file is replaced", usb + QStringLiteral("/part.nc"), root, true},
        {"a link out of the stick", usb + QStringLiteral("/escape.nc"), root, false},
        {"a link inside the stick", usb + QStringLiteral("/alias.nc"), root, false},
        {"a file off the stick", outside + QStringLiteral("/elsewhere.nc"), root, false},
        {"never over the tool table", usb + QStringLiteral("/tool_table.json"), root + QStringLiteral("/tools"), false},
        {"a folder outside the root", usb + QStringLiteral("/part.nc"), outside, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page->selectedDir = c.folder;
        // Stands in for the file picker. The pair holds the chosen path and whether something was
        // picked; false means cancelled.
        page->choose_import = [&c] { return std::make_pair(c.source, true); };
        Answers answers({ok()});
        importClick();
        EXPECT_EQ(answers.seen, c.copied ? QStringList{} : QStringList{QStringLiteral("Error|Unable to import file.")});
    }
    EXPECT_EQ(contents(root + QStringLiteral("/part.nc")), QByteArray("G0 X2\n"));
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/part.nc")).permissions() & QFileDevice::ExeOwner);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/escape.nc")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/alias.nc")));
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/part.nc")));
    // The refused import must leave the existing table as it was, not only report an error.
    EXPECT_EQ(contents(table), QByteArray("[]"));

    // No folder chosen, or nothing picked: nothing happens.
    page->choose_import = [] { return std::make_pair(QString(), false); };
    Answers none;
    importClick();
    EXPECT_TRUE(none.seen.isEmpty());
}

// An import onto a full disk: refused with the reason, the file of that name as it was,
// nothing half-written left (a real full tmpfs where mounting is allowed).
TEST_F(FilePage, AnImportOntoAFullDiskKeepsTheOldFileAndSaysWhy)
{
    const QString jobs = root + QStringLiteral("/jobs");
    // A small file system of 256 KiB mounted over the jobs folder, so that filling it does not
    // touch the machine's own disk.
    fulldisk::FullDisk disk(jobs, 256 * 1024);
    // The old file has 500 bytes of 'g' and the new one 900 of 'n', so the contents tell which of
    // them survived.
    const QByteArray good(500, 'g');
    ASSERT_TRUE(writeFile(jobs + QStringLiteral("/part.nc"), good));
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/part.nc"), QByteArray(900, 'n')));
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/new.nc"), QByteArray(900, 'n')));
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/large.nc"), QByteArray(20 * 1024, 'l')));
    // Filled only now, because part.nc has to be written while there is still room.
    disk.fill();
    page->selectedDir = jobs;
    // Three ways to run out of space: replacing an existing file, adding a small one, and adding
    // one of 20 KiB.
    for (const char *name : {"part.nc", "new.nc", "large.nc"}) {
        SCOPED_TRACE(name);
        const QString source = usb + QLatin1Char('/') + QLatin1String(name);
        page->choose_import = [&source] { return std::make_pair(source, true); };
        Answers answers({ok()});
        importClick();
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Unable to import file.\nNo space left on the panel's storage")});
    }
    EXPECT_EQ(contents(jobs + QStringLiteral("/part.nc")), good);
    // The directory listing would also show a temporary file left by one of the three failed
    // copies.
    EXPECT_EQ(disk.entries(), QStringList{QStringLiteral("part.nc")});

    // Room again: the same import replaces the file.
    disk.release();
    page->choose_import = [this] { return std::make_pair(usb + QStringLiteral("/part.nc"), true); };
    Answers none;
    importClick();
    EXPECT_TRUE(none.seen.isEmpty()) << none.seen.join(';').toStdString();
    EXPECT_EQ(contents(jobs + QStringLiteral("/part.nc")), QByteArray(900, 'n'));
}

// A program from the stick is copied in a worker: the panel turns while the copy waits,
// the page shows the import under way, and two imports asked at once land in their order.
TEST_F(FilePage, ImportsCopyInAWorkerInTheirOrderWhileThePanelTurns)
{
    const QByteArray large(3 << 20, 'x'); // several pieces
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/a.nc"), large));
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/b.nc"), "G0 X1\n"));
    QThread *const gui = QThread::currentThread();
    std::atomic<bool> turned{false};
    // Atomic, like the flag above, because the write hook runs on whichever thread does the
    // copying.
    std::atomic<int> writtenByGui{0};
    std::mutex renamedGuard;
    QStringList renamed;
    SafeFile::Ops ops = SafeFile::systemOps();
    // The original functions are copied out before being replaced. The hooks call these copies;
    // calling through ops would lead back into the hook itself.
    const auto write = ops.write;
    const auto rename = ops.rename;
    // The fd links under /proc give resolved paths, so the root has to be canonical too, or the
    // prefix would not match when the temporary folder is reached through a link.
    const QString into = QFileInfo(root).canonicalFilePath() + QLatin1Char('/');
    ops.write = [&](int fd, const char *data, size_t size) -> ssize_t {
        // Only writes to files below the root count; whatever else goes through SafeFile passes
        // straight on.
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)).startsWith(into)) {
            if (QThread::currentThread() == gui)
                ++writtenByGui;
            // The copy waits for the panel's timer: the GUI thread turns meanwhile.
            while (QThread::currentThread() != gui && !turned)
                QThread::msleep(1);
        }
        return write(fd, data, size);
    };
    ops.rename = [&](const char *from, const char *to) {
        {
            // The lock covers the list alone and is released before the real rename, which may
            // take long.
            std::lock_guard lock(renamedGuard);
            renamed << QFileInfo(QFile::decodeName(to)).fileName();
        }
        return rename(from, to);
    };
    SafeFile::setOps(ops);
    page->selectedDir = root;
    QSignalSpy finished(page.get(), &FileManagerWidget::import_finished);
    QString shown;
    // Fires only when events are pumped, which happens in waitFor after both clicks. The label is
    // therefore read with a.nc held in its first write and b.nc queued behind it.
    QTimer::singleShot(0, page.get(), [&] {
        shown = page->importLabel->isHidden() ? QString() : page->importLabel->text();
        turned = true;
    });
    for (const char *name : {"a.nc", "b.nc"}) {
        const QString source = usb + QLatin1Char('/') + QLatin1String(name);
        page->choose_import = [source] { return std::make_pair(source, true); };
        page->importButton->click();
    }
    const bool ended = waitFor([&] { return finished.size() == 2; }, 120000);
    // Lets a worker still waiting in the write hook go on even if the wait above timed out.
    turned = true;
    // The hooks refer to locals of this test, so they are taken out before the first ASSERT that
    // could return early.
    SafeFile::resetOps();
    ASSERT_TRUE(ended);
    EXPECT_EQ(writtenByGui, 0) << "the GUI thread copied";
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Importing a.nc"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(1 more waiting)"))) << shown.toStdString();
    // The rename puts a finished file in its place, so the order of renames is the order in which
    // the imports landed.
    EXPECT_EQ(renamed, (QStringList{QStringLiteral("a.nc"), QStringLiteral("b.nc")}));
    EXPECT_EQ(contents(root + QStringLiteral("/a.nc")), large);
    EXPECT_EQ(contents(root + QStringLiteral("/b.nc")), QByteArray("G0 X1\n"));
    EXPECT_TRUE(finished.value(0).value(1).toBool() && finished.value(1).value(1).toBool());
    EXPECT_TRUE(page->importLabel->isHidden());
}

TEST_F(FilePage, ArrowsWrapOpenHandsOverAndUploadsAreListed)
{
    // The page must be on view, because a hidden one does not read its folder again when told of
    // an upload.
    page->show();
    for (const char *name : {"a.nc", "b.nc", "c.nc"})
        ASSERT_TRUE(writeFile(root + QLatin1Char('/') + QLatin1String(name), "G0 X1\n"));
    // The test wrote the files itself, so it tells the page, as a finished upload would.
    page->file_uploaded();
    ASSERT_TRUE(listed(3));
    QSignalSpy opened(page.get(), &FileManagerWidget::file_opened);
    {
        Answers answers({ok()});
        page->openButton->click();
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|No file selected")});
    }
    page->upButton->click(); // nothing current: the last
    EXPECT_TRUE(page->selectedFile.endsWith(QStringLiteral("/c.nc")));
    page->downButton->click(); // wraps to the first
    EXPECT_TRUE(page->selectedFile.endsWith(QStringLiteral("/a.nc")));
    page->upButton->click(); // wraps to the last
    EXPECT_TRUE(page->selectedFile.endsWith(QStringLiteral("/c.nc")));
    page->openButton->click();
    // Exactly one signal: the OPEN refused earlier for want of a selection must not have sent one.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), root + QStringLiteral("/c.nc"));

    // DELETE with the prompt off acts at once; a vanished selection does nothing.
    page->deleteButton->click();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/c.nc")));
    {
        Answers answers;
        // c.nc is gone, so DELETE and OPEN have nothing to act on; neither may show a box or hand
        // over a file.
        page->deleteButton->click();
        page->openButton->click();
        EXPECT_TRUE(answers.seen.isEmpty());
        EXPECT_EQ(opened.size(), 1);
    }

    // A remote upload is listed at once.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/upload.nc"), "G0 X1\n"));
    emit bench.bus()->file_uploaded();
    page->file_uploaded();
    // Three again: a.nc, b.nc and upload.nc, since c.nc was deleted.
    EXPECT_TRUE(listed(3));
}

// Uploads from a client in a process of its own, wired as in the program, into a folder
// of 1,000 files: while the page is hidden they cost it nothing (no row of its list
// changes), showing it reads the folder once; while it is shown a burst is read a few
// times a second at most (counted against the time the burst took), each reading put in
// place in one step, and the selected file stays selected through them.
TEST_F(FilePage, ALargeFoldersUploadsCostTheHiddenPageNothingAndTheShownPageAFewReadings)
{
    const int large = 1000;
    for (int i = 0; i < large; ++i)
        ASSERT_TRUE(writeFile(root + QStringLiteral("/f%1.nc").arg(i), "G0 X0\n"));
    // A new page, built when the files are already there, reads all of them at its start.
    page = std::make_unique<FileManagerWidget>(nullptr, bench.ctl());
    ASSERT_TRUE(listed(large));
    // A reading still under way would later be counted as a change, so the list has to settle
    // before the counter is connected.
    ASSERT_TRUE(waitFor([&] { return !page->fileModel->busy(); }));
    const QString kept = root + QStringLiteral("/f700.nc");
    const QModelIndex keptRow = page->fileModel->index(kept);
    ASSERT_TRUE(keptRow.isValid());
    page->fileView->setCurrentIndex(keptRow);
    // Setting the current row marks it in the view, and file_click records it as the selected
    // file; a tap does both.
    page->file_click(keptRow);

    int changes = 0;
    QAbstractItemModel *list = page->fileModel;
    // Counts model signals, not rows. A reading put in place in one step adds 1 however many files
    // it brings, while inserting row by row would add many.
    const auto count = [&] { ++changes; };
    QObject::connect(list, &QAbstractItemModel::rowsInserted, page.get(), count);
    QObject::connect(list, &QAbstractItemModel::rowsRemoved, page.get(), count);
    QObject::connect(list, &QAbstractItemModel::modelReset, page.get(), count);
    QObject::connect(list, &QAbstractItemModel::layoutChanged, page.get(), count);
    QObject::connect(list, &QAbstractItemModel::dataChanged, page.get(), count);

    Settings().set_parameter(QLatin1String(WebSocketServer::kMaxClientsKey), 8);
    Settings().set_parameter(QLatin1String(WebSocketServer::kMaxUploadKey), 1024 * 1024);
    WebSocketServer server;
    server.setBaseFolder(root);
    server.connectHardware(bench.bus());
    // The report enters the bus at file_upload_relay and the page listens to the bus's
    // file_uploaded, so the page does not know the server.
    QObject::connect(&server, &WebSocketServer::file_uploaded, bench.bus(), &HardwareEvents::file_upload_relay);
    QObject::connect(bench.bus(), &HardwareEvents::file_uploaded, page.get(), &FileManagerWidget::file_uploaded);
    // Port 0 lets the system pick a free one, which the client is then told.
    ASSERT_TRUE(server.startServer(0));
    QSignalSpy uploaded(&server, &WebSocketServer::file_uploaded);
    remotetest::WsClientProcess client;
    ASSERT_TRUE(client.start(server.serverPort()));
    // Sends empty files e<from> to e<to - 1>: with a total size of 0, the finish can follow the
    // start with no data between. The two calls use ranges that meet at 100, so no name is sent
    // twice.
    const auto upload = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            client.send(QStringLiteral(R"(send {"command":"startUpload","fileName":"e%1.nc","totalSize":0})").arg(i));
            client.send(QStringLiteral(R"(send {"command":"finishUpload"})"));
        }
    };

    const int hidden = 100;
    upload(0, hidden);
    // Waits on the server's own count, because the hidden page gives no sign of the uploads.
    ASSERT_TRUE(waitFor([&] { return uploaded.size() == hidden; }, 180000));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(list->rowCount(), large);

    page->show();
    ASSERT_TRUE(listed(large + hidden));
    // All 100 missed files arrive in a single change, and the line below checks that the current
    // row survived it.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(page->fileModel->filePath(page->fileView->currentIndex()), kept);

    changes = 0;
    const int burst = 200;
    QElapsedTimer took;
    took.start();
    upload(hidden, hidden + burst);
    ASSERT_TRUE(waitFor([&] { return uploaded.size() == hidden + burst; }, 180000));
    ASSERT_TRUE(listed(large + hidden + burst));
    // One reading at once, then one per pace at most (a coarse timer may fire 5 % early).
    const qint64 paces = took.elapsed() / (CustomFileSystemModel::kPaceMs * 95 / 100);
    // If the burst lasted ten paces, dividing by 95 % of a pace gives 10.5, cut to 10, and up to
    // 11 changes pass.
    EXPECT_LE(changes, 1 + paces) << "over " << took.elapsed() << " ms";
    EXPECT_EQ(page->fileModel->filePath(page->fileView->currentIndex()), kept);
    EXPECT_EQ(page->selectedFile, kept);
    client.send("close");
    server.shutdown();
}

} // namespace

namespace {

// The folder tree holds folders only, read in a worker: a client's new folder shows while
// the page is on view, with the open folders kept open and the selected one selected, and
// tapping a folder lists its files.
TEST_F(FilePage, TheFolderTreeFollowsAClientsFoldersKeepingWhatIsOpenAndSelected)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub/deep")));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/a.nc"), "G0 X1\n"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/top.nc"), "G0 X1\n"));
    page = std::make_unique<FileManagerWidget>(nullptr, bench.ctl());
    page->show();
    FolderTreeModel *tree = page->dirModel;
    // The index stays invalid until the worker's reading has reached the deepest folder, so this
    // waits for the whole branch.
    ASSERT_TRUE(waitFor([&] { return tree->index(root + QStringLiteral("/sub/deep")).isValid(); }, 60000));
    const QModelIndex top = tree->index(root);
    // The one row is sub; top.nc lies beside it on disk and would make two.
    ASSERT_EQ(tree->rowCount(top), 1); // no file among the folders
    page->dirView->expand(top);
    const QModelIndex sub = tree->index(root + QStringLiteral("/sub"));
    page->dirView->setCurrentIndex(sub);
    page->tree_click(sub);
    EXPECT_EQ(page->selectedDir, root + QStringLiteral("/sub"));
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(page->fileModel->index(0, 0).data().toString(), "a.nc");

    Settings().set_parameter(QLatin1String(WebSocketServer::kMaxClientsKey), 8);
    WebSocketServer server;
    server.setBaseFolder(root);
    server.connectHardware(bench.bus());
    ASSERT_TRUE(server.startServer(0));
    remotetest::WsClientProcess client;
    ASSERT_TRUE(client.start(server.serverPort()));
    // This test connects no signals itself, so the new folder has to reach the tree through what
    // the page, the server and the bus set up on their own.
    client.send(QStringLiteral(R"(send {"command":"createFolder","folderPath":"made"})"));
    ASSERT_TRUE(waitFor([&] { return tree->index(root + QStringLiteral("/made")).isValid(); }, 60000));
    // The index is looked up again by path, since one taken before the tree was read anew may no
    // longer be valid.
    EXPECT_TRUE(page->dirView->isExpanded(tree->index(root)));
    EXPECT_EQ(tree->filePath(page->dirView->currentIndex()), root + QStringLiteral("/sub"));
    EXPECT_EQ(page->selectedDir, root + QStringLiteral("/sub"));

    // Back to the root: its own files.
    page->tree_click(tree->index(root));
    // Waits for the name, not the count: sub and the root each list one file, so a wait for one
    // row could end on the old listing.
    ASSERT_TRUE(waitFor([&] { return page->fileModel->index(0, 0).data().toString() == "top.nc"; }, 60000));
    EXPECT_EQ(page->fileModel->rowCount(), 1);
    client.send("close");
    server.shutdown();
}

} // namespace
