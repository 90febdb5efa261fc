// The cache of small pictures: a file is never decoded on the GUI thread, a picture too
// large to decode never is, and a file put in the place of another is shown once decoded,
// the old picture meanwhile.
#include "core/store/SafeFile.h"
#include "ui/kit/PictureCache.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage filled(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Waits for the picture of `path` to be decoded (or found unreadable).
PictureCache::Picture settled(const QString &path, int side)
{
    PictureCache *cache = PictureCache::instance();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache->picture(path, side).state != PictureCache::State::Decoding; }, 60000));
    return cache->picture(path, side);
}

TEST(PictureCache, DecodesInTheBackgroundOnceAndAgainWhenTheFileChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tool_3.png"));
    ASSERT_TRUE(SafeFile::write(path, png(filled(400, 200, Qt::red))));
    PictureCache *cache = PictureCache::instance();
    QSignalSpy ready(cache, &PictureCache::ready);

    // Asked on this (the GUI) thread: nothing decoded here, the answer follows.
    const PictureCache::Picture first = cache->picture(path, 60);
    EXPECT_EQ(first.state, PictureCache::State::Decoding);
    EXPECT_TRUE(first.pixmap.isNull());
    const PictureCache::Picture red = settled(path, 60);
    ASSERT_EQ(red.state, PictureCache::State::Ready);
    EXPECT_EQ(red.pixmap.size(), QSize(60, 30));
    EXPECT_EQ(red.pixmap.toImage().pixelColor(30, 15), QColor(Qt::red));
    EXPECT_EQ(ready.count(), 1);
    // Other sizes come from the same decoding.
    EXPECT_EQ(cache->picture(path, 150).pixmap.size(), QSize(150, 75));
    EXPECT_EQ(ready.count(), 1);

    // A client gives the tool another picture under the same name: the old one is shown
    // until the new one is decoded.
    ASSERT_TRUE(SafeFile::write(path, png(filled(100, 100, Qt::blue))));
    const PictureCache::Picture meanwhile = cache->picture(path, 60);
    EXPECT_EQ(meanwhile.state, PictureCache::State::Ready);
    EXPECT_EQ(meanwhile.pixmap.toImage().pixelColor(30, 15), QColor(Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() == 2; }, 60000));
    const PictureCache::Picture blue = cache->picture(path, 60);
    EXPECT_EQ(blue.pixmap.size(), QSize(60, 60));
    EXPECT_EQ(blue.pixmap.toImage().pixelColor(30, 30), QColor(Qt::blue));
}

TEST(PictureCache, APictureTooLargeOrNoPictureIsNeverDecoded)
{
    QTemporaryDir dir;
    QImage large(5000, 5000, QImage::Format_Mono); // one bit a pixel: small to make
    large.fill(0);
    struct Case {
        const char *name;
        QByteArray bytes;
        QString refusal;
    } cases[] = {
        {"photo.png", png(large), QStringLiteral("The picture is too large: 5000 x 5000 pixels, at most 4096 x 4096.")},
        {"text.png", QByteArray("not a picture"), QStringLiteral("The picture's size cannot be read.")},
        {"largest.png", png(filled(4096, 1, Qt::green)), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.setData(c.bytes);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(PictureCache::refusal(&buffer), c.refusal);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(SafeFile::write(path, c.bytes));
        EXPECT_EQ(settled(path, 40).state, c.refusal.isEmpty() ? PictureCache::State::Ready : PictureCache::State::Unreadable);
    }
}

} // namespace
