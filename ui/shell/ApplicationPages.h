#pragma once
#include <QMetaType>
#include <QString>
#include <optional>

// The pages of the main window's page stack, and the names of the diagnostics tabs
// (declared for completeness; no navigation request carries them).
enum class ApplicationPages : int {
    MainPage = 1, RunPage, FilePage, DiagnosticPage, SettingsPage,
    DiagnosticsHardware, DiagnosticsLog, DiagnosticsChangeLog, DiagnosticsLicenses
};

QString applicationPageName(ApplicationPages page);

// A navigation request: a page and, for the diagnostics page, the tab to show
// (0 Hardware, 1 Diagnostic Log, 2 Change Log, 3 Licenses). The bars never send a tab.
struct NavigationRequest {
    ApplicationPages page = ApplicationPages::MainPage;
    std::optional<int> tab;

    bool operator==(const NavigationRequest &) const = default;
};

Q_DECLARE_METATYPE(ApplicationPages)
Q_DECLARE_METATYPE(NavigationRequest)
