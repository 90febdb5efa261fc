// Every store the program writes, on a disk that fills up: the good file stays as it was
// and readable, and the operator is told once per thing that was not saved.
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "core/state/RecoveryState.h"
#include "core/store/SafeFile.h"
#include "core/store/StoreErrors.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/StartFromDefaults.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <array>
#include <map>
#include <optional>
#include <variant>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString storePath(const char *application)
{
    return QSettings(QStringLiteral("Korvel"), QLatin1String(application)).fileName();
}

// A disk that is full from now on, failing where `where` says.
enum class Fails { Write, Fsync, Close };

SafeFile::Ops fullDisk(Fails where)
{
    SafeFile::Ops ops = SafeFile::systemOps();
    const auto enospc = [] {
        errno = ENOSPC;
        return -1;
    };
    if (where == Fails::Write)
        ops.write = [enospc](int, const char *, size_t) -> ssize_t { return enospc(); };
    if (where == Fails::Fsync)
        ops.fsync = [enospc](int) { return enospc(); };
    if (where == Fails::Close) {
        // The descriptor is closed all the same, as close(2) does when it reports an error.
        ops.close = [enospc](int fd) {
            ::close(fd);
            return enospc();
        };
    }
    return ops;
}

struct DiskGuard {
    ~DiskGuard() { SafeFile::resetOps(); }
};

// The program's back end with one of each store written once on a good disk.
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startFromDefaults();
        for (const char *name : {"QMX-RecoveryA", "QMX-RecoveryB"})
            QSettings(QStringLiteral("Korvel"), QLatin1String(name)).clear();
        ASSERT_TRUE(root.isValid());
        cm = std::make_unique<ControllerModel>();
        settings().set_parameter(MachSettings::root_file_path, root.path());
        settings().set_parameter(QStringLiteral("macros"), goodMacros());
        cm->state->set_value(QStringLiteral("wcs_offsets"), QVariantList{1.0, 2.0, 3.0, 0.0});
        cm->state->set_value(QStringLiteral("current_tool"), 7);
        cm->recovery_module->set_file_name(QStringLiteral("/jobs/part.nc"));
        cm->recovery_module->set_line_number(120);
        cm->recovery_module->save_state();
        cm->recovery_module->save_state();
        cm->recovery_module->wait_written();
        ToolLibrary library;
        ASSERT_TRUE(library.load_library());
        library.add_tool({2, QStringLiteral("Two flute"), 0, 0, 12.5, 6, {}});
        ASSERT_TRUE(library.save_library());
        tablePath = library.get_library_path();
        for (const QString &path : files())
            before[path] = readFile(path);
    }

    Settings &settings() { return *cm->settings; }
    static QVariantList goodMacros()
    {
        QVariantList macros;
        for (int i = 1; i <= 12; ++i)
            macros << QVariant(QVariantList{QStringLiteral("Macro%1").arg(i), QStringLiteral("/m/%1.nc").arg(i)});
        return macros;
    }
    QStringList files() const
    {
        return {storePath("QMX-X"), storePath("QMX-StateTracker"), storePath("QMX-RecoveryA"),
                storePath("QMX-RecoveryB"), tablePath};
    }

    // Writes to each store what the operator and the board would, twice over.
    void writeEverything()
    {
        for (int round = 0; round < 2; ++round) {
            QVariantList macros = goodMacros();
            macros[0] = QVariantList{QStringLiteral("Surface"), QStringLiteral("/m/surface.nc")};
            settings().set_parameter(QStringLiteral("macros"), macros);
            cm->state->set_value(QStringLiteral("wcs_offsets"), QVariantList{9.0, 9.0, 9.0, round});
            cm->recovery_module->set_line_number(900 + round);
            cm->recovery_module->save_state();
            cm->recovery_module->wait_written();
            ToolLibrary library;
            ASSERT_TRUE(library.load_library());
            library.add_tool({3 + round, QStringLiteral("Ball nose"), 0, 0, 20, 3, {}});
            QString why;
            EXPECT_FALSE(library.save_library(&why));
            EXPECT_TRUE(why.contains(QStringLiteral("No space left on device"))) << why.toStdString();
        }
    }

    // Nothing changed on the disk and every reader of a file gets the good data; the settings
    // the operator changed are the program's all the same.
    void expectOldDataKept()
    {
        for (const QString &path : files()) {
            EXPECT_FALSE(before.value(path).isEmpty()) << path.toStdString();
            EXPECT_EQ(readFile(path), before.value(path)) << path.toStdString();
        }
        EXPECT_EQ(Settings().get_parameter(QStringLiteral("macros")).toList().value(0).toList().value(0).toString(),
                  QStringLiteral("Surface"));
        EXPECT_EQ(Settings().get_parameter(MachSettings::root_file_path).toString(), root.path());
        // The running program keeps what it was given; the store keeps the last saved copy.
        const HardwareState stored(nullptr, &settings());
        EXPECT_EQ(stored.get_value(QStringLiteral("wcs_offsets")).toList(), QVariantList({1.0, 2.0, 3.0, 0.0}));
        EXPECT_EQ(stored.get_value(QStringLiteral("current_tool")).toInt(), 7);
        RecoveryState fresh;
        EXPECT_EQ(fresh.get_state().last_line, 120);
        EXPECT_EQ(fresh.get_state().last_file, QStringLiteral("/jobs/part.nc"));
        ToolLibrary library;
        ASSERT_TRUE(library.load_library());
        EXPECT_EQ(library.get_all_tools().size(), 2);
        // No half-written file is left beside the stores.
        for (const QString &path : files()) {
            const QFileInfo info(path);
            EXPECT_EQ(info.dir().entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
                      QStringList()) << path.toStdString();
        }
    }

    void check(Fails where);

    QTemporaryDir root;
    std::unique_ptr<ControllerModel> cm;
    QString tablePath;
    QHash<QString, QByteArray> before;
};

