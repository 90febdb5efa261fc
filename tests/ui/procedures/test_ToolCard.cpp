// The tool card of the tool-change pages: the tool table's entry, and its picture only
// when it is a regular file inside the tools folder.
#include "core/settings/Settings.h"
#include "core/tools/ToolLibrary.h"
#include "ui/procedures/ToolCard.h"
#include "procedures/StartFromDefaults.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Checks which picture and texts a tool card shows. SetUp fills the library's images folder with
// one real picture and with entries that must be refused: links leading out of it and a directory.
// One test hands these names straight to ToolCard::picture_path; the other saves a tool table
// first and then reads the card built on it.
class ToolCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startFromDefaults();
        ToolLibrary lib;
        folder = lib.get_images_dir();
        // Clears what the previous test left. QFile::link does not overwrite an existing name, so
        // the link assertions below would fail on a second run.
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        // A picture inside, one beside the folder (outside it).
        QImage img(300, 100, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(folder + "/cutter.png"));
        ASSERT_TRUE(img.save(outside.filePath("secret.png")));
        // The link's own name lies inside the folder and its target does not, so a check on the
        // unresolved path would accept it.
        ASSERT_TRUE(QFile::link(outside.filePath("secret.png"), folder + "/link_out.png"));
        // Resolves to a device whose data has no end, so it must be refused before anything tries
        // to read it.
        ASSERT_TRUE(QFile::link("/dev/zero", folder + "/device.png"));
        // A directory that is named like a picture and really is inside the folder: being inside
        // is not enough, it must be a regular file.
        ASSERT_TRUE(QDir().mkpath(folder + "/sub.png"));
    }

    void saveTools(const QList<ToolEntry> &tools)
    {
        ToolLibrary lib;
        // Drops the entries the library already holds, so the saved table has just the given tools
        // and a number such as 7 stays unknown.
        lib.tools = {};
        for (const ToolEntry &t : tools)
            lib.add_tool(t);
        ASSERT_TRUE(lib.save_library());
    }

    QString folder;
    QTemporaryDir outside;
};

TEST_F(ToolCardTest, PicturePathStaysInsideTheToolsFolder)
{
    // picture_path returns resolved paths, so the expected ones start from the resolved folder
    // too; otherwise a link in the folder's own path would break the comparison.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString def = ToolCard::default_picture();
    struct Case {
        QString image;
        QString expected;
    };
    const Case cases[] = {
        {"cutter.png", canonicalFolder + "/cutter.png"},
        {folder + "/cutter.png", canonicalFolder + "/cutter.png"},
        {folder + "/../tools/cutter.png", canonicalFolder + "/cutter.png"},
        {"", def},
        {"missing.png", def},
        {"../tool_table_elsewhere.png", def},
        {outside.filePath("secret.png"), def},
        {"../../" + QFileInfo(outside.filePath("secret.png")).absoluteFilePath(), def},
        {"link_out.png", def},
        {"device.png", def},
        {"sub.png", def},
        {"/etc/passwd", def},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        EXPECT_EQ(ToolCard::picture_path(c.image, folder), c.expected);
    }
}

TEST_F(ToolCardTest, FallbacksAndPlainDescriptions)
{
    // T2 has no picture, T4 names one relative to the folder, and T6 gives an absolute path
    // outside it.
    saveTools({{2, "Flat <b>end</b> mill", 0, 0, 0, 0, {}},
               {4, "Ball nose", 0, 0, 0, 0, "cutter.png"},
               {6, "Secret", 0, 0, 0, 0, outside.filePath("secret.png")}});
    ToolCard card;
    card.show_tool(7);
    EXPECT_EQ(card.number()->text(), "T7");
    EXPECT_EQ(card.description()->text(), "Unknown Tool");
    EXPECT_EQ(card.shownPicture(), ToolCard::default_picture());
    // drawnPicture() catches up with shownPicture() once the image is drawn, so the pixmap is read
    // after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.drawnPicture() == card.shownPicture(); }, 60000));
    ASSERT_FALSE(card.picture()->pixmap().isNull());
    EXPECT_LE(card.picture()->pixmap().height(), 150);

    card.show_tool(4);
    EXPECT_EQ(card.number()->text(), "T4");
    EXPECT_EQ(card.shownPicture(), QFileInfo(folder + "/cutter.png").canonicalFilePath());
    // Decoded in the background, then drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.drawnPicture() == card.shownPicture(); }, 60000));
    // The 300 x 100 picture is halved to fit a width of 150 and keeps its proportions, which gives
    // a height of 50.
    EXPECT_EQ(card.picture()->pixmap().size(), QSize(150, 50));

    card.show_tool(2);
    EXPECT_EQ(card.shownPicture(), ToolCard::default_picture());
    EXPECT_EQ(card.description()->text(), "Flat <b>end</b> mill");
    // text() returns the tags whichever format is set, so the format is checked as well: plain
    // text is what keeps "<b>" from turning into bold.
    EXPECT_EQ(card.description()->textFormat(), Qt::PlainText);

    // T6 is in the table, so it keeps its own description and just the picture falls back.
    card.show_tool(6);
    EXPECT_EQ(card.shownPicture(), ToolCard::default_picture());
    EXPECT_EQ(card.description()->text(), "Secret");
}

} // namespace
