// qmx-gallery-tool <out-dir>: screenshots of the tool setter wizard, the tool-changer set-up
// wizard and the tool settings (general and tool-changer tabs) in portrait (800x1280) and
// landscape (1280x800). Runs with a private settings folder, so the user's settings are
// neither read nor changed.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/ChildRoles.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "ui/kit/Style.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"
#include "ui/procedures/MessageToolSetterWizard.h"
#include "ui/settings/AtcParameterEditor.h"
#include "ui/settings/Settings_Tool.h"

#include "ShotRunner.h"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Set by the callback in main() before the first shoot(), because save() is given only a widget
// and a name and takes the folder from here.
QString g_out;

using gallery::pump;

void save(QWidget *w, const QString &name) { gallery::saveWidget(w, g_out, name); }

// Puts the model in a known state before the pages are built. shoot() calls it for each
// orientation, so the landscape pass starts from the same values although the portrait pass has
// called save_toolset_position() in between.
void feed(ControllerModel &c)
{
    c.state->units = QStringLiteral("metric");
    c.state->mach_state = MachState::IDLE;
    c.state->mach_pos = {245.125, 160.0, -44.375, 0};
    // Signals reach only what is connected at this moment. The pages are built after feed()
    // returns, so for them the values stored in the state above are the ones that count.
    emit c.hwEvents->mach_pos(AxisVector{245.125, 160.0, -44.375, 0});
    emit c.hwEvents->mach_state(MachState::IDLE);
    // Starting from the default record keeps a value for the keys that are not replaced below.
    QVariantMap record = defaultAtcRecord();
    QVariantList pockets;
    // Slots 1 to 4 give the pairs (145, 12.5), (190, 12.5), (235, 12.5) and (280, 12.5). The
    // QVariant around the inner list is needed: appending a bare QVariantList would join its two
    // numbers to the outer list and flatten the pairs.
    for (int slot = 1; slot <= 4; ++slot)
        pockets << QVariant(QVariantList{100.0 + 45 * slot, 12.5});
    record["coordinates"] = pockets;
    record["reference_height"] = -80.0;
    record["engage_height"] = -107.0;
    record["load_height"] = -41.5;
    record["unload_height"] = -45.5;
    // The 1 must match the number given to MessageRapidChangeAtcWizard in shoot().
    c.settings->set_parameter(atcRecordKey(1), record);
    c.settings->set_parameter(MachSettings::toolset_enable, true);
    c.settings->set_parameter(MachSettings::toolset_location, QList<double>{-712.346, -23.4, -5.0});
    c.settings->set_parameter(MachSettings::manual_toolchange_location, QList<double>{300, 20, -10});
}

void shoot(ControllerModel &c, ScreenOrientation orientation)
{
    const bool portrait = orientation == ScreenOrientation::PORTRAIT;
    const QString tag = portrait ? QStringLiteral("portrait") : QStringLiteral("landscape");
    // The orientation is shared by the whole process, so it is switched, together with the style
    // sheet, before a page of this pass is constructed.
    ControllerModel::screen_orientation = orientation;
    qApp->setStyleSheet(getStyle(orientation));
    const QSize size = portrait ? QSize(800, 1280) : QSize(1280, 800);
    feed(c);

    {
        // The page has no parent at first; setCentralWidget() hands it to the window, which
        // deletes it when the block ends. It must not be deleted here as well.
        auto *page = new MessageToolSetterWizard(nullptr, &c);
        page->show_card(ToolSetterWizardCards::INTRO);
        QMainWindow window;
        window.resize(size);
        window.setCentralWidget(page);
        window.show();
        pump(600);
        save(&window, tag + QStringLiteral("-toolsetterwizard-intro"));
        page->show_card(ToolSetterWizardCards::CENTER);
        pump(600);
        save(&window, tag + QStringLiteral("-toolsetterwizard-center"));
        // No board is connected in this program, so the position is assigned by hand instead of
        // being measured.
        page->toolset_location = {-712.3456, -23.4, -5.0004};
        page->save_toolset_position();
        page->show_card(ToolSetterWizardCards::DONE);
        page->cancel_button->hide();
        pump(300);
        save(&window, tag + QStringLiteral("-toolsetterwizard-done"));
    }
    {
        auto *page = new MessageRapidChangeAtcWizard(nullptr, &c, 1);
        QMainWindow window;
        window.resize(size);
        window.setCentralWidget(page);
        window.show();
        pump(600);
        save(&window, tag + QStringLiteral("-atcwizard-intro"));
        page->current_pocket = 2;
        page->show_card(RapidChangeSetupWizardCards::LOCATE_POCKET);
        pump(600);
        save(&window, tag + QStringLiteral("-atcwizard-pocket"));
        page->show_card(RapidChangeSetupWizardCards::FIND_SENSOR);
        pump(600);
        save(&window, tag + QStringLiteral("-atcwizard-sensor"));
        page->show_card(RapidChangeSetupWizardCards::FIND_ENGAGE);
        pump(600);
        save(&window, tag + QStringLiteral("-atcwizard-offset"));
        page->show_card(RapidChangeSetupWizardCards::DONE);
        pump(300);
        save(&window, tag + QStringLiteral("-atcwizard-done"));
    }
    {
        auto *page = new Settings_Tool(nullptr, &c);
        // feed() stores the units without emitting a signal for them, so the page is told
        // directly.
        page->handle_current_units(QStringLiteral("metric"));
        QMainWindow window;
        window.resize(size);
        window.setCentralWidget(page);
        window.show();
        pump(600);
        save(&window, tag + QStringLiteral("-settings-tool-general"));
        // The tab is chosen by position: if the tabs are reordered, another one is pictured under
        // the "-settings-tool-atc" name.
        page->tabs->setCurrentIndex(1);
        pump(600);
        save(&window, tag + QStringLiteral("-settings-tool-atc"));
    }
}

} // namespace

// Both orientations run in one process and share one controller, one after the other, since the
// orientation and the style sheet are global. The controller is shut down after the windows of
// both passes are gone.
int main(int argc, char **argv)
{
    return gallery::inProcessMain(argc, argv, "qmx-gallery-tool", [](const QString &outDir, const QString &) {
        g_out = outDir;
        ControllerModel controller(qApp);
        shoot(controller, ScreenOrientation::PORTRAIT);
        shoot(controller, ScreenOrientation::LANDSCAPE);
        controller.shutdown();
    });
}
