// One QApplication for every test executable (offscreen platform under CTest).
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A box nobody answers would hold the executable until CTest kills it, with every later test
// lost: one left open this long fails the test that opened it and is closed.
void watchForForgottenModals(QObject *owner)
{
    constexpr qint64 kForgottenMs = 180000;
    struct Watch {
        QPointer<QWidget> open;
        QElapsedTimer since;
    };
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [watch = std::make_shared<Watch>()] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            watch->open = nullptr;
            return;
        }
        if (modal != watch->open) {
            watch->open = modal;
            watch->since.start();
            return;
        }
        if (watch->since.elapsed() < kForgottenMs)
            return;
        const auto *box = qobject_cast<QMessageBox *>(modal);
        ADD_FAILURE() << "a modal window nobody answered: " << modal->metaObject()->className() << " "
                      << modal->windowTitle().toStdString() << (box ? " | " + box->text().toStdString() : "");
        watch->open = nullptr;
        if (auto *b = qobject_cast<QMessageBox *>(modal))
            b->done(QMessageBox::Cancel);
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
    timer->start(1000);
}

} // namespace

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
    watchForForgottenModals(&app);
    return RUN_ALL_TESTS();
}
