/*
 * Assembles the settings pages into tabs and tracks whether numbered settings sent to the board
 * still need saving. A page that has a setting_sent() signal gets it connected to mark_modified(),
 * which raises the modified flag. On leaving, leaveSetings() asks about saving only if that flag
 * is up, and saveSettings() passes the request to the gate and lowers it. In portrait each page is
 * wrapped in a scroll area, so page() is the way to reach the page itself.
 */
#include "ui/settings/SettingsView.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/link/CommPort.h"
#include "ui/home/Gamepad.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/settings/Settings_Motor.h"
#include "ui/settings/Settings_Tool.h"
#include "ui/settings/Settings_Defaults.h"
#include "ui/settings/Settings_Gamepad.h"
#include "ui/settings/Settings_General.h"
#include "ui/settings/Settings_IO.h"
#include "ui/settings/Settings_Spindle.h"
#include "ui/system/NetworkWidget.h"

#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTabWidget>
#include <QVBoxLayout>

QString SettingsView::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);

SettingsView::SettingsView(QWidget *parent, ControllerModel *controller) : QWidget(parent), comm(controller->comm), gate(controller->gate)
{
    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("Settings"));
    layout->addWidget(tabs);

    add_page(new Settings_General(this, controller), QStringLiteral("General"));
    // The network tab exists only on a Raspberry Pi, so the index of every later tab shifts by one
    // between platforms. Elsewhere m_network stays null.
    if (is_raspberry_pi(device_tree_model_path)) {
        auto *network = new NetworkWidget(this, controller);
        m_network = network;
        add_page(network, QStringLiteral("Network"));
    }
    add_page(new Settings_IO(this, controller), QStringLiteral("I/O"));
    add_page(new Settings_Tool(this, controller), QStringLiteral("Tool"));
    add_page(new Settings_Spindle(this, controller), QStringLiteral("Spindle"));
    add_page(new Settings_Motor(this, controller), QStringLiteral("Motor Drivers"));
    // The cast passes a null pointer on when game_controller is not a Gamepad.
    add_page(new Settings_Gamepad(this, controller, qobject_cast<Gamepad *>(controller->game_controller)),
             QStringLiteral("Joystick"));
    add_page(new Settings_Defaults(this, controller), QStringLiteral("Load Defaults"));
    tabs->setCurrentIndex(0);
}

// The signal is looked up by name at run time because pages arrive as plain QWidget pointers. A
// page that renames setting_sent() or changes its arguments is silently left unconnected, and its
// edits no longer lead to the save question.
void SettingsView::add_page(QWidget *page, const QString &title)
{
    // Every page that sends numbered settings tells so through `setting_sent()`.
    if (page->metaObject()->indexOfSignal("setting_sent()") >= 0)
        connect(page, SIGNAL(setting_sent()), this, SLOT(mark_modified()));
    if (ControllerModel::screen_orientation != ScreenOrientation::PORTRAIT) {
        tabs->addTab(page, title);
        return;
    }
    // The longest pages (a motor axis, the tool changer) need more than the portrait
    // panel's height at touch size: they scroll, finger-dragged, instead of pushing the
    // window and its status bar past the screen's bottom edge.
    auto *area = new QScrollArea(tabs);
    area->setObjectName(QStringLiteral("SettingsScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the page here, so the page's parent is no longer this
    // view.
    area->setWidget(page);
    area->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    // No sideways scrolling: the area keeps the page's own minimum width.
    area->setMinimumWidth(page->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width());
    QScroller::grabGesture(area->viewport(), QScroller::TouchGesture);
    tabs->addTab(area, title);
}

QWidget *SettingsView::page(int index) const
{
    QWidget *tab = tabs->widget(index);
    // Undoes the portrait wrapping. An index without a tab gives null, since the cast accepts null
    // and the null tab is returned.
    if (auto *area = qobject_cast<QScrollArea *>(tab))
        return area->widget();
    return tab;
}

void SettingsView::mark_modified()
{
    modified = true;
}

void SettingsView::saveSettings()
{
    gate->saveSettings();
    modified = false;
    LOG_INFO() << "Settings saved permanently in the board";
}

void SettingsView::leaveSetings()
{
    if (!modified)
        return;
    ConfirmationBox box(this, QStringLiteral("Settings"), QStringLiteral("Settings were modified.  Save settings?"));
    // Any answer but Yes leaves modified set, so the question returns the next time the operator
    // leaves the page.
    if (box.getAnswer() == QMessageBox::Yes)
        saveSettings();
}
