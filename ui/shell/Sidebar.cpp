/*
 * Builds the navigation column and drives its page selection, abort button and width animation. A
 * page button's click goes to `page_clicked`, which moves the highlight and then emits
 * `page_selected`; `highlight_page` alone changes the highlight without a signal, for navigation
 * that began elsewhere. An abort click goes out on the bus and comes back through `handle_abort`,
 * which sends the command. The constructor has to install the layout and fix the width before it
 * creates a button, because button creation relies on both.
 */
#include "ui/shell/Sidebar.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "ui/kit/SvgButton.h"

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
    connect(hide, &QPushButton::clicked, this, &Sidebar::animate_sidebar);
    layout->addStretch(1);
    m_abort = create_menu_button(QStringLiteral("res/abort.svg"), QStringLiteral("ABORT"));
    m_abort->setObjectName(QStringLiteral("ToolbarButtonDanger"));
    NavigationBarParts::wireAbort(this, m_abort, m_controller);
    layout->addStretch(1);
    addPageButton(QStringLiteral("res/home_page.svg"), QStringLiteral("MAIN"), ApplicationPages::MainPage,
                  QStringLiteral("ToolbarButtonGreen"));
    addPageButton(QStringLiteral("res/run.svg"), QStringLiteral("RUN"), ApplicationPages::RunPage,
                  QStringLiteral("ToolbarButton"));
    addPageButton(QStringLiteral("res/filemanager.svg"), QStringLiteral("FILES"), ApplicationPages::FilePage,
                  QStringLiteral("ToolbarButton"));
    layout->addStretch(1);
    SvgButton *web = create_menu_button(QStringLiteral("res/remote.svg"), QStringLiteral("WEB"));
    web->setObjectName(QStringLiteral("ToolbarButton"));
    connect(web, &QPushButton::clicked, this, [this] { NavigationBarParts::showRemoteDialog(this); });
    addPageButton(QStringLiteral("res/diagnostics.svg"), QStringLiteral("DIAG"), ApplicationPages::DiagnosticPage,
                  QStringLiteral("ToolbarButton"));
    addPageButton(QStringLiteral("res/settings.svg"), QStringLiteral("CONFIG"), ApplicationPages::SettingsPage,
                  QStringLiteral("ToolbarButton"));
    layout->addStretch(3);
}

SvgButton *Sidebar::create_menu_button(const QString &icon_path, const QString &label)
{
    auto *btn = new SvgButton(this, resource_path(icon_path), label);
    // The label follows the current width; the constructor has fixed that at `collapsed_width`, so
    // labels start hidden.
    btn->label()->setVisible(width() > collapsed_width);
    btn->setCursor(Qt::PointingHandCursor);
    // The cast relies on the constructor having installed a QVBoxLayout; calling this earlier
    // would dereference null.
    static_cast<QVBoxLayout *>(layout())->addWidget(btn, 1);
    menu_buttons << btn;
    return btn;
}

void Sidebar::addPageButton(const QString &icon_path, const QString &label, ApplicationPages page,
                            const QString &name)
{
    SvgButton *btn = create_menu_button(icon_path, label);
    btn->setObjectName(name);
    connect(btn, &QPushButton::clicked, this, [this, page] { page_clicked(page); });
    m_pageButtons.append({page, btn});
}

// Matches the label exactly, including case, and returns the first hit or null.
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
    // A click on the page already selected does nothing, so no repeated navigation is requested.
    if (page == selected_page)
        return;
    // The highlight moves first, so a receiver of the signal already sees the new `selected_page`.
    highlight_page(NavigationRequest{page, std::nullopt});
    emit page_selected(NavigationRequest{page, std::nullopt});
}

void Sidebar::highlight_page(const NavigationRequest &request)
{
    selected_page = request.page;
    NavigationBarParts::markPage(m_pageButtons, request.page, QStringLiteral("ToolbarButton"),
                                 QStringLiteral("ToolbarButtonGreen"));
}

// Only raises the signal. The command follows when the bus delivers it to `handle_abort`, so
// sending it here as well would send it twice per click.
void Sidebar::abort()
{
    NavigationBarParts::raiseAbort(m_controller);
}

void Sidebar::handle_abort()
{
    NavigationBarParts::sendAbort(m_controller);
}

void Sidebar::handle_abort_pressed()
{
    NavigationBarParts::styleAbort(m_abort, true);
}

void Sidebar::handle_abort_released()
{
    NavigationBarParts::styleAbort(m_abort, false);
}

void Sidebar::animate_sidebar()
{
    // A press during a running animation starts from where that one got to; left
    // running, the two would fight over the width.
    if (m_animation) {
        // Stopping early does not emit `finished`, so the deletion tied to that signal would not
        // happen and is requested by hand.
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    const int w = width();
    // The width alone decides the direction: a press at 160 px, whichever way the bar was moving,
    // runs from 160 down to 70.
    const bool collapsed = w <= collapsed_width;
    QPropertyAnimation *animation = nullptr;
    if (collapsed) {
        // Opens the range to 70..250 so that the growing minimum can push the bar wider; at the
        // end both limits are 250. Collapsing mirrors this: the minimum drops first, then the
        // maximum squeezes the bar to 70.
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
    // Labels appear as the expansion starts and vanish as the collapse starts, not at its end.
    for (SvgButton *btn : menu_buttons)
        btn->label()->setVisible(collapsed);
    m_animation = animation;
    connect(animation, &QPropertyAnimation::finished, animation, &QObject::deleteLater);
    animation->start();
}
