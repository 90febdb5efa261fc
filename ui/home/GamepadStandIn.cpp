/*
 * Construction and `start` only; `start` sets a flag that `started` reads back.
 */
#include "ui/home/GamepadStandIn.h"

#include "core/ControllerModel.h"

GamepadStandIn::GamepadStandIn(ControllerModel *controller, bool)
    : QObject(controller)
{
}

void GamepadStandIn::start()
{
    m_started = true;
}
