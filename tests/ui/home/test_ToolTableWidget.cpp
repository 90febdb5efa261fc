// The tool table editor on a real tool table file: adding, the checks and their
// messages, sorting, in-place editing off, edits that find their tool again after a
// reload, and pictures brought in from a stick.
#include "HomeBench.h"
#include "ToolFileHolder.h"
#include "core/BackgroundPool.h"
#include "core/store/SafeFile.h"
#include "core/store/StoreErrors.h"
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolTableJson.h"
#include "support/BoardSimFixture.h"
#include "support/FullDisk.h"
#include "core/tools/ToolPicture.h"
#include "ui/home/ToolModel.h"
#include "ui/home/ToolTableWidget.h"
#include "ui/kit/PictureCache.h"
#include "ui/kit/ResizablePushButton.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QThread>
#include <QTimer>
#include <QLabel>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace hometest;

namespace {

ToolEntry tool(int n, const QString &description, int atc = 0, int slot = 0)
{
    ToolEntry t;
    t.tool_number = n;
    t.description = description;
    t.atc_assignment = atc;
    t.atc_slot = slot;
    return t;
}

class ToolTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench = std::make_unique<Bench>();
        ASSERT_TRUE(root.isValid());
        bench->settings()->set_parameter(MachSettings::root_file_path, root.path());
    }
    void TearDown() override { Settings().set_parameter(MachSettings::root_file_path, QString()); }

    void writeTable(const QList<ToolEntry> &tools)
    {
        ToolLibrary library;
        for (const ToolEntry &t : tools)
            library.tools.insert(t);
        ASSERT_TRUE(library.save_library());
    }
    QList<ToolEntry> stored() const
    {
        ToolLibrary library;
        EXPECT_TRUE(library.load_library());
        return library.get_all_tools();
    }
    QList<int> numbers(const QList<ToolEntry> &tools) const
    {
        QList<int> out;
        for (const ToolEntry &t : tools)
            out << t.tool_number;
        return out;
    }
    QString tablePath() const { return root.filePath(QStringLiteral("tools/tool_table.json")); }
    // Edits are saved in a worker: each waits for them to be applied (its box shown).
    void settle(ToolTableWidget &w) { EXPECT_TRUE(boardsim::waitUntil([&] { return !w.editing(); })); }
    void click(ToolTableWidget &w, int row, int column)
    {
        w.handle_table_click(w.model->index(row, column));
        settle(w);
    }
    void add(ToolTableWidget &w)
    {
        w.addButton->click();
        settle(w);
    }

    std::unique_ptr<Bench> bench;
    QTemporaryDir root;
};

