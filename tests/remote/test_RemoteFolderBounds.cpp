// The whole program's G-code folder against clients in processes of their own: every way a
// client makes a folder (createFolder, the folders above an upload) keeps one bound of
// depth, count and free space and tells the client why it refused; a full disk is named as
// such; and no request near the folder cap walks the folder tree on the server's thread.
#include "tests/remote/RemoteProgramRig.h"

#include "core/store/FolderBounds.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <unistd.h>

using remotetest::WsClientProcess;

namespace {

constexpr int kStartMs = 120000;
const QString kVersion = QStringLiteral(R"(message {"command":"versionInfo")");

QString send(const QJsonObject &message)
{
    return QStringLiteral("send ") + QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QString reply(const char *command, const QString &message)
{
    return QStringLiteral("message ")
           + QString::fromUtf8(QJsonDocument(QJsonObject{{"command", command}, {"message", message}}).toJson(QJsonDocument::Compact));
}

QString chain(const QString &top, int depth)
{
    QStringList names{top};
    for (int i = 1; i < depth; ++i)
        names << QStringLiteral("d%1").arg(i);
    return names.join(QLatin1Char('/'));
}

// A small file system mounted over a folder for one case, gone with it.
struct Mount {
    QByteArray at;
    bool ok = false;
    Mount(const QString &folder, const char *options)
        : at(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        ok = ::mount("tmpfs", at.constData(), "tmpfs", 0, options) == 0;
    }
    ~Mount()
    {
        if (ok)
            ::umount2(at.constData(), MNT_DETACH);
        QDir().rmdir(QFile::decodeName(at));
    }
};

} // namespace

class RemoteFolderBounds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(rig.start({}, kStartMs));
        home = rig.home;
        base = home + QStringLiteral("/gcode");
        QDir().mkpath(base);
        ASSERT_TRUE(remotetest::writeFile(home + QStringLiteral("/six.nc"), "G0 X1\n"));
    }
    static void TearDownTestSuite() { rig.stop(20000); }

    void TearDown() override { clean(); }

    // Whatever a case left, the next finds the folder as it was (the program's own tools
    // folder stays).
    static void clean()
    {
        for (const QString &name : QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString path = base + QLatin1Char('/') + name;
            if (name != QLatin1String("tools") && !QDir(path).removeRecursively())
                QFile::remove(path);
        }
    }

    std::unique_ptr<WsClientProcess> connected()
    {
        auto c = rig.client();
        EXPECT_TRUE(c->waitForPrefix(QStringLiteral("open ")));
        return c;
    }

    // A walk or a delete of ten thousand folders on a loaded machine under the sanitizers
    // takes minutes: slow, not stuck.
    static constexpr int kTreePatienceMs = 5 * boardsim::kPatienceMs;

    // Sends `line`, then asks the version: once it is answered, so is `line` (a client's
    // messages are answered in order).
    static bool handled(WsClientProcess &c, const QString &line)
    {
        const int answers = int(c.withPrefix(kVersion).size());
        c.send(line);
        c.send(send({{"command", "requestVersion"}}));
        return c.waitForPrefix(kVersion, answers + 1, kTreePatienceMs);
    }

    // The server counts the folders at its walks: one after folders were made behind it.
    static bool walked(WsClientProcess &c)
    {
        const int trees = int(c.withPrefix(QStringLiteral("tree ")).size());
        c.send(send({{"command", "refreshFileList"}}));
        return c.waitForPrefix(QStringLiteral("tree "), trees + 1, kTreePatienceMs);
    }

    static QStringList errors(WsClientProcess &c)
    {
        QStringList out;
        for (const WsClientProcess::Line &l : c.lines())
            if (l.text.startsWith(QStringLiteral(R"(message {"command":"folderError")"))
                || l.text.startsWith(QStringLiteral(R"(message {"command":"uploadError")")))
                out << l.text;
        return out;
    }

    // The folders the server counts: all below the G-code folder but the tools folder's.
    static int foldersIn(const QString &folder)
    {
        int n = 0;
        for (QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            n += !path.startsWith(base + QStringLiteral("/tools"));
        }
        return n;
    }

    // Makes folders below the G-code folder until it holds `total`.
    static void fillTo(int total)
    {
        QDir(base).mkdir(QStringLiteral("many"));
        for (int i = foldersIn(base); i < total; ++i)
            ASSERT_TRUE(QDir(base).mkdir(QStringLiteral("many/%1").arg(i)));
    }

    static inline remotetest::RemoteProgramRig rig;
    static inline QString home;
    static inline QString base;
};

