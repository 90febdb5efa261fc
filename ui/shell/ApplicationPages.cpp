/*
 * Gives each page value a fixed text equal to its enumerator's name.
 */
#include "ui/shell/ApplicationPages.h"

QString applicationPageName(ApplicationPages page)
{
    // Without a default case, a compiler can warn when a new page has no name here.
    switch (page) {
    case ApplicationPages::MainPage: return QStringLiteral("MainPage");
    case ApplicationPages::RunPage: return QStringLiteral("RunPage");
    case ApplicationPages::FilePage: return QStringLiteral("FilePage");
    case ApplicationPages::DiagnosticPage: return QStringLiteral("DiagnosticPage");
    case ApplicationPages::SettingsPage: return QStringLiteral("SettingsPage");
    case ApplicationPages::DiagnosticsHardware: return QStringLiteral("DiagnosticsHardware");
    case ApplicationPages::DiagnosticsLog: return QStringLiteral("DiagnosticsLog");
    case ApplicationPages::DiagnosticsChangeLog: return QStringLiteral("DiagnosticsChangeLog");
    case ApplicationPages::DiagnosticsLicenses: return QStringLiteral("DiagnosticsLicenses");
    }
    // Reached only by a number outside the enumerators, such as a cast 0 or 10.
    return QString();
}
