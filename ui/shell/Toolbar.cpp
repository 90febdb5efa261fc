/*
 * Builds the tool bar with its page buttons, two drop-down menus and the abort button, and turns
 * clicks into requests. A page click goes through page_clicked(), which emits page_selected and
 * then moves the green mark. An output click only asks the machine gate for a change; the entry's
 * picture changes when the hardware events bring a report to update_outputs(). The controller's
 * settings and hwEvents must exist before construction, as the constructor uses both.
 */
#include "ui/shell/Toolbar.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/home/SpindleWidget.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

namespace {

// Makes an empty widget as a gap, since QToolBar's own separator has no settable width.
QWidget *spacer(QWidget *parent, int width)
{
    auto *gap = new QWidget(parent);
    gap->setFixedWidth(width);
    return gap;
}

} // namespace

Toolbar::Toolbar(QWidget *parent, ControllerModel *controller)
    : QToolBar(parent), m_controller(controller)
{
    setFixedHeight(80);
    setMovable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    addWidget(spacer(this, 5));
    // This button starts out green, as the page marked before any click.
    m_main = addPageButton(QStringLiteral("res/home_page.svg"), QStringLiteral("MAIN"), QStringLiteral("ToolbarButtonGreen"),
                           ApplicationPages::MainPage);
    m_run = addPageButton(QStringLiteral("res/run.svg"), QStringLiteral("RUN"), QStringLiteral("ToolbarButton"),
                          ApplicationPages::RunPage);
    m_files = addPageButton(QStringLiteral("res/filemanager.svg"), QStringLiteral("FILES"), QStringLiteral("ToolbarButton"),
                            ApplicationPages::FilePage);

    m_io = addBarButton(QStringLiteral("res/io.svg"), QStringLiteral("I/O"), QStringLiteral("ToolbarButton"));
    m_outputsMenu = new QMenu(this);
    m_outputsMenu->setObjectName(QStringLiteral("ToolbarMenu"));
    output_names = m_controller->settings->getStringList(QStringLiteral("output_labels"));
    // Missing names are filled in by index, so two stored labels are followed by OUT2 and OUT3.
    // The loop below can then read four names without a check.
    while (output_names.size() < 4)
        output_names << QStringLiteral("OUT%1").arg(output_names.size());
    for (int n = 0; n < 4; ++n) {
        QPushButton *entry = addMenuEntry(m_outputsMenu, QStringLiteral("res/toggle_off.svg"), output_names.at(n));
        entry->setMinimumWidth(400);
        // A QIcon can't be asked which file it came from, so the path is kept beside it as a
        // property.
        entry->setProperty("picturePath", QStringLiteral("res/toggle_off.svg"));
        connect(entry, &QPushButton::clicked, this, [this, n] { toggle_output(n); });
        m_outputButtons << entry;
    }
    // A push button with a menu opens it when pressed, so no click handler is connected for this
    // one.
    m_io->setMenu(m_outputsMenu);

    m_settings = addBarButton(QStringLiteral("res/menu.svg"), QString(), QStringLiteral("ToolbarButton"));
    m_settingsMenu = new QMenu(this);
    m_settingsMenu->setObjectName(QStringLiteral("ToolbarMenu"));
    m_remote = addMenuEntry(m_settingsMenu, QStringLiteral("res/remote.svg"), QStringLiteral("REMOTE"));
    connect(m_remote, &QPushButton::clicked, this, [this] { NavigationBarParts::showRemoteDialog(this); });
    m_diag = addPageEntry(QStringLiteral("res/diagnostics.svg"), QStringLiteral("DIAG"), ApplicationPages::DiagnosticPage);
    m_config = addPageEntry(QStringLiteral("res/settings.svg"), QStringLiteral("CONFIG"), ApplicationPages::SettingsPage);
    m_update = addMenuEntry(m_settingsMenu, QStringLiteral("res/update_check.svg"), QStringLiteral("UPDATE"));
    connect(m_update, &QPushButton::clicked, this, &Toolbar::show_update);
    for (QPushButton *entry : {m_remote, m_diag, m_config, m_update})
        entry->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_settings->setMenu(m_settingsMenu);

    m_abort = addBarButton(QStringLiteral("res/abort.svg"), QStringLiteral("ABORT"), QStringLiteral("ToolbarButtonDanger"));
    m_abort->setMinimumWidth(250);
    NavigationBarParts::wireAbort(this, m_abort, m_controller);
    addWidget(spacer(this, 5));

    HardwareEvents *bus = m_controller->hwEvents;
    connect(bus, &HardwareEvents::gpio_output, this, &Toolbar::update_outputs);
    connect(bus, &HardwareEvents::settings_new_output_labels, this, &Toolbar::update_output_labels);
}

SvgButton *Toolbar::addBarButton(const QString &icon, const QString &label, const QString &name)
{
    auto *button = new SvgButton(this, resource_path(icon), label);
    button->setObjectName(name);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    addWidget(button);
    return button;
}

