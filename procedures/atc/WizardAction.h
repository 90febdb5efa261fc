#pragma once
#include <QMetaType>

// The machine movements of the RapidChange ATC set-up wizard.
enum class WizardAction { JOG_POCKET_POSITION = 1, JOG_REFERENCE_HEIGHT, SENSOR_CHECK, UNLOAD_TEST };

Q_DECLARE_METATYPE(WizardAction)