// Each way a client makes a folder is held to the same bounds, and its client is told why
// a folder was not made: createFolder with folderError, an upload with uploadError.
TEST_F(RemoteFolderBounds, EveryWayOfMakingAFolderKeepsTheBoundsAndTellsWhy)
{
    struct Case {
        const char *name;
        std::function<bool()> setUp; // false: this machine cannot make the case (skipped)
        QString line;                // what the client sends
        QString path;                // below the G-code folder: made, or when refused never made
        QString refusal;             // the reply, or empty when the folder is made
    };
    const QString file = home + QStringLiteral("/six.nc");
    const auto upload = [&](const QString &remote) { return QStringLiteral("upload %1 %2 auto").arg(file, remote); };
    const auto create = [](const QString &folder) { return send({{"command", "createFolder"}, {"folderPath", folder}}); };
    std::unique_ptr<Mount> mount;
    const auto small = [&](const char *options) {
        return std::function<bool()>([&mount, options] {
            mount = std::make_unique<Mount>(base + QStringLiteral("/small"), options);
            return mount->ok;
        });
    };
    const auto nothing = [] { return true; };
    const auto filled = [](int total) { return std::function<bool()>([total] { fillTo(total); return true; }); };
    const int deepest = FolderBounds::kMaxDepth;
    const int most = FolderBounds::kMaxFolders;
    const QList<Case> cases = {
        {"a new folder as deep as allowed", nothing, create(chain("deep", deepest)), chain("deep", deepest), {}},
        {"a new folder one deeper", nothing, create(chain("deep", deepest + 1)), "deep", FolderBounds::tooDeep()},
        {"an upload as deep as allowed", nothing, upload(chain("deep", deepest) + "/six.nc"),
         chain("deep", deepest) + "/six.nc", {}},
        {"an upload one deeper", nothing, upload(chain("deep", deepest + 1) + "/six.nc"), "deep", FolderBounds::tooDeep()},
        {"an upload sixty levels deep", nothing, upload(chain("deep", 60) + "/six.nc"), "deep", FolderBounds::tooDeep()},
        {"the last folders the count allows", filled(most - 3), create("last/a/b"), "last/a/b", {}},
        {"one folder more than the count allows", filled(most - 3), create("over/a/b/c"), "over", FolderBounds::tooMany()},
        {"an upload past the count", filled(most), upload("over/six.nc"), "over", FolderBounds::tooMany()},
        {"a new folder on a full disk", small("size=1m"), create("small/x"), "small/x", FolderBounds::diskFull()},
        {"an upload on a full disk", small("size=1m"), upload("small/y/six.nc"), "small/y", FolderBounds::diskFull()},
        {"a new folder with too few inodes left", small("size=200m,nr_inodes=64"), create("small/a/b"), "small/a",
         FolderBounds::diskFull()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.setUp()) {
            std::printf("[ SKIPPED  ] %s: no tmpfs mount here\n", k.name);
            continue;
        }
        struct Clean {
            std::unique_ptr<Mount> &mount;
            ~Clean()
            {
                mount.reset();
                clean();
            }
        } cleanAfter{mount};
        auto c = connected();
        if (!walked(*c) || !handled(*c, k.line)) {
            ADD_FAILURE() << "no answer";
            continue;
        }
        const QString path = base + QLatin1Char('/') + k.path;
        if (k.refusal.isEmpty()) {
            EXPECT_TRUE(errors(*c).isEmpty()) << errors(*c).join('\n').toStdString();
            EXPECT_TRUE(QFileInfo::exists(path)) << k.path.toStdString();
        } else {
            const char *command = k.line.startsWith(QStringLiteral("upload")) ? "uploadError" : "folderError";
            EXPECT_EQ(errors(*c).join('\n').toStdString(), reply(command, k.refusal).toStdString());
            EXPECT_FALSE(QFileInfo::exists(path)) << k.path.toStdString();
        }
        EXPECT_LE(foldersIn(base), most);
        c->send(QStringLiteral("close"));
    }
}

