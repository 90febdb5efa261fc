// The remote server's base64 decoder against Qt's strict one: the same bytes for what
// clients send, and nothing for what is not base64.
#include "remote/Base64.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

TEST(Base64, DecodesWhatQtEncodesAtEveryLength)
{
    QRandomGenerator random(7);
    for (int size = 0; size < 70; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        for (const QByteArray::Base64Options options :
             {QByteArray::Base64Options(QByteArray::Base64Encoding), QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals}) {
            const QByteArray text = bytes.toBase64(options);
            const std::optional<QByteArray> decoded = Base64::decode(text);
            ASSERT_TRUE(decoded) << text.constData();
            EXPECT_EQ(*decoded, bytes) << text.constData();
        }
    }
    // A piece of an upload.
    QByteArray piece(65536, Qt::Uninitialized);
    for (char &b : piece)
        b = char(random.bounded(256));
    EXPECT_EQ(Base64::decode(piece.toBase64()), piece);
}

TEST(Base64, RefusesWhatIsNotStrictBase64)
{
    for (const QByteArray &text : {QByteArray("QUJD\n"), QByteArray("QU JD"), QByteArray("QUJD=QUJD"), QByteArray("QUI=="),
                                   QByteArray("Q==="), QByteArray("QUJ-"), QByteArray("QUJ_"),
                                   QByteArray("QUJ\0", 4), QByteArray("\xC3\xA9QUJ"), QByteArray("====")}) {
        EXPECT_FALSE(Base64::decode(text)) << text.toHex().constData();
        EXPECT_FALSE(QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors))
            << "Qt takes " << text.toHex().constData();
    }
    // A lone sixth of a byte at the end: Qt drops it, this decoder refuses the text.
    EXPECT_FALSE(Base64::decode("QUJDR"));
}
