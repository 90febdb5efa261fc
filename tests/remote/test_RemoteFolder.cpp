// The remote G-code folder: path confinement (links included), the folder tree, file
// and folder commands, uploads with their checks, downloads in pieces and previews.
#include "tests/remote/RemoteServerBench.h"

#include <QDirIterator>
#include <QJsonArray>
#include <sys/mount.h>
#include <zlib.h>

using namespace remotetest;

namespace {

// Renders zlib's CRC-32 of the bytes as eight hex digits, padded with zeros on the left, so a
// small value keeps its full width. With upper only the digits change case; the "0x" in front is
// added afterwards and stays lower case.
QString crcHex(const QByteArray &bytes, bool prefix = true, bool upper = false)
{
    const quint32 crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    QString hex = QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
    if (upper)
        hex = hex.toUpper();
    return prefix ? QStringLiteral("0x") + hex : hex;
}

// Fills the buffer from a 32-bit linear congruential generator, so equal size and seed give equal
// bytes, and tests can call it again instead of keeping a copy. A shorter result is a prefix of a
// longer one with the same seed: pattern(99) is pattern(100) without its last byte. The contents
// are binary, not G-code.
QByteArray pattern(qsizetype size, int seed = 7)
{
    QByteArray out(size, 0);
    quint32 x = quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        // The multiplication wraps modulo 2^32, which is well defined for quint32. The top byte is
        // taken because the low bits of such a generator repeat after short periods. With seed 7
        // the first x is 1025555898, and shifted right by 24 that gives 61.
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

// The size is a QJsonValue rather than a number so that tests can announce strings, fractions or
// null as well. An Undefined checksum leaves the key out of the message altogether, which is how
// an upload without a checksum is started.
QJsonObject startUpload(const QString &name, const QJsonValue &size, const QJsonValue &checksum = QJsonValue::Undefined)
{
    QJsonObject o{{"command", "startUpload"}, {"fileName", name}, {"totalSize", size}};
    if (!checksum.isUndefined())
        o.insert("checksum", checksum);
    return o;
}

// Base64 lets binary bytes travel inside JSON text and makes them a third longer: a piece of 65536
// bytes becomes 87384 characters. The offset counts raw file bytes, not encoded characters.
QJsonObject chunk(const QString &name, const QByteArray &bytes, qint64 offset)
{
    return {{"command", "uploadChunk"}, {"fileName", name}, {"chunkData", QString::fromLatin1(bytes.toBase64())},
            {"offset", double(offset)}};
}

const QJsonObject kFinish{{"command", "finishUpload"}};

// Returns the first child of that name, or an empty object if there is none. Lookups can therefore
// be nested without checks between them: a missing level yields an empty object, whose own
// children are an empty array.
QJsonObject childNamed(const QJsonObject &folder, const QString &name)
{
    for (const QJsonValue &v : folder.value("children").toArray())
        if (v.toObject().value("name").toString() == name)
            return v.toObject();
    return {};
}

} // namespace

class RemoteFolderTest : public RemoteServerBench {
protected:
    void SetUp() override
    {
        // Must run first, since home and base are used right below. The G-code folder is home +
        // "/gcode", so paths given to writeFile, readFile and exists start at home, while paths
        // sent to the server are resolved in the folder.
        RemoteServerBench::SetUp();
        // The fixture home: files beside the folder, a sibling folder with a similar
        // name, and a link inside the folder to a folder outside it.
        writeFile("notes.txt", "private\n");
        writeFile("gcode2/a.nc", "sibling\n");
        writeFile("outside/secret.txt", "secret\n");
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with the link
        // missing.
        ASSERT_TRUE(QFile::link(home + "/outside", base + "/evil"));
        writeFile("gcode/parts/a.nc", "G1 X1\n");
    }

