// The layer check run on a copy of the source folders, as it is and with one fault planted.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The root of the real source tree, set by the build. Tests only read from it; faults are planted
// in copies.
const QString kSource = QStringLiteral(QMX_SOURCE_DIR);

// CMakeLists.txt and the source folders, copied into `to`.
bool copySources(const QString &to)
{
    // `QFile::copy` does not overwrite, so `to` has to be a fresh folder; a second copy into it
    // would fail here.
    if (!QFile::copy(kSource + QStringLiteral("/CMakeLists.txt"), to + QStringLiteral("/CMakeLists.txt")))
        return false;
    for (const QString &folder : {QStringLiteral("core"), QStringLiteral("ui"), QStringLiteral("procedures"),
                                  QStringLiteral("remote"), QStringLiteral("app")}) {
        QDirIterator it(kSource + QLatin1Char('/') + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Cutting off the root keeps the slash that follows it: `<root>/core/Clock.cpp`
            // becomes `<to>/core/Clock.cpp`.
            const QString target = to + file.mid(kSource.size());
            // Copying does not create missing folders, so the target's folder has to be made
            // first.
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (!QFile::copy(file, target))
                return false;
        }
    }
    return true;
}

bool append(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(text) == text.size();
}

// A missing `from` is a failure, so a plant that no longer matches CMakeLists.txt fails its test
// instead of leaving the tree unchanged. Every occurrence is replaced.
bool replaceIn(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    if (!text.contains(from))
        return false;
    text.replace(from, to);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The default of -1 means the script gave no exit code, which matches neither the 0 nor the 1 that
// the tests expect.
struct ScriptRun {
    int exitCode = -1;
    QString output;
};

ScriptRun checkLayers(const QString &tree)
{
    QProcess proc;
    // Both output channels end up in one text, so the expected message is found whichever one the
    // script writes to.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(kSource + QStringLiteral("/scripts/check-layers.sh"), {tree});
    // The limit is four minutes. A script that cannot be started ends here too, with -1 and no
    // output.
    if (!proc.waitForFinished(240000))
        return {};
    return {proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1, QString::fromUtf8(proc.readAll())};
}

struct Plant {
    const char *name;
    const char *file;     // relative to the tree; appended to, or edited when `from` is set
    const char *from;
    const char *text;
    const char *expected; // in the script's output
};

} // namespace

TEST(CheckLayers, PassesOnTheSourceTree)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(copySources(tree.path()));
    const ScriptRun run = checkLayers(tree.path());
    // This is the baseline for the next test: since the unchanged copy passes, a failure there
    // comes from the planted fault.
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}

TEST(CheckLayers, FailsOnEachPlantedFault)
{
    // The first five plants add a forbidden include to a source file. The other four edit the
    // library list in CMakeLists.txt, where `text` repeats `from` with one piece added. For
    // instance, `qmx_remote` is put behind `qmx_ui_kit` in the line of `qmx_procedures`, so that
    // library links one above it.
    const Plant plants[] = {
        {"core includes the shell", "core/Clock.cpp", nullptr, "#include \"ui/shell/GuiManager.h\"\n",
         "core/Clock.cpp:"},
        {"core includes the kit with angle brackets", "core/ControllerModel.h", nullptr, "#include <ui/kit/Blur.h>\n",
         "includes ui/kit/Blur.h, but qmx_core does not link qmx_ui_kit"},
        {"a procedure includes a page folder", "procedures/homing/HomingController.cpp", nullptr,
         "#include \"ui/home/Gamepad.h\"\n", "qmx_procedures does not link qmx_ui_home"},
        {"the kit includes a procedure", "ui/kit/Blur.h", nullptr, "#include \"procedures/fsm/StateMachine.h\"\n",
         "qmx_ui_kit does not link qmx_procedures"},
        {"a page folder includes one it does not link", "ui/home/Gamepad.cpp", nullptr,
         "#include \"ui/shell/PageFactory.h\"\n", "qmx_ui_home does not link qmx_ui_shell"},
        {"the core links the kit", "CMakeLists.txt", "qmx_folder_lib(qmx_core core ",
         "qmx_folder_lib(qmx_core core qmx_ui_kit ", "core links ui/kit, a layer above or beside it"},
        {"a library links the one above it", "CMakeLists.txt", "qmx_folder_lib(qmx_procedures procedures qmx_ui_kit",
         "qmx_folder_lib(qmx_procedures procedures qmx_ui_kit qmx_remote", "procedures links remote"},
        {"two page folders link each other", "CMakeLists.txt", "qmx_folder_lib(qmx_ui_home ui/home qmx_procedures",
         "qmx_folder_lib(qmx_ui_home ui/home qmx_procedures qmx_ui_job", "ui/home links itself through a cycle"},
        {"a folder without a layer", "CMakeLists.txt", "qmx_folder_lib(qmx_app app",
         "qmx_folder_lib(qmx_extra extra qmx_core)\nqmx_folder_lib(qmx_app app", "extra (qmx_extra) has no layer"},
    };
    for (const Plant &plant : plants) {
        SCOPED_TRACE(plant.name);
        // Each plant gets its own copy, so faults do not pile up and the output belongs to this
        // one alone.
        QTemporaryDir tree;
        ASSERT_TRUE(tree.isValid());
        ASSERT_TRUE(copySources(tree.path()));
        const QString file = tree.path() + QLatin1Char('/') + QLatin1String(plant.file);
        // A null `from` selects appending. Either way the plant must have succeeded before the
        // script's verdict means anything.
        ASSERT_TRUE(plant.from ? replaceIn(file, plant.from, plant.text) : append(file, plant.text));
        const ScriptRun run = checkLayers(tree.path());
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        // The exit code alone could come from some other complaint, so the message has to name the
        // planted fault.
        EXPECT_TRUE(run.output.contains(QLatin1String(plant.expected))) << run.output.toStdString();
    }
}
