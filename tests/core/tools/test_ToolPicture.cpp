// The one rule for which file a tool's picture is read from.
#include "core/tools/ToolPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// resize gives the file its length without any picture data, so these tests depend on path, kind
// and size, not on image content.
void writeAt(const QString &path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

TEST(ToolPicture, OnlyRegularFilesInsideTheFolderBelowTheCap)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString folder = root.filePath("tools");
    // A folder with a picture's name: the ending fits, but it is not a regular file.
    ASSERT_TRUE(QDir().mkpath(folder + "/sub.png"));
    writeAt(folder + "/cutter.png", 100);
    // One byte below the cap is accepted and exactly kMaxBytes is refused, so the limit itself is
    // excluded.
    writeAt(folder + "/edge.png", ToolPicture::kMaxBytes - 1);
    writeAt(folder + "/big.png", ToolPicture::kMaxBytes);
    writeAt(outside.filePath("secret.png"), 10);
    ASSERT_TRUE(QFile::link(outside.filePath("secret.png"), folder + "/link_out.png"));
    ASSERT_TRUE(QFile::link(folder + "/cutter.png", folder + "/link_in.png"));
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/device.png"));

    // Accepted pictures come back as canonical paths. The expected prefix is resolved too, since
    // the temporary folder may itself be reached through a link.
    const QString in = QFileInfo(folder).canonicalFilePath();
    const QString def = ToolPicture::default_picture();
    struct Case {
        QString image;
        QString expected;
        bool refused;
    };
    // Links and ".." are judged by where they end: link_in.png resolves to cutter.png inside the
    // folder and is accepted, link_out.png leads outside and is refused. An empty name gives the
    // default picture without a reason, because nothing was refused.
    const Case cases[] = {
        {"cutter.png", in + "/cutter.png", false},
        {folder + "/cutter.png", in + "/cutter.png", false},
        {folder + "/../tools/cutter.png", in + "/cutter.png", false},
        {"link_in.png", in + "/cutter.png", false},
        {"edge.png", in + "/edge.png", false},
        {"", def, false},
        {"big.png", def, true},
        {"missing.png", def, true},
        {"../tools_elsewhere.png", def, true},
        {outside.filePath("secret.png"), def, true},
        {"link_out.png", def, true},
        {"device.png", def, true},
        {"sub.png", def, true},
        {"/etc/passwd", def, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        QString why;
        EXPECT_EQ(ToolPicture::picture_path(c.image, folder, &why), c.expected);
        EXPECT_EQ(!why.isEmpty(), c.refused) << why.toStdString();
    }
    // No tools folder: nothing of the table is read.
    EXPECT_EQ(ToolPicture::picture_path(folder + "/cutter.png", root.filePath("none")), def);
}

TEST(ToolPicture, ReadingRefusesAFileThatGrewPastTheCap)
{
    QTemporaryDir root;
    const QString path = root.filePath("p.png");
    writeAt(path, 1000);
    QString error;
    EXPECT_EQ(ToolPicture::read_picture(path, &error).size(), 1000);
    EXPECT_TRUE(error.isEmpty());
    // A file past the cap gives no bytes at all, not a cut picture. The reader enforces this
    // itself, as the file may change after picture_path has accepted it.
    writeAt(path, ToolPicture::kMaxBytes + 10);
    EXPECT_TRUE(ToolPicture::read_picture(path, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // Cleared so that the message of the previous refusal can't satisfy the next check.
    error.clear();
    EXPECT_TRUE(ToolPicture::read_picture(root.filePath("none.png"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo(ToolPicture::default_picture()).size() >= ToolPicture::kMaxBytes);
}

} // namespace
