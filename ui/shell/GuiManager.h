#pragma once
#include "ui/shell/ApplicationPages.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <optional>

class QApplication;
class QScreen;
class QStackedWidget;
class ControllerModel;
class MessageView;
class SplashScreen;
class StatusBar;
class Toolbar;
class Sidebar;
class GateNotice;
class StopBar;

// The main window: chooses its screen and fixes the orientation, holds the navigation
// bar and the page stack (view 0) and the message-page host with its stop bar (view 1)
// above the status bar, builds the five application pages and performs navigation requests.
class GuiManager : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` stands in for the application's command line (tests); by default the
    // first argument after the program names the screen.
    GuiManager(QApplication *app, ControllerModel *controller, SplashScreen *splash,
               std::optional<QStringList> arguments = std::nullopt);
    ~GuiManager() override;

    QString screen_num;
    QStackedWidget *mainWidget = nullptr;
    QList<ApplicationPages> pages;
    ApplicationPages current_page = ApplicationPages::MainPage;
    QWidget *homePage = nullptr;
    QWidget *runPage = nullptr;
    QWidget *filePage = nullptr;
    QWidget *diagnosticsPage = nullptr;
    QWidget *settingsPage = nullptr;
    Toolbar *toolbar = nullptr;
    Sidebar *sidebar = nullptr;
    QStackedWidget *topStack = nullptr;
    MessageView *messageView = nullptr;
    StatusBar *statusBarWidget = nullptr;
    GateNotice *notice = nullptr;
    StopBar *stopBar = nullptr;

    void show_mainwindow();
    void init_stylesheet();
    void set_screen(const QString &screen_num);

public slots:
    void on_screen_changed(QScreen *screen);
    void change_page_handler(const NavigationRequest &request);
    void file_opened();

protected:
    // Closing the window (or the desktop's quit) ends the program: refused, and told,
    // while the machine runs or anything holds it.
    void closeEvent(QCloseEvent *event) override;

private slots:
    // The file page's `file_opened`, handed to the run page's `stream_openFile` at line 1.
    void deliverFileToRunPage(const QString &path);

private:
    QWidget *addPage(ApplicationPages page);
    void centreSplash(SplashScreen *splash);

    ControllerModel *m_controller;
    // The controller may go first (a test's); the window then has nothing to leave.
    QPointer<QObject> m_controllerAlive;
    QPointer<QObject> m_streamPanel;
};