    // Sends, then waits until the server has surely handled it: a tree request behind it
    // comes back after it.
    // Sends the message and a refresh, and waits for the refresh's own tree: the version
    // asked for last is answered after it.
    void sendAndSettle(TestClient *c, const QJsonObject &message)
    {
        c->send(message);
        c->send({{"command", "refreshFileList"}});
        // Counted before the version request goes out, so that answers to earlier calls cannot end
        // the wait. The ASSERT below returns from this helper only; the calling test carries on
        // after a timeout, with the failure recorded.
        const qsizetype answers = c->withCommand("versionInfo").size();
        c->send({{"command", "requestVersion"}});
        ASSERT_TRUE(c->waitFor([&] { return c->withCommand("versionInfo").size() > answers; }));
    }
    // Sends a whole upload without waiting for its outcome, so callers must wait for the signal,
    // the error or the file themselves. A negative size announces the true length; another value
    // lets a test announce a wrong one. The piece must be above zero or the loop would not
    // advance. Empty bytes send a start and a finish with no chunk between them.
    void upload(TestClient *c, const QString &name, const QByteArray &bytes, const QJsonValue &checksum, qint64 size = -1,
                qint64 piece = 65536)
    {
        c->send(startUpload(name, double(size < 0 ? bytes.size() : size), checksum));
        // mid() cuts the last piece short at the end of the data. For 200000 bytes in pieces of
        // 65536 the offsets are 0, 65536, 131072 and 196608, and the last chunk holds 3392 bytes.
        for (qint64 at = 0; at < bytes.size(); at += piece)
            c->send(chunk(name, bytes.mid(at, piece), at));
        c->send(kFinish);
    }
};

// Sends the commands for each path first and inspects the disk once at the end, which works
// because the fixture's files have known contents and a known set of names. Each command is
// settled before the next, so the final checks see the finished state.
TEST_F(RemoteFolderTest, PathsOutsideTheFolderAreRefusedAndTouchNothing)
{
    TestClient *c = client();
    // The paths leave the folder in different ways: by "..", by an absolute path, through the
    // link, or by both link and "..". "../gcode2/a.nc" is there because its full path begins with
    // the same characters as the folder's, so comparing plain string prefixes would let it
    // through. In "gcode/../../notes.txt" the first ".." only cancels "gcode"; the second one
    // leaves the folder.
    const QStringList escapes = {"../notes.txt", "/etc/passwd", "../gcode2/a.nc", "evil/x", "evil/secret.txt",
                                 "gcode/../../notes.txt", home + "/notes.txt", "evil", "evil/../../notes.txt"};
    for (const QString &p : escapes) {
        SCOPED_TRACE(p.toStdString());
        sendAndSettle(c, {{"command", "downloadFile"}, {"filePath", p}});
        sendAndSettle(c, {{"command", "previewFile"}, {"filePath", p}});
        // This path names a real file of the machine running the tests, so the delete, rename,
        // move and create commands are not sent for it.
        if (p != QLatin1String("/etc/passwd")) {
            sendAndSettle(c, {{"command", "deleteFile"}, {"filePath", p}});
            sendAndSettle(c, {{"command", "deleteFolder"}, {"folderPath", p}});
            sendAndSettle(c, {{"command", "renameFile"}, {"filePath", p}, {"newName", "gcode/took.nc"}});
            // The source is a valid file inside the folder, so only the destination can be the
            // reason for a refusal. The file still being in place at the end shows that nothing
            // was moved.
            sendAndSettle(c, {{"command", "moveFile"}, {"sourcePath", "parts/a.nc"}, {"destPath", p}});
            sendAndSettle(c, {{"command", "createFolder"}, {"folderPath", p + "/made"}});
        }
        // Three bytes are announced and three are sent, without a checksum, so neither size nor
        // checksum can stop this upload; the path has to.
        sendAndSettle(c, startUpload(p, 3));
        sendAndSettle(c, chunk(p, "abc", 0));
        sendAndSettle(c, kFinish);
    }
    EXPECT_TRUE(c->withCommand("startDownload").isEmpty());
    EXPECT_TRUE(c->withCommand("filePreview").isEmpty());
    EXPECT_EQ(readFile("notes.txt"), "private\n");
    EXPECT_EQ(readFile("gcode2/a.nc"), "sibling\n");
    EXPECT_EQ(readFile("outside/secret.txt"), "secret\n");
    // Hidden entries are listed too, so a stray file with a leading dot would show up. The same
    // holds for the listing of home below.
    EXPECT_EQ(QDir(home + "/outside").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"secret.txt"});
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"gcode", "gcode2", "notes.txt", "outside"}));
    EXPECT_EQ(readFile("gcode/parts/a.nc"), "G1 X1\n");
    EXPECT_FALSE(exists("gcode/took.nc"));
    // Deleting "evil" would have removed the link itself without touching the folder behind it,
    // which the file checks above would not notice.
    EXPECT_TRUE(QFileInfo(base + "/evil").isSymLink());
    EXPECT_TRUE(leftovers().isEmpty());
}