// Near the folder cap a new folder is judged on the count of the folder thread's last walk,
// and a large folder is deleted by that thread: the server's thread never walks the tree
// for a request. The file system tells which thread opened a folder deep in the tree.
TEST_F(RemoteFolderBounds, AFolderNearTheCapIsJudgedWithoutWalkingTheTreeOnTheServerThread)
{
    fillTo(FolderBounds::kMaxFolders - 2);
    auto c = connected();
    ASSERT_TRUE(walked(*c));

    const int watch = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_TID | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (watch < 0)
        GTEST_SKIP() << "no fanotify here";
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeWatch{watch};
    // A folder every walk of the tree opens.
    const QByteArray deep = QFile::encodeName(base + QStringLiteral("/many/5000"));
    ASSERT_EQ(fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN | FAN_ONDIR, AT_FDCWD, deep.constData()), 0);

    const auto create = [](const QString &folder) { return send({{"command", "createFolder"}, {"folderPath", folder}}); };
    ASSERT_TRUE(handled(*c, create(QStringLiteral("last/one"))));
    ASSERT_TRUE(handled(*c, create(QStringLiteral("over"))));
    ASSERT_TRUE(handled(*c, QStringLiteral("upload %1 past/six.nc auto").arg(home + QStringLiteral("/six.nc"))));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/last/one")));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/over")));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/past")));
    EXPECT_EQ(errors(*c).join('\n').toStdString(),
              (reply("folderError", FolderBounds::tooMany()) + '\n' + reply("uploadError", FolderBounds::tooMany())).toStdString());
    // Nor does a folder of thousands deleted: its client waits for it, the others do not.
    ASSERT_TRUE(handled(*c, send({{"command", "deleteFolder"}, {"folderPath", "many"}})));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/many")));

    // Every opening was noted when it was made: all of them are here by now.
    QSet<QString> threads;
    alignas(fanotify_event_metadata) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
        for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
            if (event->fd >= 0)
                ::close(event->fd);
            QFile comm(QStringLiteral("/proc/%1/comm").arg(event->pid));
            threads << (comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed())
                                                       : QStringLiteral("gone %1").arg(event->pid));
        }
    }
    // Thread names are cut to fifteen characters.
    EXPECT_FALSE(threads.contains(QStringLiteral("RemoteServerThread").left(15))) << threads.values().join(' ').toStdString();
    c->send(QStringLiteral("close"));
}

// An upload the disk runs out of room for, at its start or during it, is told that the
// panel's storage is full, at once, and leaves nothing behind.
TEST_F(RemoteFolderBounds, AnUploadStoppedByAFullDiskIsToldTheStorageIsFull)
{
    const QByteArray piece(64 * 1024, 'p');
    const QString chunk = send({{"command", "uploadChunk"}, {"fileName", "small/big.nc"},
                                {"chunkData", QString::fromLatin1(piece.toBase64())}, {"offset", 0}});
    struct Case {
        const char *name;
        qint64 disk;     // bytes of the disk under the folder
        bool fillAfterStart; // the room goes once the upload has started
    };
    const qint64 margin = FolderBounds::kFreeMarginBytes;
    for (const Case &k : {Case{"too little room at the start", margin + 512 * 1024, false},
                          Case{"the room gone during it", margin + 4 * 1024 * 1024, true}}) {
        SCOPED_TRACE(k.name);
        fulldisk::FullDisk disk(base + QStringLiteral("/small"), k.disk);
        if (!disk.mounted()) {
            std::printf("[ SKIPPED  ] %s: no tmpfs mount here\n", k.name);
            continue;
        }
        auto c = connected();
        ASSERT_TRUE(handled(*c, send({{"command", "startUpload"}, {"fileName", "small/big.nc"},
                                      {"totalSize", double(16 * piece.size())}})));
        if (k.fillAfterStart) {
            EXPECT_TRUE(errors(*c).isEmpty()) << errors(*c).join('\n').toStdString();
            disk.fill();
        }
        for (int i = 0; i < 16; ++i)
            c->send(chunk);
        ASSERT_TRUE(handled(*c, send({{"command", "finishUpload"}})));
        EXPECT_EQ(errors(*c).join('\n').toStdString(), reply("uploadError", FolderBounds::diskFull()).toStdString());
        EXPECT_EQ(disk.entries(), QStringList());
        c->send(QStringLiteral("close"));
    }
}
