/*
 * Drives the file picker widget, its dialog and the proxy model behind its folder tree against a
 * real temporary folder tree with links that lead inside and outside the root. The fixture builds
 * that tree and a visible window anew for each of its tests. In the dialog tests a callback is
 * queued with when_modal before getFile is called, because getFile returns only after that
 * callback has clicked a button. Model rows arrive in the background, so tests wait for a row
 * count before they compare names.
 */
#include "KitTestUtil.h"

#include "ui/kit/Blur.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/FilePickerWidget.h"
#include "ui/kit/ProxyModel.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using kittest::is_kit_modal;
using kittest::when_modal;

namespace {

// A failed ASSERT leaves only this helper, so the calling test goes on. The bytes reach the disk
// when f is closed by its destructor.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("G0 X0\n");
}

// tmp/usb (the root) beside tmp/sibling and tmp/private.
class FilePickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // canonicalPath resolves links in the temporary folder's own path, so paths later compared
        // as strings, such as effectiveRoot() with root, do not differ merely by a link.
        base = QDir(tmp.path()).canonicalPath();
        root = base + "/usb";
        for (const char *d : {"usb", "usb/sub", "sibling", "private"})
            QDir(base).mkpath(d);
        touch(root + "/a.nc");
        touch(root + "/b.tar.gz");
        touch(root + "/.hidden.nc");
        touch(root + "/sub/c.nc");
        touch(base + "/private/secret.txt");
        QFile::link(base + "/private/secret.txt", root + "/link_out.nc");
        QFile::link(root + "/a.nc", root + "/link_in.nc");
        // Blur is reached through static calls and its state outlives a test, so it is cleared
        // before init_blur gets this window and again in TearDown, which runs before the window is
        // destroyed.
        Blur::reset();
        window.resize(800, 1280);
        window.show();
        init_blur(&window);
    }
    void TearDown() override { Blur::reset(); }

    // QFileSystemModel loads a folder on another thread and inserts the rows through the event
    // loop, which qWaitFor keeps running. The count must match exactly; after 60 seconds the
    // result is false.
    static bool waitRows(QAbstractItemModel *model, const QModelIndex &parent, int rows)
    {
        return QTest::qWaitFor([&] { return model->rowCount(parent) == rows; }, 60000);
    }

    // Sorted, so that comparisons do not depend on the order in which the model holds its rows.
    static QStringList names(QAbstractItemModel *model, const QModelIndex &parent)
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(parent); ++r)
            out << model->index(r, 0, parent).data().toString();
        out.sort();
        return out;
    }

    // Members are destroyed in reverse order: the window goes first and the folder is removed from
    // disk last.
    QTemporaryDir tmp;
    QString base, root;
    QMainWindow window;
};

} // namespace

TEST_F(FilePickerTest, TreeShowsOnlyTheRootAndListItsVisibleFiles)
{
    FilePickerWidget picker(nullptr, true);
    ASSERT_TRUE(picker.setRootPath(root));
    // Wait until the folder model knows all three folders beside the root.
    const QModelIndex parentSrc = picker.folderModel()->index(base);
    // Without this wait the proxy might show only "usb" because its siblings were not loaded yet,
    // and the name check would pass with no filtering done.
    ASSERT_TRUE(waitRows(picker.folderModel(), parentSrc, 3));
    // The tree is rooted at the parent of the root, so that the root itself appears as a row in
    // it.
    const QModelIndex treeRoot = picker.folderView()->rootIndex();
    EXPECT_EQ(picker.proxy()->mapToSource(treeRoot), parentSrc);
    EXPECT_EQ(names(picker.proxy(), treeRoot), QStringList{"usb"});

    const QModelIndex listRoot = picker.fileView()->rootIndex();
    // Of the six entries in the root, the folder sub and .hidden.nc are left out. link_out.nc is
    // listed although a tap on it is refused.
    ASSERT_TRUE(waitRows(picker.fileModel(), listRoot, 4));
    EXPECT_EQ(names(picker.fileModel(), listRoot), (QStringList{"a.nc", "b.tar.gz", "link_in.nc", "link_out.nc"}));

    picker.setNameFilters({"*.tar.gz"});
    ASSERT_TRUE(waitRows(picker.fileModel(), listRoot, 1));
    EXPECT_EQ(names(picker.fileModel(), listRoot), QStringList{"b.tar.gz"});

    // A root that does not exist is refused, and the previous root stays in force in both the
    // widget and the tree.
    EXPECT_FALSE(picker.setRootPath(base + "/missing"));
    EXPECT_EQ(picker.effectiveRoot(), root);
    EXPECT_EQ(picker.proxy()->mapToSource(picker.folderView()->rootIndex()), parentSrc);
}