// The ".." cancels the "gcode" before it, so the path means gcode2 inside the folder, not the
// sibling of that name in home. Both can hold an a.nc, and the different contents tell which one
// was written.
TEST_F(RemoteFolderTest, ADotDotBackIntoTheFolderNamesASubfolder)
{
    TestClient *c = client();
    sendAndSettle(c, {{"command", "createFolder"}, {"folderPath", "gcode/../gcode2"}});
    EXPECT_TRUE(QFileInfo(base + "/gcode2").isDir());
    upload(c, "gcode/../gcode2/a.nc", "inside\n", crcHex("inside\n"));
    ASSERT_TRUE(c->waitFor([&] { return readFile("gcode/gcode2/a.nc") == "inside\n"; }));
    EXPECT_EQ(readFile("gcode2/a.nc"), "sibling\n");
}

// The five spellings all resolve to the folder itself: its own name, with and without a slash, an
// empty path, a dot, and a subfolder followed by "..".
TEST_F(RemoteFolderTest, TheFolderItselfCannotBeDeletedAndAlreadyExists)
{
    TestClient *c = client();
    for (const char *p : {"gcode", "", ".", "gcode/", "parts/.."}) {
        sendAndSettle(c, {{"command", "deleteFolder"}, {"folderPath", p}});
        sendAndSettle(c, {{"command", "createFolder"}, {"folderPath", p}});
    }
    EXPECT_TRUE(QFileInfo(base).isDir());
    // If the delete had worked, the create sent after it could have brought back an empty folder
    // and the check above would still pass. The file is there only if the folder was never
    // removed.
    EXPECT_EQ(readFile("gcode/parts/a.nc"), "G1 X1\n");
}

