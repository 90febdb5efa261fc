#include "ui/shell/NavigationBarParts.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/shell/PageFactory.h"

#include <QPushButton>

namespace NavigationBarParts {

void wireAbort(QObject *bar, QPushButton *button, ControllerModel *controller)
{
    QObject::connect(button, &QPushButton::clicked, bar, [controller] {
        emit controller->hwEvents->abort();
        LOG_WARNING() << "User abort requested.";
    });
    QObject::connect(button, &QPushButton::pressed, bar,
                     [button] { set_widget_style(button, QStringLiteral("ToolbarButtonWarning")); });
    QObject::connect(button, &QPushButton::released, bar,
                     [button] { set_widget_style(button, QStringLiteral("ToolbarButtonDanger")); });
    QObject::connect(controller->hwEvents, &HardwareEvents::abort, bar,
                     [controller] { controller->comm->requestAbort(); });
}

void showRemoteDialog(QWidget *parent)
{
    PageFactory::createRemoteDialog(parent)->show();
}

bool markPage(const QList<PageButton> &buttons, ApplicationPages page, const QString &plain, const QString &marked)
{
    bool found = false;
    for (const auto &[shows, button] : buttons) {
        set_widget_style(button, shows == page ? marked : plain);
        found = found || shows == page;
    }
    return found;
}

} // namespace NavigationBarParts