// The texts told to the operator while `write` runs on a disk failing at `where`.
QStringList toldWhile(ControllerModel &cm, Fails where, const std::function<void()> &write, int expected)
{
    QSignalSpy errors(&cm, &ControllerModel::message_error);
    {
        DiskGuard guard;
        SafeFile::setOps(fullDisk(where));
        write();
    }
    QTest::qWaitFor([&] { return errors.size() >= expected; }, 60000);
    // A second telling of the same loss would be queued behind the first ones.
    QCoreApplication::processEvents();
    QStringList texts;
    for (const auto &args : errors)
        texts << args.at(0).toString();
    return texts;
}

void FullDiskTest::check(Fails where)
{
    QSignalSpy pages(cm.get(), &ControllerModel::message_request);
    const QStringList texts = toldWhile(*cm, where, [this] { writeEverything(); }, 4);
    expectOldDataKept();
    // Settings, state tracker, the recovery record (two stores, one thing) and the tool
    // table: one each.
    EXPECT_EQ(texts.size(), 4) << texts.join("|").toStdString();
    for (const char *what : {"the setting \"macros\" (QMX-X)",
                             "the machine state value \"wcs_offsets\" (QMX-StateTracker)",
                             "the job recovery record (QMX-Recovery", "the tool table ("}) {
        EXPECT_EQ(texts.filter(QLatin1String(what)).size(), 1) << what;
    }
    for (const QString &t : texts) {
        EXPECT_TRUE(t.startsWith(QStringLiteral("Not saved: "))) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("No space left on device"))) << t.toStdString();
        EXPECT_TRUE(t.endsWith(QStringLiteral("The last saved copy is kept.\n"))) << t.toStdString();
    }
    ASSERT_FALSE(pages.isEmpty());
    EXPECT_EQ(pages.first().at(0).toList().value(0).value<MessageTypes>(), MessageTypes::ERROR);
}