TEST_F(RemoteFolderTest, TreeListsEverythingButNeverEntersALinkedFolder)
{
    writeFile("gcode/.hidden.nc", "x");
    writeFile("gcode/parts/deep/b.nc", "12345");
    TestClient *c = client();
    sendAndSettle(c, {{"command", "refreshFileList"}});
    const QString text = c->lastText(TestClient::isTree);
    // Compares the raw text because the order of the keys matters here; a parsed QJsonObject keeps
    // its keys sorted and would lose it.
    EXPECT_TRUE(text.startsWith(QLatin1String(R"({"name":"gcode","size":0,"modified":")"))) << text.toStdString();
    const QJsonObject root = c->lastTree();
    EXPECT_EQ(root.value("children").toArray().size(), 3); // parts, evil, .hidden.nc
    EXPECT_FALSE(childNamed(root, ".hidden.nc").isEmpty());
    const QJsonObject evil = childNamed(root, "evil");
    EXPECT_EQ(evil.value("children").toArray(), QJsonArray());
    const QJsonObject b = childNamed(childNamed(childNamed(root, "parts"), "deep"), "b.nc");
    EXPECT_EQ(b.value("size").toInt(), 5);
    // Only the shape of the time is matched, as its value depends on when the test ran.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(b.value("modified").toString()).hasMatch());
    // Searches the whole message, so the linked folder's contents would be found at whatever depth
    // they appeared.
    EXPECT_FALSE(text.contains(QLatin1String("secret.txt")));
}

TEST_F(RemoteFolderTest, TreeOfAMissingFolderIsTheMissingEntry)
{
    QDir(base).removeRecursively();
    TestClient *c = client();
    sendAndSettle(c, {{"command", "refreshFileList"}});
    // The reply is compared whole: it has no children key, and the time is a question mark.
    EXPECT_EQ(c->lastText(TestClient::isTree), QStringLiteral(R"({"name":"Invalid path name","size":0,"modified":"?"})"));
}

TEST_F(RemoteFolderTest, FileAndFolderCommandsActAndSendTheTree)
{
    TestClient *c = client();
    // A second client that sends nothing shows that the tree goes to others too, not just to the
    // one who gave the command. Its count is taken before the rename, so trees it already had do
    // not count.
    TestClient *other = client();
    const int treesBefore = other->trees();
    // The new name is resolved from the top of the folder, not beside the old file: parts/a.nc
    // renamed to b.nc ends up as gcode/b.nc, out of parts.
    sendAndSettle(c, {{"command", "renameFile"}, {"filePath", "parts/a.nc"}, {"newName", "b.nc"}});
    EXPECT_EQ(readFile("gcode/b.nc"), "G1 X1\n");
    EXPECT_FALSE(exists("gcode/parts/a.nc"));
    EXPECT_TRUE(other->waitFor([&] { return other->trees() > treesBefore; }));

    writeFile("gcode/c.nc", "old");
    // A move replaces an existing file at the destination: c.nc goes from "old" to the moved
    // contents.
    sendAndSettle(c, {{"command", "moveFile"}, {"sourcePath", "gcode/b.nc"}, {"destPath", "gcode/c.nc"}});
    EXPECT_EQ(readFile("gcode/c.nc"), "G1 X1\n");

    // A move does not create the destination's folder. With "nowhere" missing it fails and the
    // source stays where it was.
    sendAndSettle(c, {{"command", "moveFile"}, {"sourcePath", "c.nc"}, {"destPath", "nowhere/c.nc"}});
    EXPECT_TRUE(exists("gcode/c.nc"));
    // renameFile acts on files only, so a folder keeps its name. In the same way deleteFile leaves
    // the folder jobs alone further down, and deleteFolder is what removes it, contents included.
    sendAndSettle(c, {{"command", "renameFile"}, {"filePath", "parts"}, {"newName", "parts2"}});
    EXPECT_TRUE(exists("gcode/parts"));

    sendAndSettle(c, {{"command", "createFolder"}, {"folderPath", "jobs/2024/may"}});
    EXPECT_TRUE(QFileInfo(base + "/jobs/2024/may").isDir());
    sendAndSettle(c, {{"command", "deleteFile"}, {"filePath", "jobs"}});
    EXPECT_TRUE(exists("gcode/jobs"));
    writeFile("gcode/jobs/2024/x.nc", "x");
    sendAndSettle(c, {{"command", "deleteFolder"}, {"folderPath", "jobs"}});
    EXPECT_FALSE(exists("gcode/jobs"));
    sendAndSettle(c, {{"command", "deleteFile"}, {"filePath", "c.nc"}});
    EXPECT_FALSE(exists("gcode/c.nc"));
}

// New folders are bounded as uploads are: so deep at most, so many at most, and never
// into the room the disk keeps free.
TEST_F(RemoteFolderTest, NewFoldersAreBoundedInDepthCountAndFreeSpace)
{
    TestClient *c = client();
    // Builds a relative path of that many nested names: chain(3) is "d0/d1/d2".
    const auto chain = [](int depth) {
        QStringList names;
        for (int i = 0; i < depth; ++i)
            names << QStringLiteral("d%1").arg(i);
        return names.join(QLatin1Char('/'));
    };
    // The leading "deep" is a level too, so this path is one deeper than allowed, and the next
    // one, with a chain shorter by one, is exactly at the limit. The refused path must leave
    // nothing behind, not even its first folder.
    sendAndSettle(c, {{"command", "createFolder"}, {"folderPath", "deep/" + chain(WebSocketServer::kMaxFolderDepth)}});
    EXPECT_FALSE(exists("gcode/deep"));
    sendAndSettle(c, {{"command", "createFolder"}, {"folderPath", "deep/" + chain(WebSocketServer::kMaxFolderDepth - 1)}});
    EXPECT_TRUE(QFileInfo(base + "/deep/" + chain(WebSocketServer::kMaxFolderDepth - 1)).isDir());

    // The folder is full of folders: none more until one goes.
    int folders = 0;
    // Counts what is there so that the loop below can fill up to the limit exactly. If the limit
    // were 100 and 10 folders existed, i would run from 11 to 99 and make 89 folders, and "many"
    // makes it 90: 100 in all.
    for (QDirIterator walk(base, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         walk.hasNext(); walk.next())
        ++folders;
    // "many" itself is one of them.
    for (int i = folders + 1; i < WebSocketServer::kMaxFolders; ++i)
        ASSERT_TRUE(QDir(base).mkpath(QStringLiteral("many/%1").arg(i)));
    // Folders made behind the server count from its next walk. Walking ten thousand folders
    // on a loaded machine under the sanitizers takes minutes: slow, not stuck.
    constexpr int kTreePatienceMs = 5 * boardsim::kPatienceMs;
    ASSERT_TRUE(c->answered(kTreePatienceMs));
    // Does the job of sendAndSettle with the longer patience and without asking for a tree, and
    // returns the result so that the caller's ASSERT can stop the test.
    const auto handled = [c](const QJsonObject &message) {
        c->send(message);
        const qsizetype answers = c->withCommand("versionInfo").size();
        c->send({{"command", "requestVersion"}});
        return c->waitFor([&] { return c->withCommand("versionInfo").size() > answers; }, kTreePatienceMs);
    };
    ASSERT_TRUE(handled({{"command", "createFolder"}, {"folderPath", "one/more"}}));
    EXPECT_FALSE(exists("gcode/one"));
    // Takes away the first of the numbered folders, which leaves room for exactly one. That is why
    // the next request asks for "one" and not "one/more", which would need two.
    ASSERT_TRUE(QDir(base + "/many/" + QString::number(folders + 1)).removeRecursively());
    ASSERT_TRUE(c->answered());
    ASSERT_TRUE(handled({{"command", "createFolder"}, {"folderPath", "one"}}));
    EXPECT_TRUE(QFileInfo(base + "/one").isDir());
    ASSERT_TRUE(QDir(base + "/many").removeRecursively());

    // A small disk has less free than the margin (needs a tmpfs mount; skipped elsewhere).
    const QString small = base + "/small";
    QDir().mkpath(small);
    // Mounting usually needs privileges. The skip comes last in the test, so the depth and count
    // checks have already run by then.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    // The destructor unmounts however the test body is left, and before the fixture is torn down.
    // MNT_DETACH takes the mount out of the tree at once even if something still has it open.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(small)};
    sendAndSettle(c, {{"command", "createFolder"}, {"folderPath", "small/x"}});
    EXPECT_FALSE(exists("gcode/small/x"));
}

// The link has to go together with its folder, but it must be removed as a link and not walked
// into.
TEST_F(RemoteFolderTest, DeletingAFolderHoldingALinkLeavesWhatTheLinkPointsTo)
{
    writeFile("gcode/jobs/a.nc", "a");
    ASSERT_TRUE(QFile::link(home + "/outside", base + "/jobs/out"));
    TestClient *c = client();
    sendAndSettle(c, {{"command", "deleteFolder"}, {"folderPath", "jobs"}});
    EXPECT_FALSE(exists("gcode/jobs"));
    EXPECT_EQ(readFile("outside/secret.txt"), "secret\n");
}

TEST_F(RemoteFolderTest, UploadWithTheRightChecksumPassesAndAnnouncesIt)
{
    TestClient *c = client();
    // The spy records only signals emitted after it was made, so it has to exist before the upload
    // starts.
    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    const QByteArray bytes = pattern(100);
    // The folder "new" does not exist yet; the upload creates it.
    upload(c, "new/one.nc", bytes, crcHex(bytes));
    ASSERT_TRUE(c->waitFor([&] { return uploaded.count() == 1; }));
    EXPECT_EQ(readFile("gcode/new/one.nc"), bytes);

    // Upper case without "0x", several chunks, and no checksum at all.
    const QByteArray big = pattern(200000, 3);
    upload(c, "two.nc", big, crcHex(big, false, true));
    upload(c, "three.nc", pattern(10), QJsonValue::Undefined);
    ASSERT_TRUE(c->waitFor([&] { return uploaded.count() == 3; }));
    EXPECT_EQ(readFile("gcode/two.nc"), big);
    EXPECT_EQ(readFile("gcode/three.nc"), pattern(10));
    EXPECT_TRUE(c->withCommand("uploadError").isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

// Full pieces of an upload are paid for by their bytes: with the budget's clock standing
// still, more pieces than a second's messages still all go through within its bytes.
TEST_F(RemoteFolderTest, AnUploadsFullPiecesAreNotHeldToTheMessageBudget)
{
    server->setBudgetClock(&clock);
    TestClient *c = client();
    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    // Pieces as small as are paid by their bytes, so their bytes stay within the server's
    // second of bytes too.
    const qint64 piece = 2 * WebSocketServer::kBytesPaidPiece;
    const QByteArray bytes = pattern((WebSocketServer::kBudgetMessages + 50) * piece, 5);
    // Checks the test's own numbers: Base64 makes the bytes 4/3 as long, and 1 MiB is allowed for
    // the JSON around them. If the server's constants change so that this no longer fits, the test
    // stops here with a clear reason instead of timing out below.
    ASSERT_LT(bytes.size() * 4 / 3 + 1024 * 1024, WebSocketServer::kServerBudgetBytes);
    // The -1 keeps the true size; it is passed only to reach the piece argument behind it.
    upload(c, "big.nc", bytes, crcHex(bytes), -1, piece);
    ASSERT_TRUE(c->waitFor([&] { return uploaded.count() == 1; }));
    EXPECT_EQ(readFile("gcode/big.nc"), bytes);
}

TEST_F(RemoteFolderTest, FailedUploadsReportWhyAndLeaveAnExistingFileAlone)
{
    // One upload that must fail: the bytes really sent, the size announced for them, the checksum,
    // and the message expected back. The name appears only in the trace of a failure.
    struct Case {
        const char *name;
        QByteArray sent;
        qint64 announced;
        QJsonValue checksum;
        const char *message;
    };
    const QByteArray good = pattern(100);
    // Each case has a single fault, so the message is unambiguous. The first one sends the right
    // checksum for its 101 bytes, leaving only the size wrong; the last two have the right size
    // and differ in the checksum alone.
    const QList<Case> cases = {
        {"more bytes than announced", pattern(101), 100, crcHex(pattern(101)), "Size mismatch"},
        {"fewer bytes than announced", pattern(99), 100, QJsonValue::Undefined, "Size mismatch"},
        {"unreadable checksum", good, 100, "xyz", "Invalid checksum format"},
        {"wrong checksum", good, 100, crcHex(pattern(100, 9)), "Checksum mismatch"},
    };
    TestClient *c = client();
    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    int errors = 0;
    // Each case runs twice, over an existing file and for a new name, because a failure must
    // neither harm the old file nor leave a new one. The client keeps earlier errors, so the wait
    // is for a running total, which reaches 8 after four cases.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        writeFile("gcode/kept.nc", "precious");
        upload(c, "kept.nc", k.sent, k.checksum, k.announced);
        ASSERT_TRUE(c->waitForCommand("uploadError", ++errors));
        EXPECT_EQ(c->withCommand("uploadError").last().value("message").toString(), k.message);
        EXPECT_EQ(readFile("gcode/kept.nc"), "precious");
        upload(c, "fresh.nc", k.sent, k.checksum, k.announced);
        ASSERT_TRUE(c->waitForCommand("uploadError", ++errors));
        EXPECT_FALSE(exists("gcode/fresh.nc"));
    }
    EXPECT_EQ(uploaded.count(), 0);
    EXPECT_TRUE(leftovers().isEmpty());
}

// Both halves carry their true offsets and together make up the announced 1000 bytes, so the size
// is right and only the checksum can fail. Clients therefore have to send chunks in file order.
TEST_F(RemoteFolderTest, ChunksArrivingOutOfOrderFailTheChecksum)
{
    TestClient *c = client();
    const QByteArray bytes = pattern(1000);
    c->send(startUpload("r.nc", 1000, crcHex(bytes)));
    c->send(chunk("r.nc", bytes.mid(500), 500));
    c->send(chunk("r.nc", bytes.left(500), 0));
    c->send(kFinish);
    ASSERT_TRUE(c->waitForCommand("uploadError"));
    EXPECT_EQ(c->withCommand("uploadError").last().value("message").toString(), "Checksum mismatch");
}

TEST_F(RemoteFolderTest, UploadSizesThatAreNotByteCountsOrTooLargeAreRefused)
{
    // Lowers the limit to 1000 bytes so that both sides of it can be tried cheaply: 1001 is
    // refused here, and the upload of exactly 1000 at the end passes.
    Settings().set_parameter(QLatin1String(WebSocketServer::kMaxUploadKey), 1000);
    TestClient *c = client();
    const QList<std::pair<QJsonValue, const char *>> cases = {
        {-1, "Invalid file size"}, {1.5, "Invalid file size"}, {"100", "Invalid file size"},
        {QJsonValue::Null, "Invalid file size"}, {1001, "File too large"}, {1e15, "File too large"},
    };
    int n = 0;
    for (const auto &[size, message] : cases) {
        c->send(startUpload("big.nc", size));
        ASSERT_TRUE(c->waitForCommand("uploadError", ++n));
        EXPECT_EQ(c->withCommand("uploadError").last().value("message").toString(), message);
        // Nothing is open: a chunk and a finish change nothing.
        sendAndSettle(c, chunk("big.nc", "abc", 0));
        sendAndSettle(c, kFinish);
    }
    EXPECT_FALSE(exists("gcode/big.nc"));
    // The count is still one error per refused start, so the stray chunks and finishes were not
    // answered with errors of their own.
    EXPECT_EQ(c->withCommand("uploadError").size(), n);
    EXPECT_TRUE(leftovers().isEmpty());

    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    upload(c, "cap.nc", pattern(1000), crcHex(pattern(1000)));
    ASSERT_TRUE(c->waitFor([&] { return uploaded.count() == 1; }));
}

// The time is counted from the last chunk, not from the start. At 29999 ms the upload is still
// open; the next chunk starts the count again, so 20000 ms later it is open as well, though 49999
// ms have passed since the start. Another 10000 ms make 30000 without a chunk, and it times out.
TEST_F(RemoteFolderTest, AnUploadWithoutChunksTimesOutAndLeavesTheOldFile)
{
    writeFile("gcode/slow.nc", "old");
    TestClient *c = client();
    c->send(startUpload("slow.nc", 3, crcHex("new")));
    // Only two of the three announced bytes are sent, so the upload stays unfinished and waiting.
    sendAndSettle(c, chunk("slow.nc", "ne", 0));
    clock.advance(29999);
    server->check_upload_timeouts();
    EXPECT_TRUE(c->settled());
    // A chunk for another file still counts as the client being alive.
    sendAndSettle(c, chunk("other.nc", "zz", 0));
    clock.advance(20000);
    server->check_upload_timeouts();
    EXPECT_TRUE(c->withCommand("uploadError").isEmpty());
    clock.advance(10000);
    const int trees = c->trees();
    server->check_upload_timeouts();
    ASSERT_TRUE(c->waitForCommand("uploadError"));
    EXPECT_EQ(c->withCommand("uploadError").last().value("message").toString(), "Upload timed out");
    EXPECT_GT(c->trees(), trees);
    EXPECT_EQ(readFile("gcode/slow.nc"), "old");
    EXPECT_TRUE(leftovers().isEmpty());
    // The upload is closed: finishing it now does nothing.
    sendAndSettle(c, kFinish);
    EXPECT_EQ(c->withCommand("uploadError").size(), 1);
}

TEST_F(RemoteFolderTest, ASecondStartReplacesTheOpenUploadAndCancelOrLeavingDropsIt)
{
    TestClient *c = client();
    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    // Never finished: the start inside the next upload() call has to drop it, leaving no first.nc.
    c->send(startUpload("first.nc", 10));
    c->send(chunk("first.nc", "12345", 0));
    upload(c, "second.nc", "abc", crcHex("abc"));
    ASSERT_TRUE(c->waitFor([&] { return uploaded.count() == 1; }));
    EXPECT_EQ(readFile("gcode/second.nc"), "abc");
    EXPECT_FALSE(exists("gcode/first.nc"));
    clock.advance(60000);
    server->check_upload_timeouts();
    EXPECT_TRUE(c->settled());

    c->send(startUpload("cancelled.nc", 10));
    // Settled first, so that the cancel meets an upload that has already received bytes.
    sendAndSettle(c, chunk("cancelled.nc", "12345", 0));
    const int trees = c->trees();
    c->send({{"command", "uploadCancel"}});
    ASSERT_TRUE(c->waitFor([&] { return c->trees() > trees; }));
    EXPECT_TRUE(leftovers().isEmpty());

    TestClient *other = client();
    c->send(startUpload("gone.nc", 10));
    sendAndSettle(c, chunk("gone.nc", "12345", 0));
    // An open upload keeps its bytes in one leftover file. Seeing it here gives the empty check
    // after the disconnect its meaning.
    EXPECT_EQ(leftovers().size(), 1);
    // The closing client can no longer receive anything, so the tree sent after its upload is
    // dropped is awaited on the other one.
    const int otherTrees = other->trees();
    c->ws.close();
    ASSERT_TRUE(other->waitFor([&] { return other->trees() > otherTrees; }));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_FALSE(exists("gcode/gone.nc"));
}

TEST_F(RemoteFolderTest, DownloadComesInPiecesAtTheirOffsets)
{
    const QByteArray bytes = pattern(150000);
    writeFile("gcode/parts/big.nc", bytes);
    writeFile("gcode/empty.nc", "");
    TestClient *c = client();
    c->send({{"command", "downloadFile"}, {"filePath", "gcode/parts/big.nc"}});
    ASSERT_TRUE(c->waitForCommand("downloadComplete"));
    const QJsonObject start = c->withCommand("startDownload").value(0);
    EXPECT_EQ(start.value("fileName").toString(), "big.nc");
    EXPECT_EQ(start.value("totalSize").toInteger(), 150000);
    QList<qint64> offsets;
    QByteArray got;
    for (const QJsonObject &m : c->withCommand("downloadChunk")) {
        offsets << m.value("offset").toInteger();
        got += QByteArray::fromBase64(m.value("chunkData").toString().toLatin1());
        EXPECT_EQ(m.value("fileName").toString(), "big.nc");
    }
    // 150000 bytes make two full pieces of 65536 and a last one of 18928 at offset 131072.
    EXPECT_EQ(offsets, (QList<qint64>{0, 65536, 131072}));
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(c->withCommand("downloadComplete").value(0).value("fileName").toString(), "big.nc");

    c->send({{"command", "downloadFile"}, {"filePath", "empty.nc"}});
    ASSERT_TRUE(c->waitForCommand("downloadComplete", 2));
    EXPECT_EQ(c->withCommand("startDownload").value(1).value("totalSize").toInteger(), 0);
    // Still the three pieces of the first download: an empty file is announced with size 0 and
    // completed without a chunk.
    EXPECT_EQ(c->withCommand("downloadChunk").size(), 3);

    // Folders and missing files send nothing.
    sendAndSettle(c, {{"command", "downloadFile"}, {"filePath", "parts"}});
    sendAndSettle(c, {{"command", "downloadFile"}, {"filePath", "missing.nc"}});
    EXPECT_EQ(c->withCommand("startDownload").size(), 2);
}

TEST_F(RemoteFolderTest, DownloadCancelStopsBeforeTheNextPiece)
{
    writeFile("gcode/huge.nc", pattern(20 * 1024 * 1024));
    TestClient *c = client();
    c->send({{"command", "downloadFile"}, {"filePath", "huge.nc"}});
    // Sent right behind the request, without waiting for the start, so that the cancel reaches the
    // server while most of the file is still to be sent.
    c->send({{"command", "downloadCancel"}});
    ASSERT_TRUE(c->waitForCommand("startDownload"));
    // Pieces already queued before the cancel still arrive, ahead of the answer to a
    // request sent after it; then nothing more does.
    const int trees = c->trees();
    c->send({{"command", "refreshFileList"}});
    ASSERT_TRUE(c->waitFor([&] { return c->trees() > trees; }));
    const qsizetype pieces = c->withCommand("downloadChunk").size();
    // 20 MiB in pieces of 65536 bytes would be 320, so fewer means that the download was cut
    // short.
    EXPECT_LT(pieces, 320);
    EXPECT_TRUE(c->withCommand("downloadComplete").isEmpty());
    EXPECT_TRUE(c->settled());
    EXPECT_EQ(c->withCommand("downloadChunk").size(), pieces);
}

TEST_F(RemoteFolderTest, PreviewSendsTheFirstFiftyLines)
{
    QByteArray thousand;
    for (int i = 1; i <= 1000; ++i)
        thousand += "G1 X" + QByteArray::number(i) + "\n";
    QByteArray ten;
    for (int i = 1; i <= 10; ++i)
        ten += "line " + QByteArray::number(i) + "\n";
    writeFile("gcode/ten.nc", ten);
    writeFile("gcode/thousand.nc", thousand);
    writeFile("gcode/oneline.nc", "G0 X1 Y2 no line feed");
    writeFile("gcode/empty.nc", "");
    TestClient *c = client();
    for (const char *name : {"ten.nc", "thousand.nc", "oneline.nc", "empty.nc"})
        sendAndSettle(c, {{"command", "previewFile"}, {"filePath", name}});
    const QList<QJsonObject> previews = c->withCommand("filePreview");
    // Four files are asked for and three previews come back, as the empty file gets none. This has
    // to be an ASSERT because the list is indexed below.
    ASSERT_EQ(previews.size(), 3);
    auto bytes = [](const QJsonObject &m) { return QByteArray::fromBase64(m.value("chunkData").toString().toLatin1()); };
    EXPECT_EQ(bytes(previews[0]), ten);
    // Fifty line feeds mean that the fiftieth line is sent with its ending. A file with fewer
    // lines, or with no line feed at all, comes back whole.
    EXPECT_EQ(bytes(previews[1]).count('\n'), 50);
    EXPECT_TRUE(thousand.startsWith(bytes(previews[1])));
    EXPECT_EQ(bytes(previews[2]), "G0 X1 Y2 no line feed");
    // A preview does not name its file. The replies are matched to the requests by order alone,
    // which holds here because each request is settled before the next.
    EXPECT_FALSE(previews[0].contains("fileName"));
}