// The pair stored here is what lets page_clicked() find and restyle the button; one added with
// addBarButton() alone would not be marked.
SvgButton *Toolbar::addPageButton(const QString &icon, const QString &label, const QString &name, ApplicationPages page)
{
    SvgButton *button = addBarButton(icon, label, name);
    connect(button, &QPushButton::clicked, this, [this, page] { page_clicked(page); });
    m_barPages.append({page, button});
    return button;
}

// A plain button inside a QWidgetAction takes the click itself, so the menu doesn't close on its
// own. That leaves the outputs menu open for several switches in a row, while the page and update
// handlers close theirs explicitly. The action owns the button once it is set as default widget.
QPushButton *Toolbar::addMenuEntry(QMenu *menu, const QString &icon, const QString &label)
{
    auto *button = new QPushButton(QIcon(resource_path(icon)), label, menu);
    button->setIconSize(QSize(80, 80));
    button->setObjectName(QStringLiteral("ToolbarSubMenuButton"));
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(button);
    menu->addAction(action);
    return button;
}

// Needs m_settingsMenu to exist already, as the entry is always added to that menu.
QPushButton *Toolbar::addPageEntry(const QString &icon, const QString &label, ApplicationPages page)
{
    QPushButton *entry = addMenuEntry(m_settingsMenu, icon, label);
    connect(entry, &QPushButton::clicked, this, [this, page] { page_clicked(page); });
    m_menuPages.append({page, entry});
    return entry;
}

void Toolbar::page_clicked(ApplicationPages page)
{
    if (page == selected_page)
        return;
    // Stored before the signal goes out, so a slot that leads back here with the same page returns
    // at once.
    selected_page = page;
    emit page_selected(NavigationRequest{page, std::nullopt});

    // Both lists are marked on every change, so the old page loses its green wherever it was.
    // Going from RUN to DIAG clears RUN, marks DIAG in the menu and turns the menu's button green;
    // going back to RUN undoes both.
    NavigationBarParts::markPage(m_barPages, page, QStringLiteral("ToolbarButton"), QStringLiteral("ToolbarButtonGreen"));
    // A page of the settings menu marks the menu's button too.
    const bool inMenu = NavigationBarParts::markPage(m_menuPages, page, QStringLiteral("ToolbarSubMenuButton"),
                                                     QStringLiteral("ToolbarSubMenuButtonGreen"));
    set_widget_style(m_settings, inMenu ? QStringLiteral("ToolbarButtonGreen") : QStringLiteral("ToolbarButton"));
    m_settingsMenu->close();
}

void Toolbar::toggle_output(int n)
{
    // The range test comes first so that a bad n never indexes output_state; n = 5 gives false
    // here and returns below. The wanted state is the opposite of the last report, so two quick
    // presses on an output that is off both ask for on until a new report arrives.
    const bool on = n >= 0 && n <= 3 && !output_state[static_cast<size_t>(n)];
    if (n < 0 || n > 3 || !outputSwitchAllowed(this, *m_controller->state, n, on))
        return;
    // The entry follows the board's next outputs report, not the press.
    m_controller->gate->setOutput(static_cast<quint8>(n), !output_state[static_cast<size_t>(n)]);
}

void Toolbar::setOutputPicture(QPushButton *button, bool on)
{
    const QString picture = on ? QStringLiteral("res/toggle_on.svg") : QStringLiteral("res/toggle_off.svg");
    button->setIcon(QIcon(resource_path(picture)));
    button->setIconSize(QSize(80, 80));
    button->setProperty("picturePath", picture);
    set_widget_style(button, on ? QStringLiteral("ToolbarSubMenuButtonGreen") : QStringLiteral("ToolbarSubMenuButton"));
}

// Replaces the whole set and redraws every entry, so the flags must cover at least the four
// buttons.
void Toolbar::update_outputs(const OutputFlags &states)
{
    output_state = states;
    for (int n = 0; n < m_outputButtons.size(); ++n)
        setOutputPicture(m_outputButtons.at(n), output_state[static_cast<size_t>(n)]);
}

// The list is not padded here: with only two stored labels, the last two entries keep the text
// they had.
void Toolbar::update_output_labels()
{
    output_names = m_controller->settings->getStringList(QStringLiteral("output_labels"));
    for (int n = 0; n < m_outputButtons.size() && n < output_names.size(); ++n)
        m_outputButtons.at(n)->setText(output_names.at(n));
}

void Toolbar::show_update()
{
    m_settingsMenu->close();
    m_controller->display_message(MessageTypes::UPDATE);
}

void Toolbar::abort()
{
    NavigationBarParts::raiseAbort(m_controller);
}

void Toolbar::handle_abort()
{
    NavigationBarParts::sendAbort(m_controller);
}

// Pressed and released work as a pair: the pressed look stays until the release handler passes
// false.
void Toolbar::handle_abort_pressed()
{
    NavigationBarParts::styleAbort(m_abort, true);
}

void Toolbar::handle_abort_released()
{
    NavigationBarParts::styleAbort(m_abort, false);
}
