#include "ui/shell/Sidebar.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/shell/PageFactory.h"

#include <QEasingCurve>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

Sidebar::Sidebar(QWidget *parent, ControllerModel *controller)
    : QFrame(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("Sidebar"));
    setFixedWidth(collapsed_width);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 10, 5, 10);
    layout->setAlignment(Qt::AlignTop);

    SvgButton *hide = create_menu_button(QStringLiteral("res/menu.svg"), QStringLiteral("HIDE"));
    hide->setObjectName(QStringLiteral("ToolbarButton"));
    layout->addStretch(1);
    m_abort = create_menu_button(QStringLiteral("res/abort.svg"), QStringLiteral("ABORT"));
    m_abort->setObjectName(QStringLiteral("ToolbarButtonDanger"));
    connect(m_abort, &QPushButton::clicked, this, &Sidebar::abort);
    connect(m_abort, &QPushButton::pressed, this, &Sidebar::handle_abort_pressed);
    connect(m_abort, &QPushButton::released, this, &Sidebar::handle_abort_released);
    layout->addStretch(1);
    m_main = create_menu_button(QStringLiteral("res/home_page.svg"), QStringLiteral("MAIN"));
    m_main->setObjectName(QStringLiteral("ToolbarButtonGreen"));
    connect(m_main, &QPushButton::clicked, this, [this] { page_clicked(ApplicationPages::MainPage); });
    m_run = create_menu_button(QStringLiteral("res/run.svg"), QStringLiteral("RUN"));
    m_run->setObjectName(QStringLiteral("ToolbarButton"));
    connect(m_run, &QPushButton::clicked, this, [this] { page_clicked(ApplicationPages::RunPage); });
    m_files = create_menu_button(QStringLiteral("res/filemanager.svg"), QStringLiteral("FILES"));
    m_files->setObjectName(QStringLiteral("ToolbarButton"));
    connect(m_files, &QPushButton::clicked, this, [this] { page_clicked(ApplicationPages::FilePage); });
    layout->addStretch(1);
    SvgButton *web = create_menu_button(QStringLiteral("res/remote.svg"), QStringLiteral("WEB"));
    web->setObjectName(QStringLiteral("ToolbarButton"));
    connect(web, &QPushButton::clicked, this, &Sidebar::show_remote);
    m_diag = create_menu_button(QStringLiteral("res/diagnostics.svg"), QStringLiteral("DIAG"));
    m_diag->setObjectName(QStringLiteral("ToolbarButton"));
    connect(m_diag, &QPushButton::clicked, this, [this] { page_clicked(ApplicationPages::DiagnosticPage); });
    m_config = create_menu_button(QStringLiteral("res/settings.svg"), QStringLiteral("CONFIG"));
    m_config->setObjectName(QStringLiteral("ToolbarButton"));
    connect(m_config, &QPushButton::clicked, this, [this] { page_clicked(ApplicationPages::SettingsPage); });
    layout->addStretch(3);

    connect(m_controller->hwEvents, &HardwareEvents::abort, this, &Sidebar::handle_abort);
}

SvgButton *Sidebar::create_menu_button(const QString &icon_path, const QString &label)
{
    auto *btn = new SvgButton(this, resource_path(icon_path), label);
    btn->label()->setVisible(width() > collapsed_width);
    btn->setCursor(Qt::PointingHandCursor);
    static_cast<QVBoxLayout *>(layout())->addWidget(btn, 1);
    menu_buttons << btn;
    if (label.contains(QLatin1String("HIDE")))
        connect(btn, &QPushButton::clicked, this, &Sidebar::animate_sidebar);
    return btn;
}

SvgButton *Sidebar::button(const QString &label) const
{
    for (SvgButton *btn : menu_buttons) {
        if (btn->text() == label)
            return btn;
    }
    return nullptr;
}

void Sidebar::page_clicked(ApplicationPages page)
{
    if (page == selected_page)
        return;
    highlight_page(NavigationRequest{page, std::nullopt});
    emit page_selected(NavigationRequest{page, std::nullopt});
}

void Sidebar::highlight_page(const NavigationRequest &request)
{
    selected_page = request.page;
    for (SvgButton *btn : {m_main, m_run, m_files, m_diag, m_config})
        set_widget_style(btn, QStringLiteral("ToolbarButton"));
    SvgButton *selected = nullptr;
    switch (request.page) {
    case ApplicationPages::MainPage: selected = m_main; break;
    case ApplicationPages::RunPage: selected = m_run; break;
    case ApplicationPages::FilePage: selected = m_files; break;
    case ApplicationPages::DiagnosticPage: selected = m_diag; break;
    case ApplicationPages::SettingsPage: selected = m_config; break;
    default: break;
    }
    if (selected)
        set_widget_style(selected, QStringLiteral("ToolbarButtonGreen"));
}

void Sidebar::animate_sidebar()
{
    // A press during a running animation starts from where that one got to; left
    // running, the two would fight over the width.
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    const int w = width();
    const bool collapsed = w <= collapsed_width;
    QPropertyAnimation *animation = nullptr;
    if (collapsed) {
        setMaximumWidth(expanded_width);
        animation = new QPropertyAnimation(this, "minimumWidth", this);
        animation->setStartValue(w);
        animation->setEndValue(expanded_width);
    } else {
        setMinimumWidth(collapsed_width);
        animation = new QPropertyAnimation(this, "maximumWidth", this);
        animation->setStartValue(w);
        animation->setEndValue(collapsed_width);
    }
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::InOutQuart);
    for (SvgButton *btn : menu_buttons)
        btn->label()->setVisible(collapsed);
    m_animation = animation;
    connect(animation, &QPropertyAnimation::finished, animation, &QObject::deleteLater);
    animation->start();
}

void Sidebar::abort()
{
    emit m_controller->hwEvents->abort();
    LOG_WARNING() << "User abort requested.";
}

void Sidebar::handle_abort()
{
    m_controller->comm->requestAbort();
}

void Sidebar::handle_abort_pressed()
{
    set_widget_style(m_abort, QStringLiteral("ToolbarButtonWarning"));
}

void Sidebar::handle_abort_released()
{
    set_widget_style(m_abort, QStringLiteral("ToolbarButtonDanger"));
}

void Sidebar::show_remote()
{
    QWidget *dialog = PageFactory::createRemoteDialog(this);
    dialog->show();
}