TEST_F(FullDiskTest, WritesThatFail) { check(Fails::Write); }
TEST_F(FullDiskTest, FlushToTheDiskThatFails) { check(Fails::Fsync); }
TEST_F(FullDiskTest, CloseThatFails) { check(Fails::Close); }

// Once a write of a store lands again, a later loss of it is told again.
TEST_F(FullDiskTest, ToldAgainAfterTheStoreWasWrittenOnce)
{
    const auto macros = [this](const QString &name) {
        QVariantList m = goodMacros();
        m[0] = QVariantList{name, QString()};
        settings().set_parameter(QStringLiteral("macros"), m);
    };
    EXPECT_EQ(toldWhile(*cm, Fails::Write, [&] { macros("A"); macros("B"); }, 1).size(), 1);
    macros("Saved");
    EXPECT_EQ(Settings().get_parameter(QStringLiteral("macros")).toList().value(0).toList().value(0).toString(),
              QStringLiteral("Saved"));
    EXPECT_EQ(toldWhile(*cm, Fails::Write, [&] { macros("C"); }, 1).size(), 1);
    EXPECT_EQ(Settings().get_parameter(QStringLiteral("macros")).toList().value(0).toList().value(0).toString(),
              QStringLiteral("C"));
}

// Never a page over a running job: the loss goes to the error log at once, the error page
// once the job no longer holds the machine.
TEST_F(FullDiskTest, TheErrorPageWaitsForTheJobToEnd)
{
    QSignalSpy pages(cm.get(), &ControllerModel::message_request);
    cm->state->job_streaming = true;
    const QStringList texts = toldWhile(*cm, Fails::Write, [this] {
        cm->recovery_module->set_line_number(500);
        cm->recovery_module->save_state();
        cm->recovery_module->wait_written();
    }, 1);
    EXPECT_EQ(texts.size(), 1);
    EXPECT_TRUE(pages.isEmpty());
    // Still running at the next report: still no page.
    emit cm->hwEvents->status_received();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pages.isEmpty());
    cm->state->job_streaming = false;
    emit cm->hwEvents->status_received();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pages.isEmpty(); }, 60000));
    EXPECT_EQ(pages.first().at(0).toList().value(0).value<MessageTypes>(), MessageTypes::ERROR);
}

// Qt's own writer and ours on a small file system that really is full: the settings file
// keeps what it held. Needs a tmpfs mount; skipped where mounting is not allowed.
TEST(FullTmpfs, SettingsFileKeepsItsContents)
{
    startFromDefaults();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    struct Unmount {
        QByteArray at;
        ~Unmount()
        {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
            ::umount2(at.constData(), MNT_DETACH);
        }
    } unmount{mountPoint};
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());

    QSignalSpy told(&StoreErrors::instance(), &StoreErrors::save_failed);
    Settings settings;
    settings.set_parameter(QStringLiteral("gamepad"), QStringLiteral("Pad One"));
    const QString path = QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-X")).fileName();
    ASSERT_TRUE(path.startsWith(dir.path())) << path.toStdString();
    const QByteArray good = readFile(path);
    ASSERT_FALSE(good.isEmpty());
    {
        // Fill the disk to the last byte.
        QFile filler(dir.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
    }
    settings.set_parameter(QStringLiteral("gamepad"), QString(2000, QLatin1Char('y')));
    EXPECT_EQ(readFile(path), good);
    // The program goes on with the value it was given.
    EXPECT_EQ(Settings().get_parameter(QStringLiteral("gamepad")).toString(), QString(2000, QLatin1Char('y')));
    EXPECT_EQ(told.size(), 1);
    QFile::remove(dir.filePath(QStringLiteral("filler")));
    settings.set_parameter(QStringLiteral("gamepad"), QStringLiteral("Pad One"));
}