TEST_F(ToolTableTest, AddTakesTheLowestFreeNumberAndKeepsTheFileLayout)
{
    writeTable({tool(1, "One"), tool(2, "Two"), tool(4, "Four")});
    ToolTableWidget w(nullptr, true);
    QSignalSpy updated(&w, &ToolTableWidget::table_updated);
    add(w);
    EXPECT_EQ(updated.count(), 1);
    const QList<ToolEntry> tools = stored();
    EXPECT_EQ(numbers(tools), (QList<int>{1, 2, 4, 3}));
    EXPECT_EQ(tools.last().description, "Default Tool");

    QFile file(tablePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QString added = QStringLiteral("    {\n"
                                         "        \"tool_number\": 3,\n"
                                         "        \"description\": \"Default Tool\",\n"
                                         "        \"atc_assignment\": 0,\n"
                                         "        \"atc_slot\": 0,\n"
                                         "        \"length\": 0,\n"
                                         "        \"diameter\": 0,\n"
                                         "        \"image_path\": \"\"\n"
                                         "    }\n]");
    EXPECT_TRUE(text.startsWith(QLatin1String("[\n    {\n        \"tool_number\": 1,"))) << text.toStdString();
    EXPECT_TRUE(text.trimmed().endsWith(added)) << text.toStdString();

    // Every tool deleted leaves an empty list, and Add starts again at 1.
    while (w.model->rowCount() > 0)
        click(w, 0, ToolModel::Delete);
    EXPECT_TRUE(stored().isEmpty());
    add(w);
    EXPECT_EQ(numbers(stored()), QList<int>{1});
}

TEST_F(ToolTableTest, NumberChecksAndTheirMessages)
{
    writeTable({tool(1, "A", 1, 3), tool(2, "B", 1, 0), tool(3, "C", 2, 3), tool(4, "D", 0, 0)});
    ToolTableWidget w(nullptr, true);
    struct Case {
        int row;
        int column;
        const char *typed;
        const char *message; // empty: accepted
    } cases[] = {
        {0, ToolModel::Tool, "4", "Error|Tool 4 already exists."},
        {0, ToolModel::Tool, "0", "Error|Tool number must be greater than 0."},
        {0, ToolModel::Tool, "-3", "Error|Tool number must be greater than 0."},
        {0, ToolModel::Tool, "1e12", "Error|Number out of range."},
        {1, ToolModel::AtcSlot, "3", "Error|Slot 3 is already assigned on ATC 1."},
        {2, ToolModel::Atc, "1", "Error|Slot 3 is already assigned on ATC 1."},
        {3, ToolModel::AtcSlot, "3", ""},  // changer 0: never compared
        {1, ToolModel::AtcSlot, "0", ""},  // slot 0 never clashes
        {0, ToolModel::Tool, "1", ""},     // its own number
        {3, ToolModel::Tool, "7.8", ""},   // cut to 7
    };
    for (const Case &c : cases) {
        const QList<ToolEntry> before = stored();
        QList<Answers::Action> actions{type(QString::fromLatin1(c.typed))};
        if (*c.message)
            actions << ok();
        Answers answers(actions);
        click(w, c.row, c.column);
        if (*c.message) {
            EXPECT_EQ(answers.seen, QStringList{QString::fromLatin1(c.message)}) << c.typed;
            EXPECT_EQ(stored(), before) << c.typed;
        } else {
            EXPECT_TRUE(answers.seen.isEmpty()) << c.typed;
        }
    }
    EXPECT_EQ(numbers(stored()), (QList<int>{1, 2, 3, 7}));
    EXPECT_EQ(stored()[3].atc_slot, 3);
}

TEST_F(ToolTableTest, DescriptionSortIsStableAndCaseBlind)
{
    writeTable({tool(1, "beta"), tool(2, "Alpha"), tool(3, "alpha"), tool(4, "Gamma"), tool(5, "ALPHA")});
    ToolTableWidget w(nullptr, false);
    // The rows first show the file's order.
    EXPECT_EQ(numbers(w.model->tools()), (QList<int>{1, 2, 3, 4, 5}));
    w.model->sort(ToolModel::Description, Qt::AscendingOrder);
    EXPECT_EQ(numbers(w.model->tools()), (QList<int>{2, 3, 5, 1, 4}));
    w.model->sort(ToolModel::Description, Qt::DescendingOrder);
    EXPECT_EQ(numbers(w.model->tools()), (QList<int>{4, 1, 2, 3, 5}));
    w.model->sort(ToolModel::Image, Qt::AscendingOrder);
    w.model->sort(ToolModel::Delete, Qt::AscendingOrder);
    EXPECT_EQ(numbers(w.model->tools()), (QList<int>{4, 1, 2, 3, 5}));
    // The next save writes the order shown.
    add(w);
    EXPECT_EQ(numbers(stored()), (QList<int>{4, 1, 2, 3, 5, 6}));
}

TEST_F(ToolTableTest, NoInPlaceEditing)
{
    writeTable({tool(1, "One")});
    ToolTableWidget w(nullptr, true);
    EXPECT_EQ(w.view->editTriggers(), QAbstractItemView::NoEditTriggers);
    w.resize(800, 600);
    w.show();
    w.view->edit(w.model->index(0, ToolModel::Description));
    EXPECT_EQ(w.view->indexWidget(w.model->index(0, ToolModel::Description)), nullptr);
}

TEST_F(ToolTableTest, AnEditFindsItsToolAfterAReloadOrIsDropped)
{
    writeTable({tool(1, "One"), tool(2, "Two"), tool(3, "Three")});
    ToolTableWidget w(nullptr, true);
    // While the dialog is open, a remote edit puts tool 2 first.
    {
        Answers answers({[&](QWidget *modal) {
            writeTable({tool(2, "Two"), tool(1, "One"), tool(3, "Three")});
            w.refresh_table();
            type(QStringLiteral("5"))(modal);
        }});
        click(w, 1, ToolModel::AtcSlot); // tool 2
    }
    const QList<ToolEntry> tools = stored();
    EXPECT_EQ(numbers(tools), (QList<int>{2, 1, 3}));
    EXPECT_EQ(tools[0].atc_slot, 5);
    EXPECT_EQ(tools[1].atc_slot, 0);

    // The tool is deleted meanwhile: the edit is dropped.
    {
        Answers gone({[&](QWidget *modal) {
            writeTable({tool(1, "One"), tool(3, "Three")});
            w.refresh_table();
            type(QStringLiteral("9"))(modal);
        }});
        click(w, 0, ToolModel::Tool); // tool 2
    }
    EXPECT_EQ(numbers(stored()), (QList<int>{1, 3}));
}

TEST_F(ToolTableTest, PicturesFromTheStick)
{
    writeTable({tool(1, "One"), tool(2, "Two")});
    QTemporaryDir stick;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(stick.filePath(QStringLiteral("Mill.PNG")), "PNG"));
    QFile::setPermissions(stick.filePath(QStringLiteral("Mill.PNG")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther
                              | QFile::ExeOther);
    QFile bmp(stick.filePath(QStringLiteral("mill.bmp")));
    ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
    bmp.close();
    QFile fake(stick.filePath(QStringLiteral("fake.png")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a picture");
    fake.close();
    // Too large to be shown again: pictures of the tools folder are read below 5 MiB.
    QFile huge(stick.filePath(QStringLiteral("huge.png")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(ToolPicture::kMaxBytes));
    huge.close();
    // A small file may hold a picture far too large to decode on the panel; one bit a
    // pixel keeps the test's own picture small.
    const auto picture = [&](const char *name, int width, int height) {
        QImage large(width, height, QImage::Format_Mono);
        large.fill(0);
        return large.save(stick.filePath(QString::fromLatin1(name)), "PNG");
    };
    ASSERT_TRUE(picture("photo.png", 5000, 5000));
    ASSERT_TRUE(picture("tall.png", 10, 4097));
    ASSERT_TRUE(picture("largest.png", 4096, 4096));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(image.save(elsewhere.filePath(QStringLiteral("secret.png")), "PNG"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("secret.png")), stick.filePath(QStringLiteral("link.png"))));
    ASSERT_TRUE(QFile::link(stick.filePath(QStringLiteral("Mill.PNG")), stick.filePath(QStringLiteral("inside.png"))));

    ToolTableWidget w(nullptr, true);
    w.pictureRoot = stick.path();
    QString chosen;
    w.choosePicture = [&]() -> std::optional<QString> { return chosen; };
    struct Case {
        const char *file;
        const char *message;
    } refusals[] = {
        {"mill.bmp", "Invalid File|Only PNG, JPG, and GIF images are supported."},
        {"link.png", "Invalid File|The picture must be a plain file, not a link."},
        {"inside.png", "Invalid File|The picture must be a plain file, not a link."},
        {"fake.png", "Invalid File|The file is not a readable picture."},
        {"huge.png", "Invalid File|The picture must be smaller than 1 MB."},
        {"photo.png", "Invalid File|The picture is too large: 5000 x 5000 pixels, at most 4096 x 4096."},
        {"tall.png", "Invalid File|The picture is too large: 10 x 4097 pixels, at most 4096 x 4096."},
    };
    for (const Case &c : refusals) {
        chosen = stick.filePath(QString::fromLatin1(c.file));
        Answers answers({ok()});
        click(w, 0, ToolModel::Image);
        EXPECT_EQ(answers.seen, QStringList{QString::fromLatin1(c.message)}) << c.file;
    }
    // A file outside the browsed folder.
    chosen = elsewhere.filePath(QStringLiteral("secret.png"));
    {
        Answers answers({ok()});
        click(w, 0, ToolModel::Image);
        EXPECT_EQ(answers.seen, QStringList{"Invalid File|The picture must lie in the folder that was browsed."});
    }
    EXPECT_TRUE(stored()[0].image_path.isEmpty());
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("tools/secret.png"))));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("tools/photo.png"))));
    // The largest picture taken.
    chosen = stick.filePath(QStringLiteral("largest.png"));
    click(w, 1, ToolModel::Image);
    EXPECT_EQ(stored()[1].image_path, root.filePath(QStringLiteral("tools/largest.png")));

    chosen = stick.filePath(QStringLiteral("Mill.PNG"));
    click(w, 0, ToolModel::Image);
    const QString copied = root.filePath(QStringLiteral("tools/Mill.PNG"));
    EXPECT_EQ(stored()[0].image_path, copied);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(copied).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_FALSE(w.model->data(w.model->index(0, ToolModel::Image), Qt::DecorationRole).isNull());

    // Picked from inside the tools folder: recorded, not copied.
    w.pictureRoot = root.filePath(QStringLiteral("tools"));
    chosen = copied;
    click(w, 1, ToolModel::Image);
    EXPECT_EQ(stored()[1].image_path, copied);
}

