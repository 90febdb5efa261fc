#include "ui/shell/GuiManager.h"
#include "ui/shell/GateNotice.h"

#include "core/ControllerModel.h"
#include "core/state/MachineGate.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwarePolling.h"
#include "ui/kit/SplashScreen.h"
#include "ui/kit/Style.h"
#include "ui/shell/MessageView.h"
#include "ui/shell/PageFactory.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/StopBar.h"
#include "ui/kit/StopControls.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/Toolbar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>

namespace {

// The pages in the window's frame. A wrapped text or a picture whose height follows its
// width makes a layout answer its preferred height for a width, and the frame would hold
// the page to that and scroll its buttons out of reach: the frame goes by the page's
// minimum alone, and the page's own layouts share out the room.
class PageStack : public QStackedWidget {
public:
    explicit PageStack(QWidget *parent) : QStackedWidget(parent)
    {
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    bool hasHeightForWidth() const override { return false; }
    // The view shown sets the least room: a message page keeps its fit when the stop bar
    // takes a column beside it, whatever the hidden application pages would need.
    QSize minimumSizeHint() const override
    {
        return currentWidget() ? currentWidget()->minimumSizeHint() : QStackedWidget::minimumSizeHint();
    }
};

} // namespace

GuiManager::GuiManager(QApplication *app, ControllerModel *controller, SplashScreen *splash,
                       std::optional<QStringList> arguments)
    : QMainWindow(nullptr), m_controller(controller), m_controllerAlive(controller)
{
    const QStringList args = arguments.value_or(app ? app->arguments() : QCoreApplication::arguments());
    if (args.size() > 1) {
        std::printf("Using screen #%s\n", qPrintable(args.at(1)));
        set_screen(args.at(1));
    } else {
        std::printf("Using default screen 0\n");
        set_screen(QStringLiteral("0"));
    }
    std::fflush(stdout);

    if (splash)
        centreSplash(splash);

    // The window is the screen: a page taller or wider than the screen scrolls inside it
    // rather than pushing the window, and the status bar with it, past the screen's edge.
    auto *frame = new QScrollArea(this);
    frame->setObjectName(QStringLiteral("PageFrame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setWidgetResizable(true);
    auto *frameBody = new QWidget(frame);
    auto *frameLayout = new QVBoxLayout(frameBody);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    topStack = new PageStack(frameBody);
    frameLayout->addWidget(topStack);
    frame->setWidget(frameBody);
    // Beside the frame, never scrolled out of it: the stop bar of a message page.
    auto *central = new QWidget(this);
    auto *centralLayout = new QHBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(frame, 1);
    setCentralWidget(central);
    auto *mainView = new QWidget(topStack);
    auto *mainLayout = new QVBoxLayout(mainView);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    topStack->addWidget(mainView);
    messageView = new MessageView(topStack, controller);
    topStack->addWidget(messageView);
    connect(controller, &ControllerModel::message_request, messageView, &MessageView::show_message);
    connect(controller, &ControllerModel::message_dismiss, messageView, &MessageView::dismiss_message_of);
    connect(controller, &ControllerModel::message_error, messageView, &MessageView::add_error);
    connect(controller, &ControllerModel::message_clear_error_log, messageView, &MessageView::clear_error_log);
    connect(messageView, &MessageView::show_event, this, [this] {
        topStack->setCurrentIndex(1);
        if (stopBar)
            stopBar->setCovered(true);
    });
    connect(messageView, &MessageView::dismiss_event, this, [this] {
        topStack->setCurrentIndex(0);
        if (stopBar)
            stopBar->setCovered(false);
    });

    mainWidget = new QStackedWidget(mainView);
    if (ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT) {
        toolbar = new Toolbar(this, controller);
        connect(toolbar, &Toolbar::page_selected, this, &GuiManager::change_page_handler);
        mainLayout->insertWidget(0, toolbar);
        mainLayout->addWidget(mainWidget);
    } else {
        sidebar = new Sidebar(this, controller);
        connect(sidebar, &Sidebar::page_selected, this, &GuiManager::change_page_handler);
        auto *row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(sidebar);
        row->addWidget(mainWidget);
        mainLayout->addLayout(row);
    }

    homePage = addPage(ApplicationPages::MainPage);
    if (splash)
        splash->setMessage(QStringLiteral("Initializing 3D engine..."));
    runPage = addPage(ApplicationPages::RunPage);
    filePage = addPage(ApplicationPages::FilePage);
    QObject *streamPanel = runPage->property("stream_panel").value<QObject *>();
    connect(filePage, SIGNAL(file_opened(QString)), this, SLOT(deliverFileToRunPage(QString)));
    m_streamPanel = streamPanel;
    connect(controller->hwEvents, SIGNAL(file_uploaded()), filePage, SLOT(file_uploaded()));
    diagnosticsPage = addPage(ApplicationPages::DiagnosticPage);
    settingsPage = addPage(ApplicationPages::SettingsPage);
    // After the run page's connection: the run page has the file before it is shown.
    connect(filePage, SIGNAL(file_opened(QString)), this, SLOT(file_opened()));

    QObject *networkPage = settingsPage->property("network_widget").value<QObject *>();
    statusBarWidget = new StatusBar(this, controller, networkPage);
    setStatusBar(statusBarWidget);
    // What the machine gate refuses is said here, whichever page asked, and what a message
    // page that waits for the machine to come to rest has to say.
    notice = new GateNotice(this, controller->gate);
    connect(messageView, &MessageView::notice, notice, &GateNotice::say);

    QAbstractButton *pause = nullptr;
    QAbstractButton *cancel = nullptr;
    for (QAbstractButton *button : runPage->findChildren<QAbstractButton *>()) {
        if (!StopControls::within(button))
            continue;
        if (button->text() == QLatin1String("PAUSE"))
            pause = button;
        else if (button->text() == QLatin1String("CANCEL"))
            cancel = button;
    }
    QAbstractButton *abort = sidebar ? static_cast<QAbstractButton *>(sidebar->button(QStringLiteral("ABORT")))
                                     : static_cast<QAbstractButton *>(toolbar->abortButton());
    stopBar = new StopBar(central, controller, [this] { return messageView->machineAtRest(); }, pause, cancel, abort);
    centralLayout->addWidget(stopBar);

    current_page = ApplicationPages::MainPage;
}

QWidget *GuiManager::addPage(ApplicationPages page)
{
    QWidget *widget = PageFactory::createApplicationPage(page, mainWidget, m_controller);
    mainWidget->addWidget(widget);
    pages << page;
    return widget;
}

void GuiManager::deliverFileToRunPage(const QString &path)
{
    if (m_streamPanel)
        QMetaObject::invokeMethod(m_streamPanel, "stream_openFile", Qt::DirectConnection, Q_ARG(int, 1),
                                  Q_ARG(QString, path));
}

void GuiManager::set_screen(const QString &num)
{
    screen_num = num;
    const QList<QScreen *> screens = QGuiApplication::screens();
    bool whole = false;
    int index = num.trimmed().toInt(&whole);
    if (whole && index < 0)
        index += static_cast<int>(screens.size());
    if (whole && index >= 0 && index < screens.size())
        setScreen(screens.at(index));

    QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect geometry = target ? target->geometry() : QRect(0, 0, 1, 1);
    move(geometry.topLeft());
    ControllerModel::screen_orientation =
        geometry.height() > geometry.width() ? ScreenOrientation::PORTRAIT : ScreenOrientation::LANDSCAPE;
}

void GuiManager::centreSplash(SplashScreen *splash)
{
    QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!target)
        return;
    const QRect frame(QPoint(0, 0), splash->size());
    splash->move(target->geometry().center() - frame.center());
}

void GuiManager::init_stylesheet()
{
    qApp->setStyleSheet(getStyle(ControllerModel::screen_orientation));
    if (const auto family = load_fonts())
        QApplication::setFont(QFont(*family));
}

void GuiManager::show_mainwindow()
{
    init_stylesheet();
    repaint();
    QCoreApplication::processEvents();
    // Without a window manager (a bare X session) a maximise request does nothing; start
    // from the whole work area so the window fills the screen either way.
    if (QScreen *screen = this->screen())
        setGeometry(screen->availableGeometry());
    if (is_raspberry_pi() && m_controller->calvera_hmi)
        showFullScreen();
    else
        showMaximized();
    if (QWindow *window = windowHandle())
        connect(window, &QWindow::screenChanged, this, &GuiManager::on_screen_changed, Qt::UniqueConnection);
}

void GuiManager::on_screen_changed(QScreen *screen)
{
    if (!screen)
        return;
    std::printf("Screen changed to %s %dx%d\n", qPrintable(screen->name()), screen->geometry().width(),
                screen->geometry().height());
    std::fflush(stdout);
}

void GuiManager::change_page_handler(const NavigationRequest &request)
{
    const ApplicationPages target = request.page;
    if (current_page == ApplicationPages::SettingsPage && target != ApplicationPages::SettingsPage)
        QMetaObject::invokeMethod(settingsPage, "leaveSetings", Qt::DirectConnection);
    if (current_page != ApplicationPages::DiagnosticPage && target == ApplicationPages::DiagnosticPage)
        m_controller->hwPolling->diag_set_enabled(true);
    if (current_page == ApplicationPages::DiagnosticPage && target != ApplicationPages::DiagnosticPage)
        m_controller->hwPolling->diag_set_enabled(false);

    current_page = target;
    mainWidget->setCurrentIndex(std::max<qsizetype>(pages.indexOf(target), 0));

    if (target == ApplicationPages::DiagnosticPage) {
        QMetaObject::invokeMethod(diagnosticsPage, "read_diag_log", Qt::DirectConnection);
        if (request.tab)
            QMetaObject::invokeMethod(diagnosticsPage, "goto_tab", Qt::DirectConnection, Q_ARG(int, *request.tab));
    }
}

void GuiManager::file_opened()
{
    change_page_handler(NavigationRequest{ApplicationPages::RunPage, std::nullopt});
    if (toolbar)
        toolbar->page_clicked(ApplicationPages::RunPage);
    if (sidebar)
        sidebar->page_clicked(ApplicationPages::RunPage);
}

GuiManager::~GuiManager()
{
    // The pages go with the base class, after this body: what they still tell on their way
    // out (a procedure closing its message page) must not reach a window that is no longer
    // one.
    const QList<QObject *> parts = findChildren<QObject *>();
    for (QObject *part : parts)
        disconnect(part, nullptr, this, nullptr);
    // Nor does the host of the message pages answer them: a page closed then would run its
    // follow-up (a question in a box of its own) among pages half torn down.
    if (m_controllerAlive)
        disconnect(m_controller, nullptr, messageView, nullptr);
    if (QWindow *window = windowHandle())
        disconnect(window, nullptr, this, nullptr);
}

void GuiManager::closeEvent(QCloseEvent *event)
{
    if (!m_controller->gate->mayLeave(QStringLiteral("Quitting"))) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
