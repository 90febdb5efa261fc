/*
 * Splits an abort into two halves, raising the bus signal and asking the machine gate for the
 * board command, so that an abort raised elsewhere reaches the board the same way; it also
 * restyles the bars' buttons.
 */
#include "ui/shell/NavigationBarParts.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/shell/PageFactory.h"

#include <QPushButton>

namespace NavigationBarParts {

void raiseAbort(ControllerModel *controller)
{
    emit controller->hwEvents->abort();
    LOG_WARNING() << "User abort requested.";
}

void sendAbort(ControllerModel *controller)
{
    controller->gate->requestAbort();
}

void styleAbort(QPushButton *button, bool held)
{
    set_widget_style(button, held ? QStringLiteral("ToolbarButtonWarning") : QStringLiteral("ToolbarButtonDanger"));
}

void showRemoteDialog(QWidget *parent)
{
    PageFactory::createRemoteDialog(parent)->show();
}

// The loop runs to the end even after a match, because the remaining buttons still have to go back
// to `plain`. A page without a button leaves the whole bar plain and returns false.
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
