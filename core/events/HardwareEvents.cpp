#include "core/events/HardwareEvents.h"

HardwareEvents::HardwareEvents(QObject *parent)
    : QObject(parent)
{
}

void HardwareEvents::receiveData(const QByteArray &) {}

void HardwareEvents::set_hardware_type(int type)
{
    hardwareMode = type;
}

void HardwareEvents::set_bootloader_mode()
{
    bootloader_mode = true;
}
