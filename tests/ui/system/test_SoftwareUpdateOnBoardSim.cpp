// The software update page beside a job on qmx-board-sim: while the board runs or holds a
// job, neither a download nor the hand-over to the updater (which quits the program) goes
// ahead; on an idle board both do. The update server is the local HTTPS rig, the updater a
// stub script that notes its start.
#include "UpdateServerRig.h"
#include "procedures/SimBench.h"

#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "core/state/MachineGate.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/shell/MessageView.h"
#include "ui/system/MessageSoftwareUpdate.h"

#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace updaterig;

namespace {

const QString kRefused = QStringLiteral("Update refused: the machine must be idle or offline.");

TEST(SoftwareUpdateOnBoardSim, NoDownloadNorHandOverWhileAJobRunsOrHolds)
{
#ifndef QMX_TEST_HOOKS
    GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
    ASSERT_TRUE(Pki::instance().ok());
    QTemporaryDir dir;
    // The job's analysis files in a folder of this test's own.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const auto restoreTmp = qScopeGuard([&] {
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    });
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--homed", "--stream", "--planner", "50", "--drain-ms", "5"}));
    HttpsServer server;
    useServer(server.url());
    const QString folder = dir.filePath(QStringLiteral("korvl"));
    const QString updaterDir = dir.filePath(QStringLiteral("Updater"));
    QDir().mkpath(updaterDir);
    writeFile(updaterDir + QStringLiteral("/Updater"),
              "#!/bin/sh\necho started >> \"$(dirname \"$0\")/updater.log\"\n");
    QFile::setPermissions(updaterDir + QStringLiteral("/Updater"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString updaterLog = updaterDir + QStringLiteral("/updater.log");
    qputenv("QMX_TEST_UPDATE_FOLDER", folder.toLocal8Bit());
    qputenv("QMX_TEST_UPDATER", (updaterDir + QStringLiteral("/Updater")).toLocal8Bit());
    qputenv("QMX_TEST_UPDATE_PUBKEY", Pki::instance().publicKey().toLocal8Bit());
    const auto unset = qScopeGuard([] {
        for (const char *var : {"QMX_TEST_UPDATE_FOLDER", "QMX_TEST_UPDATER", "QMX_TEST_UPDATE_PUBKEY"})
            qunsetenv(var);
    });

    // A signed archive, on the server and on the stick; the stick's copy of it comes through a
    // pipe, so the copy ends only when this test has written it.
    const QByteArray archive(300 * 1024, 'u');
    const QString local = dir.filePath(QStringLiteral("served.tar.gz"));
    writeFile(local, archive);
    ASSERT_TRUE(Pki::instance().sign(local, local + QStringLiteral(".sig")));
    server.set(QStringLiteral("/QMX1.1.7.0.tar.gz"), Response{200, archive});
    server.set(QStringLiteral("/QMX1.1.7.0.tar.gz.sig"), Response{200, readFile(local + QStringLiteral(".sig"))});
    const QString piped = dir.filePath(QStringLiteral("stick.tar.gz"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(piped).constData(), 0600), 0);
    QFile::copy(local + QStringLiteral(".sig"), piped + QStringLiteral(".sig"));

    MessageView host(nullptr, b.ctl());
    host.resize(800, 1280);
    host.show();
    QObject::connect(b.ctl(), &ControllerModel::message_request, &host, &MessageView::show_message);
    QObject::connect(b.ctl(), &ControllerModel::message_dismiss, &host, &MessageView::dismiss_message_of);
    int quits = 0;
    auto page = [&] { return qobject_cast<MessageSoftwareUpdate *>(host.current_widget.data()); };
    // Every line the page's log showed since it was opened: the page clears its log when its
    // own version check starts, which on a loaded machine can come before a wait looks.
    QStringList seen;
    QMetaObject::Connection watch;
    const auto note = [&] {
        if (page())
            for (const QString &line : page()->logText().split('\n'))
                if (!seen.contains(line))
                    seen.append(line);
    };
    auto open = [&](const QVariant &args) {
        QObject::disconnect(watch);
        seen.clear();
        b.ctl()->display_message(MessageTypes::UPDATE, args);
        if (page()) {
            page()->quit_application = [&] { ++quits; };
            watch = QObject::connect(page()->log, &QPlainTextEdit::textChanged, page(), note);
            note();
        }
        return page() != nullptr;
    };
    auto logLines = [&] {
        note();
        return seen;
    };

    // The copy from the stick starts on an idle machine.
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
    ASSERT_TRUE(open(QVariant()));
    page()->take_update_file(piped);
    ASSERT_TRUE(page()->transferRunning());

    // Then a job starts and is paused.
    QByteArray job = "G21 G90\n";
    for (int i = 0; i < 2000; ++i)
        job += "G1 X" + QByteArray::number(i % 50) + " F3000\n";
    job += "M30\n";
    {
        GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
        bool done = false;
        QObject::connect(&parser, &GcodeParser::parsingComplete, [&] { done = true; });
        const QString jobFile = dir.filePath(QStringLiteral("job.nc"));
        writeFile(jobFile, job);
        parser.setFileName(jobFile);
        parser.startParsing();
        parser.parserThread();
        ASSERT_TRUE(done);
    }
    b.ctl()->gcodeSender->reloadGcodeData();
    b.ctl()->gcodeSender->start_streaming(1);
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::CYCLE; }));
    b.ctl()->comm->requestFeedHold();
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::HOLD; }));

    // The archive comes in while the job holds: verified, but not handed over.
    {
        const int writer = ::open(QFile::encodeName(piped).constData(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, archive.constData(), size_t(archive.size())), archive.size());
        ::close(writer);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().contains(kRefused); }, 60000)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines().contains(QStringLiteral("Update file verified.")));
    EXPECT_FALSE(logLines().contains(QStringLiteral("Starting updater...")));
    EXPECT_TRUE(page()->close_button->isEnabled());
    page()->close_button->click();

    // A download asked for now (the developer tab's forced version): the page does not even
    // open, the operator is told why, and nothing is fetched.
    server.clearRequests();
    QSignalSpy refused(b.ctl()->gate, &MachineGate::refused);
    ASSERT_FALSE(open(QVariantList{QStringLiteral("1.7.0")}));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_TRUE(refused.at(0).at(0).toString().contains(QStringLiteral("Updating the software")))
        << refused.at(0).at(0).toString().toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().join(' ').toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(QFile::exists(updaterLog));

    // The job is cancelled; on the idle machine the same download is installed.
    emit b.bus()->abort();
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
    ASSERT_TRUE(open(QVariantList{QStringLiteral("1.7.0")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 60000)) << logLines().join('\n').toStdString();
    EXPECT_FALSE(logLines().contains(kRefused));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(updaterLog); }, 30000));
}

} // namespace
