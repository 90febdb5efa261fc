#include "ui/home/AccessoryPanel.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/SettingModes.h"
#include "ui/home/DevWidget.h"
#include "ui/home/JoggingWidget.h"
#include "ui/home/MacroWidget.h"
#include "ui/home/MdiWidget.h"
#include "ui/home/OffsetWidget.h"
#include "ui/home/ProbingWidget.h"
#include "ui/home/SpindleWidget.h"
#include "ui/home/ToolWidget.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace {
const QString kSpindle = QStringLiteral("SPINDLE");
const QString kPwm = QStringLiteral("PWM");
const QString kDev = QStringLiteral("DEV");
constexpr int kSerialNumberSetting = 88;
} // namespace

AccessoryPanel::AccessoryPanel(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), m_controller(controller)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("HomeTabs"));
    layout->addWidget(tabs);

    jogging = new JoggingWidget(this, controller);
    jogging->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tabs->addTab(jogging, QStringLiteral("JOG"));
    if (portrait) {
        macros = new MacroWidget(this, controller);
        macros->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tabs->addTab(macros, QStringLiteral("MACRO"));
    }
    probing = new ProbingWidget(this, controller);
    tabs->addTab(probing, QStringLiteral("PROBE"));
    spindle = new SpindleWidget(this, controller);
    tabs->addTab(spindle, kSpindle);
    tool = new ToolWidget(this, controller, portrait);
    tabs->addTab(tool, QStringLiteral("TOOL"));
    offsets = new OffsetWidget(this, controller, portrait);
    tabs->addTab(offsets, QStringLiteral("OFFSETS"));
    if (portrait) {
        mdi = new MdiWidget(this, controller);
        // Its on-screen keyboard asks for more than the panel's width, as in the keyboard
        // dialog: let the page share the width it gets instead of widening the window.
        mdi->setMinimumWidth(1);
        tabs->addTab(mdi, QStringLiteral("MDI"));
    }
    tabs->setCurrentIndex(0);
    followCurrentPage();
    connect(tabs, &QTabWidget::currentChanged, this, &AccessoryPanel::followCurrentPage);

    connect(controller->hwEvents, &HardwareEvents::settings_spindle_mode, this, &AccessoryPanel::update_spindle_mode);
    connect(controller->hwEvents, &HardwareEvents::activate_dev_mode, this, &AccessoryPanel::activate_dev_mode);
}

void AccessoryPanel::followCurrentPage()
{
    // A tab set is as large as its largest page; only the page shown counts here, so the
    // MDI keyboard, once seen, does not keep squeezing the read-outs above.
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget *page = tabs->widget(i);
        if (!page->property("homePolicy").isValid())
            page->setProperty("homePolicy", QVariant::fromValue(page->sizePolicy()));
        page->setSizePolicy(i == tabs->currentIndex() ? page->property("homePolicy").value<QSizePolicy>()
                                                      : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
    }
}

QStringList AccessoryPanel::tabTitles() const
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

void AccessoryPanel::update_spindle_mode(int mode)
{
    const bool laser = mode == int(SpindleModes::laser_pwm);
    const QString from = laser ? kSpindle : kPwm;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == from)
            tabs->setTabText(i, laser ? kPwm : kSpindle);
    }
}

void AccessoryPanel::activate_dev_mode()
{
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == kDev)
            return;
    }
    dev = new DevWidget(this, m_controller);
    tabs->addTab(dev, kDev);
    followCurrentPage();
    connect(m_controller->hwEvents, &HardwareEvents::settings_serial_num, dev, &DevWidget::handle_serial_num);
    m_controller->comm->requestOneSetting(kSerialNumberSetting);
}
