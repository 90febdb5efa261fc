// One QApplication for every test executable (offscreen platform under CTest).
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Settings stores, the log and the G-code folder of a test never touch the user's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qmx-test-XXXXXX"));
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, (home.path() + QLatin1Char('/') + QString::fromLatin1(var)).toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    // Analysis files and sockets live under the temporary folder: keep tests run in parallel apart.
    QDir().mkpath(home.path() + QStringLiteral("/tmp"));
    qputenv("TMPDIR", (home.path() + QStringLiteral("/tmp")).toLocal8Bit());
    // The board search of this process and of the programs it starts waits for a simulated
    // board to be idle instead of on its answer windows' real time.
    qputenv("QMX_TEST_SEARCH_PACED", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel-Test"));
    QApplication::setApplicationName(QStringLiteral("QMX-X-Test"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
