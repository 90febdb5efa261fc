// The program started after it was killed during writes: what those writes left beside
// the settings stores, the tool table, the update file and in the G-code folders (a copy
// of an import or an upload cut short) is gone, and nothing else is.
#include "support/QmxProgram.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using qmxprogram::ProgramProcess;

namespace {

// Fills a fresh home with files named like the remains of interrupted writes, and with others
// whose names come close, then starts the program and checks which survive. The helper creates
// missing folders and succeeds only if all 7 bytes of its text were written. Everything must be in
// place before the start, because the removal under test belongs to start-up.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("partial") == 7;
}

TEST(LeftoversOfCutWrites, AreRemovedAtStartUp)
{
    // The home folder is known before the program is started, which lets the test fill it first.
    ProgramProcess program;
    const QString stores = program.home() + QStringLiteral("/XDG_CONFIG_HOME/Korvel/");
    const QString tools = program.home() + QStringLiteral("/gcode/tools/");
    const QString updates = program.home() + QStringLiteral("/korvl/");
    const QString gcode = program.home() + QStringLiteral("/gcode/");
    // The names cover each folder and both forms, a suffix after the file name and a hidden upload
    // copy, down to a nested job folder. They differ from the kept ones in small ways:
    // "part.nc.saving.3f2a1b0c" must go, while "part.nc.saving", with nothing after it, must stay.
    const QStringList leftovers{
        stores + QStringLiteral("QMX-X.conf.staging.1f3a9c2e"),
        stores + QStringLiteral("QMX-X.conf.staging.1f3a9c2e.lock"),
        stores + QStringLiteral("QMX-X.conf.staging.77ab01.Xk3pQ9"),
        stores + QStringLiteral("QMX-X.conf.saving.9e0d44a1"),
        stores + QStringLiteral("QMX-StateTracker.conf.saving.5c"),
        stores + QStringLiteral("QMX-RecoveryB.conf.staging.e1"),
        tools + QStringLiteral("tool_table.json.saving.ab12cd34"),
        tools + QStringLiteral("tool_3.png.saving.0042"),
        updates + QStringLiteral("update.tar.gz.saving.c0ffee"),
        gcode + QStringLiteral("part.nc.saving.3f2a1b0c"),
        gcode + QStringLiteral(".part.nc.upload-0a1b2c3d"),
        gcode + QStringLiteral("jobs/deep/big.nc.saving.9"),
        gcode + QStringLiteral("jobs/.big.nc.upload-ffee0011"),
    };
    // Not the program's leftovers: names it never makes.
    const QStringList kept{
        stores + QStringLiteral("QMX-X.conf.saving.notes"),
        stores + QStringLiteral("QMX-X.conf.bak"),
        tools + QStringLiteral("notes.txt"),
        updates + QStringLiteral("update.tar.gz"),
        gcode + QStringLiteral("part.nc"),
        gcode + QStringLiteral("part.nc.saving"),
        gcode + QStringLiteral("jobs/.part.nc.upload-notes"),
        gcode + QStringLiteral("jobs/deep/big.nc"),
    };
    // Stops at the first file that cannot be created; otherwise a leftover that never existed
    // would later count as removed.
    for (const QString &path : leftovers + kept)
        ASSERT_TRUE(touch(path)) << path.toStdString();

    // The variable hands the program the update folder inside the test's home, where the update
    // files were just placed.
    ASSERT_TRUE(program.start({}, {QStringLiteral("QMX_TEST_UPDATE_FOLDER=") + updates}));
    // The files are checked once, without waiting further, so the removal has to be finished by
    // the time this line is logged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.appLogLines().join('\n').contains("Application started."); },
                                120000))
        << program.errors().toStdString();
    for (const QString &path : leftovers)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    // This half catches a removal that matches too widely, such as one that takes every name
    // containing ".saving".
    for (const QString &path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    // The program is asked to quit only after both checks, so what they see is the work of
    // start-up and not of shutdown.
    program.requestQuit();
    EXPECT_TRUE(program.waitForFinished(60000));
}

} // namespace
