#include "core/settings/Settings.h"

Settings::Settings(QObject *parent)
    : QObject(parent)
{
}