// The numbered settings a sync sends, by (number, axis).
struct RecordingSink : SettingSink {
    void modifySetting(quint8 number, quint8 axis, const SyncValue &value) override
    {
        sent[{number, axis}] = std::visit([](auto v) { return double(v); }, value);
    }
    std::map<std::pair<int, int>, double> sent;
};

// The settings the operator changes on a full disk are the program's at once: every reader
// (the object written through, a fresh one, the sync to the board, the question whether a
// value is stored) has the new value, the file keeps the last saved copy, each setting not
// saved is told once, and the next write that lands saves them all.
TEST(FullDiskSettings, ChangedSettingsAreTheProgramsWhileTheDiskIsFull)
{
    startFromDefaults();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("config"));
    fulldisk::FullDisk disk(folder);
    struct RestorePath {
        ~RestorePath()
        {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
        }
    } restorePath;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    using M = MachSettings;
    Settings settings;
    settings.set_parameter(M::probe_speed, 100.0);
    settings.set_axis_value(M::run_current, 0, 2);
    const QString path = storePath("QMX-X");
    ASSERT_TRUE(path.startsWith(folder)) << path.toStdString();
    const QByteArray good = readFile(path);
    ASSERT_TRUE(good.contains("probe_speed")) << good.toStdString();

    QSignalSpy told(&StoreErrors::instance(), &StoreErrors::save_failed);
    disk.fill();
    settings.set_parameter(M::probe_speed, 250.0);
    settings.set_parameter(M::probe_speed, 300.0);
    settings.set_axis_value(M::run_current, 2, 3);
    settings.set_parameter(QStringLiteral("gamepad"), QStringLiteral("Pad Two"));
    EXPECT_EQ(readFile(path), good);

    const Settings fresh;
    for (const Settings *reader : std::array<const Settings *, 2>{&settings, &fresh}) {
        EXPECT_EQ(reader->getDouble(M::probe_speed), 300.0);
        EXPECT_EQ(reader->getList(M::run_current).value(0).toInt(), 2);
        EXPECT_EQ(reader->getList(M::run_current).value(2).toInt(), 3);
        EXPECT_EQ(reader->chosenAxes(machSettingName(M::run_current)), 0b101);
        EXPECT_TRUE(reader->isStored(QStringLiteral("gamepad")));
        EXPECT_EQ(reader->getString(QStringLiteral("gamepad")), QStringLiteral("Pad Two"));
    }
    RecordingSink board;
    fresh.sync_settings(board, 1);
    const auto sent = [&board](int number, int axis) {
        const auto it = board.sent.find({number, axis});
        return it == board.sent.end() ? std::optional<double>() : std::optional<double>(it->second);
    };
    EXPECT_EQ(sent(23, 0), 300.0);
    EXPECT_EQ(sent(26, 0), 2.0);
    EXPECT_EQ(sent(26, 2), 3.0);
    // Y and A were never given a current: none is sent.
    EXPECT_EQ(sent(26, 1), std::nullopt);
    EXPECT_EQ(sent(26, 3), std::nullopt);

    QStringList texts;
    for (const auto &args : told)
        texts << args.at(0).toString();
    EXPECT_EQ(texts.size(), 3) << texts.join('|').toStdString();
    for (const char *what : {"the setting \"probe_speed\"", "the setting \"run_current\"", "the setting \"gamepad\""})
        EXPECT_EQ(texts.filter(QLatin1String(what)).size(), 1) << what;

    // Room again: the next write lands every value the program kept.
    disk.release();
    settings.set_parameter(M::spindle_delay, 5);
    const QSettings file(path, QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("probe_speed")).toDouble(), 300.0);
    EXPECT_EQ(file.value(QStringLiteral("gamepad")).toString(), QStringLiteral("Pad Two"));
    EXPECT_EQ(file.value(QStringLiteral("run_current_axes")).toInt(), 0b101);
    EXPECT_EQ(file.value(QStringLiteral("spindle_delay")).toInt(), 5);
    EXPECT_EQ(told.size(), 3);
}

} // namespace