// A picture the tools folder's disk refuses: the operator is told why, as an import of a
// program says it, and the tool keeps its picture.
TEST_F(ToolTableTest, APictureTheDiskRefusesSaysWhy)
{
    fulldisk::FullDisk disk(root.filePath(QStringLiteral("tools")), 256 * 1024);
    writeTable({tool(1, "One")});
    QTemporaryDir stick;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(stick.filePath(QStringLiteral("mill.png")), "PNG"));
    disk.fill();
    ToolTableWidget w(nullptr, true);
    w.pictureRoot = stick.path();
    w.choosePicture = [&]() -> std::optional<QString> { return stick.filePath(QStringLiteral("mill.png")); };
    {
        Answers answers({ok()});
        click(w, 0, ToolModel::Image);
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Could not copy the picture into the tools folder.\n"
                                                           "No space left on the panel's storage")});
    }
    EXPECT_TRUE(stored()[0].image_path.isEmpty());
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("tools/mill.png"))));
}

TEST_F(ToolTableTest, AnUnreadableTableIsNeverOverwritten)
{
    QDir().mkpath(root.filePath(QStringLiteral("tools")));
    QFile file(tablePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[{\"tool_number\": ");
    file.close();
    ToolTableWidget w(nullptr, true);
    Answers answers({ok()});
    add(w);
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_TRUE(answers.seen[0].startsWith(QLatin1String("Error|The tool table file could not be read")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[{\"tool_number\": "));
}

// A list put into the tools folder behind the editor's back (a shop restoring its table,
// the remote's edits): shown when the tab is shown, and kept by the next edit.
TEST_F(ToolTableTest, ATableCopiedIntoTheToolsFolderIsShownAndKeptByTheNextEdit)
{
    ToolTableWidget w(nullptr, true);
    w.resize(800, 600);
    w.show();
    ASSERT_EQ(numbers(w.model->tools()), QList<int>{1});
    w.hide();
    const QList<ToolEntry> restored{tool(1, "Quarter end mill"), tool(2, "V-bit"), tool(3, "Ball nose"),
                                    tool(17, "Surfacing"), tool(20, "Drill")};
    const auto copyIn = [this](const QList<ToolEntry> &tools) {
        QFile file(tablePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(toolTableToJson(tools));
    };
    copyIn(restored);
    w.show();
    EXPECT_TRUE(boardsim::waitUntil([&] { return w.model->tools() == restored; }));

    // Changed again while shown: the next edit goes onto the file as it is now.
    QList<ToolEntry> changed = restored;
    changed << tool(30, "Chamfer");
    copyIn(changed);
    QSignalSpy updated(&w, &ToolTableWidget::table_updated);
    add(w);
    EXPECT_EQ(updated.count(), 1);
    changed << tool(4, "Default Tool");
    EXPECT_EQ(stored(), changed);
    EXPECT_EQ(w.model->tools(), changed);

    copyIn(restored);
    click(w, 1, ToolModel::Delete); // tool 2
    QList<ToolEntry> left = restored;
    left.removeAt(1);
    EXPECT_EQ(stored(), left);
}

// A client's edit read from the file: a description or picture changes its row in place,
// in the order the operator sorted, with no reset of the rows (a full table was measured
// again at each); new numbers, or tools come and gone, show the file's rows in its order.
TEST_F(ToolTableTest, AClientsEditChangesItsRowInPlaceUnlessTheNumbersChange)
{
    writeTable({tool(1, "beta"), tool(2, "alpha"), tool(3, "gamma")});
    ToolTableWidget w(nullptr, true);
    w.resize(800, 600);
    w.show();
    QSignalSpy read(&w, &ToolTableWidget::table_read);
    ASSERT_TRUE(read.wait());
    w.model->sort(ToolModel::Description, Qt::AscendingOrder);
    ASSERT_EQ(numbers(w.model->tools()), (QList<int>{2, 1, 3}));
    QSignalSpy reset(w.model, &ToolModel::modelReset);
    QSignalSpy changed(w.model, &ToolModel::dataChanged);
    const auto clientWrites = [&](const QList<ToolEntry> &tools) {
        writeTable(tools);
        const qsizetype before = read.count();
        w.table_changed();
        EXPECT_TRUE(boardsim::waitUntil([&] { return read.count() > before; }));
    };

    ToolEntry pictured = tool(3, "gamma");
    pictured.image_path = QStringLiteral("tool_3.png");
    clientWrites({tool(1, "Beta, 2 flutes"), tool(2, "alpha"), pictured});
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(w.model->tools(), (QList<ToolEntry>{tool(2, "alpha"), tool(1, "Beta, 2 flutes"), pictured}));
    QList<int> rowsTold; // a picture decoded meanwhile repaints every row's picture
    for (const QList<QVariant> &signal : std::as_const(changed))
        if (signal[2].value<QList<int>>().contains(Qt::DisplayRole))
            rowsTold << signal[0].toModelIndex().row();
    std::sort(rowsTold.begin(), rowsTold.end());
    EXPECT_EQ(rowsTold, (QList<int>{1, 2}));

    struct Case {
        const char *what;
        QList<ToolEntry> file;
    } cases[] = {
        {"a changer given", {tool(1, "Beta, 2 flutes", 1, 4), tool(2, "alpha"), pictured}},
        {"a tool renumbered", {tool(1, "Beta, 2 flutes", 1, 4), tool(5, "alpha"), pictured}},
        {"a tool gone", {tool(1, "Beta, 2 flutes", 1, 4), pictured}},
        {"a tool added", {tool(1, "Beta, 2 flutes", 1, 4), pictured, tool(4, "drill")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype resets = reset.count();
        clientWrites(c.file);
        EXPECT_EQ(reset.count(), resets + 1);
        EXPECT_EQ(w.model->tools(), c.file);
    }
}

// Shown, the table reads the file in a worker; an edit the operator makes before that
// reading is shown goes onto the file as it is, and the older reading, once it comes,
// never puts the rows back.
TEST_F(ToolTableTest, AReadingOlderThanAnEditNeverPutsTheRowsBack)
{
    writeTable({tool(1, "One")});
    ToolTableWidget w(nullptr, true);
    w.resize(800, 600);
    QSignalSpy read(&w, &ToolTableWidget::table_read);
    writeTable({tool(1, "One"), tool(2, "Two")});
    w.show();
    // The reading has the file as it was; the panel has not taken it yet.
    BackgroundPool::instance()->waitForDone();
    ASSERT_EQ(read.count(), 0);
    add(w);
    const QList<int> edited{1, 2, 3};
    EXPECT_EQ(numbers(stored()), edited);
    EXPECT_EQ(numbers(w.model->tools()), edited);
    // The reading may have come while the edit was saved.
    ASSERT_TRUE(read.count() > 0 || read.wait());
    EXPECT_EQ(numbers(w.model->tools()), edited);
}

// The file held by another editor's save waiting for the disk (a client's): the operator's
// edits wait for it in their order without holding the panel, then go onto the file as
// that save left it.
TEST_F(ToolTableTest, EditsWaitForAHeldFileWithoutHoldingThePanel)
{
    writeTable({tool(1, "One")});
    ToolTableWidget w(nullptr, true);
    QSignalSpy updated(&w, &ToolTableWidget::table_updated);
    {
        ToolFileHolder held;
        w.addButton->click();
        {
            Answers answers({type(QStringLiteral("First"))});
            w.handle_table_click(w.model->index(0, ToolModel::Description)); // tool 1
        }
        EXPECT_TRUE(held.holding()) << "the GUI thread waited for the held file";
        EXPECT_EQ(updated.count(), 0);
        // The holder's own save.
        QFile file(tablePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(toolTableToJson({tool(1, "One"), tool(2, "Client's")}));
    }
    ASSERT_TRUE(boardsim::waitUntil([&] { return updated.count() == 2; }));
    const QList<ToolEntry> tools = stored();
    EXPECT_EQ(numbers(tools), (QList<int>{1, 2, 3}));
    EXPECT_EQ(tools.value(0).description, "First");
    EXPECT_EQ(tools.value(1).description, "Client's");
    EXPECT_EQ(w.model->tools(), tools);
}

// A panel edit reads, writes and flushes the file in a worker: the panel turns while the
// write waits, the page shows the save under way, and edits made at once are applied in
// their order (the last add takes the number the delete before it freed).
TEST_F(ToolTableTest, EditsAreSavedInAWorkerInTheirOrderWhileThePanelTurns)
{
    writeTable({tool(1, "One")});
    ToolTableWidget w(nullptr, true);
    QThread *const gui = QThread::currentThread();
    std::atomic<bool> turned{false};
    std::atomic<int> writtenByGui{0};
    SafeFile::Ops ops = SafeFile::systemOps();
    const auto write = ops.write;
    const QString table = QFileInfo(tablePath()).canonicalFilePath();
    ops.write = [&](int fd, const char *data, size_t size) -> ssize_t {
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)).startsWith(table)) {
            if (QThread::currentThread() == gui)
                ++writtenByGui;
            // The save waits for the panel's timer: the GUI thread turns meanwhile.
            while (QThread::currentThread() != gui && !turned)
                QThread::msleep(1);
        }
        return write(fd, data, size);
    };
    SafeFile::setOps(ops);
    QSignalSpy updated(&w, &ToolTableWidget::table_updated);
    bool savingShown = false;
    QTimer::singleShot(0, &w, [&] {
        savingShown = !w.savingLabel->isHidden();
        turned = true;
    });
    w.addButton->click();                                          // tool 2
    w.handle_table_click(w.model->index(0, ToolModel::Delete));    // tool 1
    w.addButton->click();                                          // tool 1 again
    const bool ended = boardsim::waitUntil([&] { return !w.editing(); });
    turned = true;
    SafeFile::resetOps();
    ASSERT_TRUE(ended);
    EXPECT_EQ(writtenByGui, 0) << "the GUI thread wrote the file";
    EXPECT_TRUE(savingShown);
    EXPECT_TRUE(w.savingLabel->isHidden());
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(numbers(stored()), (QList<int>{2, 1}));
    EXPECT_EQ(w.model->tools(), stored());
}

// A full disk: nothing is lost, the loss is told once (on the error page, never as a box
// per edit) until a save succeeds, and the rows show what the file holds.
TEST_F(ToolTableTest, SavesOntoAFullDiskAreToldOnceAndLoseNothing)
{
    fulldisk::FullDisk disk(root.filePath(QStringLiteral("tools")), 256 * 1024);
    writeTable({tool(1, "One"), tool(2, "Two")});
    const QByteArray before = [&] {
        QFile f(tablePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ToolTableWidget w(nullptr, true);
    QSignalSpy told(&StoreErrors::instance(), &StoreErrors::save_failed);
    const qsizetype pagesBefore = bench->pages.size();
    disk.fill();
    {
        Answers none;
        for (int i = 0; i < 3; ++i)
            add(w);
        EXPECT_TRUE(none.seen.isEmpty()) << none.seen.join(';').toStdString();
    }
    EXPECT_EQ(told.count(), 1);
    EXPECT_TRUE(told.value(0).value(0).toString().contains(QStringLiteral("the tool table")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench->pages.size() > pagesBefore; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(bench->pages.size(), pagesBefore + 1);
    EXPECT_EQ(bench->pages.last().value(0).value<MessageTypes>(), MessageTypes::ERROR);
    QFile f(tablePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(numbers(w.model->tools()), (QList<int>{1, 2}));
    EXPECT_EQ(disk.entries(), QStringList{QStringLiteral("tool_table.json")});

    // Saved once, a later loss is told again.
    disk.release();
    add(w);
    EXPECT_EQ(numbers(stored()), (QList<int>{1, 2, 3}));
    disk.fill();
    add(w);
    EXPECT_EQ(told.count(), 2);
    disk.release();
}

} // namespace

TEST_F(ToolTableTest, PicturesAreShownOnlyFromTheToolsFolder)
{
    QTemporaryDir elsewhere;
    QImage wide(40, 10, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("tools"))));
    ASSERT_TRUE(wide.save(root.filePath(QStringLiteral("tools/wide.png"))));
    ASSERT_TRUE(wide.save(elsewhere.filePath(QStringLiteral("wide.png"))));
    ToolEntry inside = tool(1, QStringLiteral("inside"));
    inside.image_path = root.filePath(QStringLiteral("tools/wide.png"));
    ToolEntry outside = tool(2, QStringLiteral("outside"));
    outside.image_path = elsewhere.filePath(QStringLiteral("wide.png"));
    ToolModel model({inside, outside}, 40, 10);
    // Decoded in the background: the rows are told when to paint again.
    QSignalSpy painted(&model, &ToolModel::dataChanged);
    auto shown = [&](int row) {
        const QModelIndex cell = model.index(row, ToolModel::Image);
        const auto ready = [&] {
            return PictureCache::instance()->picture(ToolPicture::picture_path(model.tools()[row].image_path,
                                                                               root.filePath(QStringLiteral("tools"))),
                                                     40).state
                   != PictureCache::State::Decoding;
        };
        model.data(cell, Qt::DecorationRole);
        EXPECT_TRUE(boardsim::waitUntil(ready));
        return model.data(cell, Qt::DecorationRole).value<QPixmap>();
    };
    EXPECT_EQ(shown(0).size(), QSize(40, 10));
    EXPECT_GE(painted.count(), 1);
    const QPixmap outsideShown = shown(1);
    const QPixmap fallback = PictureCache::instance()->picture(ToolPicture::default_picture(), 40).pixmap;
    ASSERT_FALSE(fallback.isNull());
    EXPECT_EQ(outsideShown.toImage(), fallback.toImage());
}