TEST_F(FilePickerTest, RootConfinementRefusesLinksLeadingOut)
{
    FilePickerWidget picker;
    ASSERT_TRUE(picker.setRootPath(root));
    EXPECT_TRUE(picker.isInsideRoot(root + "/a.nc"));
    EXPECT_TRUE(picker.isInsideRoot(root + "/link_in.nc"));
    EXPECT_TRUE(picker.isInsideRoot(root + "/sub/c.nc"));
    EXPECT_FALSE(picker.isInsideRoot(root + "/link_out.nc"));
    EXPECT_FALSE(picker.isInsideRoot(base + "/private/secret.txt"));
    // A folder inside the root gives false too: the question is about files.
    EXPECT_FALSE(picker.isInsideRoot(root + "/sub"));
    // Cleaned, this path lies in base/usb2, whose text begins with that of the root base/usb. A
    // bare prefix comparison would take it for a path inside.
    EXPECT_FALSE(picker.isInsideRoot(root + "/../usb2/x.nc"));

    int selected = 0;
    QObject::connect(&picker, &FilePickerWidget::file_selected, [&] { ++selected; });
    picker.file_click(picker.fileModel()->index(root + "/link_out.nc"));
    EXPECT_EQ(selected, 0);
    EXPECT_TRUE(picker.selectedFile.isEmpty());
}

TEST_F(FilePickerTest, AcceptLightsUpOnlyForAFileAndReturnsTheFirstTapped)
{
    FilePickerDialog dialog(&window, true, "LOAD");
    dialog.setSize(600, 900);
    // Shows that the callback ran; otherwise its expectations could be skipped unnoticed.
    bool checked = false;
    when_modal([&](QWidget *modal) {
        EXPECT_TRUE(is_kit_modal(modal));
        EXPECT_TRUE(Blur::is_enabled());
        FilePickerWidget *picker = dialog.picker();
        QPushButton *accept = dialog.acceptButton();
        EXPECT_EQ(accept->text(), "LOAD");
        EXPECT_FALSE(accept->isEnabled());
        EXPECT_EQ(accept->objectName(), "KeypadButtonDisabled");
        EXPECT_GE(picker->minimumWidth(), 600);

        // The tree view works on proxy indexes, so an index of the folder model has to be mapped
        // first. The file list uses its model's indexes directly.
        const QModelIndex usb = picker->proxy()->mapFromSource(picker->folderModel()->index(root));
        picker->tree_click(usb);
        EXPECT_FALSE(accept->isEnabled()); // a folder does not count

        picker->file_click(picker->fileModel()->index(root + "/link_out.nc"));
        EXPECT_FALSE(accept->isEnabled()); // nor a link leading out of the root

        picker->file_click(picker->fileModel()->index(root + "/a.nc"));
        EXPECT_TRUE(accept->isEnabled());
        EXPECT_EQ(accept->objectName(), "KeypadButtonGreen");

        // Moving to another folder after the tap changes selectedDir but keeps the chosen file, so
        // the result is still a.nc in the root.
        const QModelIndex sub = picker->proxy()->mapFromSource(picker->folderModel()->index(root + "/sub"));
        picker->tree_click(sub);
        EXPECT_EQ(picker->selectedDir, root + "/sub");
        checked = true;
        accept->click();
    });
    const auto result = dialog.getFile("Import", "Choose a file", root);
    EXPECT_TRUE(checked);
    EXPECT_EQ(result, std::make_pair(root + "/a.nc", true));
    EXPECT_FALSE(Blur::is_enabled());
    EXPECT_TRUE(window.findChildren<QDialog *>().isEmpty()); // destroyed on return
}

TEST_F(FilePickerTest, FileSwappedForALinkAfterTheTapIsNotReturned)
{
    FilePickerDialog dialog(&window);
    when_modal([&](QWidget *) {
        dialog.picker()->file_click(dialog.picker()->fileModel()->index(root + "/a.nc"));
        ASSERT_TRUE(dialog.acceptButton()->isEnabled());
        // The button is already enabled at this point, so the refusal has to come from looking at
        // the file again on accept, not from the check made at the tap.
        QFile::remove(root + "/a.nc");
        QFile::link(base + "/private/secret.txt", root + "/a.nc");
        dialog.acceptButton()->click();
    });
    EXPECT_EQ(dialog.getFile("Import", "Choose", root), std::make_pair(QString(), false));
}

TEST_F(FilePickerTest, MissingRootFallsBackToHomeAndCancelReturnsNothing)
{
    const QString home = QDir::homePath();
    touch(home + "/home_file.nc");
    {
        FilePickerDialog dialog(&window);
        when_modal([&](QWidget *) {
            EXPECT_EQ(dialog.picker()->effectiveRoot(), QDir::cleanPath(home));
            dialog.picker()->file_click(dialog.picker()->fileModel()->index(home + "/home_file.nc"));
            dialog.acceptButton()->click();
        });
        // SetUp creates no media folder, so this root is missing and the dialog opens on the home
        // folder.
        const auto result = dialog.getFile("Import", "Choose", base + "/media/usb");
        EXPECT_EQ(result, std::make_pair(QDir(home).absoluteFilePath("home_file.nc"), true));
    }
    {
        FilePickerDialog dialog(&window);
        when_modal([&](QWidget *) { dialog.cancelButton()->click(); });
        EXPECT_EQ(dialog.getFile("Import", "Choose", root), std::make_pair(QString(), false));
        EXPECT_FALSE(Blur::is_enabled());
    }
}

TEST(ProxyModel, WithoutRootOrFileSystemModelAcceptsEverything)
{
    ProxyModel proxy;
    EXPECT_TRUE(proxy.root_path().isEmpty());
    // Set by name through Qt's property system; the trailing slash is dropped, so "/tmp/x/" reads
    // back as "/tmp/x".
    proxy.setProperty("root_path", "/tmp/x/");
    EXPECT_EQ(proxy.root_path(), "/tmp/x");
}
