// The real main window (the program's own pages) fits each panel on every page and every
// home tab: a minimum size above the screen pushes the status bar and the lower controls
// off the panel. Each panel runs this executable again as a child on Qt's offscreen
// platform with that screen, since the screens of a process are fixed when its application
// object is made.
#include "core/ControllerModel.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/home/AccessoryPanel.h"
#include "ui/home/HomePage.h"
#include "ui/kit/Style.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/StatusBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdio>

namespace {

const char *const kChildFlag = "QMX_FIT_CHILD";
const char *const kChildArg = "QMX_FIT_ARG";

const char *const kScreens = R"({"screens": [
  {"name": "0-Portrait",  "x": 0,   "y": 0, "width": 800,  "height": 1280},
  {"name": "1-Landscape", "x": 800, "y": 0, "width": 1280, "height": 800}
]})";

QString sizeText(QSize s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// The shown widgets under `w` whose minimum reaches past `limit`, a few levels deep:
// where the height or width comes from when the window does not fit.
void describeTooLarge(const QWidget *w, QSize limit, int depth, QString &out)
{
    const QSize min = w->minimumSizeHint().expandedTo(w->minimumSize());
    out += QStringLiteral("%1%2 \"%3\" min %4 hint %5\n")
               .arg(QString(depth * 2, QLatin1Char(' ')), QString::fromLatin1(w->metaObject()->className()),
                    w->objectName(), sizeText(min), sizeText(w->sizeHint()));
    if (depth > 12)
        return;
    for (const QObject *child : w->children()) {
        const auto *widget = qobject_cast<const QWidget *>(child);
        if (!widget || widget->isWindow() || (widget->isHidden() && !qobject_cast<const QStackedWidget *>(w)))
            continue;
        const QSize childMin = widget->minimumSizeHint().expandedTo(widget->minimumSize());
        if (childMin.height() > limit.height() || childMin.width() > limit.width())
            describeTooLarge(widget, limit, depth + 1, out);
    }
}

class FitChild : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            return;
        // As the start-up does: the application font before the first widget.
        install_application_font();
        controller = new ControllerModel();
        controller->toolset_controller = new ToolsetController(controller);
        window = new GuiManager(nullptr, controller, nullptr,
                                QStringList{QStringLiteral("qmx-x"), qEnvironmentVariable(kChildArg)});
        window->show_mainwindow();
        screenArea = window->screen()->geometry();
        (void)QTest::qWaitFor([&] { return window->isVisible() && window->statusBarWidget->isVisible(); }, 20000);
    }

    static void TearDownTestSuite()
    {
        delete window;
        window = nullptr;
        if (controller)
            controller->shutdown();
        delete controller;
        controller = nullptr;
    }

    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            GTEST_SKIP() << "run by PanelFit";
        ASSERT_NE(window, nullptr);
    }

    // The window's minimum within the screen, and the window itself on it.
    void expectFits(const QString &where)
    {
        QCoreApplication::processEvents();
        window->layout()->activate();
        // The pages sit in a frame that would scroll them: they fit when they need no more
        // than the frame's room.
        QWidget *pages = window->topStack;
        const QSize room = pages->parentWidget()->size();
        const QSize min = pages->minimumSizeHint().expandedTo(pages->minimumSize());
        std::printf("FIT %s: minimum %s in %s, window %s\n", qPrintable(where), qPrintable(sizeText(min)),
                    qPrintable(sizeText(room)), qPrintable(sizeText(window->size())));
        std::fflush(stdout);
        QString detail;
        if (min.height() > room.height() || min.width() > room.width())
            describeTooLarge(pages, QSize(room.width() / 2, room.height() / 2), 0, detail);
        EXPECT_LE(min.height(), room.height()) << qPrintable(where) << "\n" << qPrintable(detail);
        EXPECT_LE(min.width(), room.width()) << qPrintable(where) << "\n" << qPrintable(detail);
        EXPECT_LE(window->height(), screenArea.height()) << qPrintable(where);
        EXPECT_LE(window->width(), screenArea.width()) << qPrintable(where);
    }

    static inline ControllerModel *controller = nullptr;
    static inline GuiManager *window = nullptr;
    static inline QRect screenArea;
};

TEST_F(FitChild, EveryHomeTabFits)
{
    auto *home = qobject_cast<HomePage *>(window->homePage);
    ASSERT_NE(home, nullptr);
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    QTabWidget *tabs = home->accessories->tabs;
    ASSERT_GT(tabs->count(), 1);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        expectFits(QStringLiteral("MAIN %1").arg(tabs->tabText(i)));
    }
    tabs->setCurrentIndex(0);
}

TEST_F(FitChild, EveryPageFits)
{
    const QList<std::pair<ApplicationPages, const char *>> pages = {
        {ApplicationPages::RunPage, "RUN"},
        {ApplicationPages::FilePage, "FILES"},
        {ApplicationPages::SettingsPage, "SETTINGS"},
        {ApplicationPages::DiagnosticPage, "DIAGNOSTICS"},
        {ApplicationPages::MainPage, "MAIN"},
    };
    for (const auto &[page, name] : pages) {
        window->change_page_handler(NavigationRequest{page, std::nullopt});
        expectFits(QString::fromLatin1(name));
    }
}

// The parent: one child per panel.
class PanelFit : public ::testing::TestWithParam<const char *> {};

TEST_P(PanelFit, MainWindowFitsThePanel)
{
    if (qEnvironmentVariableIsSet(kChildFlag))
        GTEST_SKIP() << "the child measures";
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kScreens);
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    env.insert(QString::fromLatin1(kChildArg), QString::fromLatin1(GetParam()));
    // A private home: the user's settings are neither read nor changed.
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FitChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    // Sized for a loaded machine under the sanitizers: the child builds the whole window.
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("[  FAILED  ]"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("FIT DIAGNOSTICS"))) << out.toStdString();
    std::printf("%s", qPrintable(out.split(QLatin1Char('\n')).filter(QStringLiteral("FIT ")).join(QLatin1Char('\n'))));
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelFit, ::testing::Values("0", "1"),
                         [](const auto &info) { return std::string(info.param[0] == '0' ? "Portrait" : "Landscape"); });

} // namespace
