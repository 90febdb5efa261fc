#pragma once
#include <QString>

inline const char *const kThermalZonePath = "/sys/class/thermal/thermal_zone0/temp";

// Processor temperature in degrees Celsius, one decimal; 0 on any failure or off Linux.
double get_cpu_temp(const QString &path = QString::fromLatin1(kThermalZonePath));
