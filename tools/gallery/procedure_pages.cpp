// qmx-gallery-procedures: screenshots of the procedure pages (probing wizard with its
// tool-diameter picker, manual and automatic tool change, state restore) in the real
// main window, connected to qmx-board-sim, for review.
//
//   qmx-gallery-procedures <out-dir>   every page and card, portrait 800x1280 and
//                                      landscape 1280x800, each in a child process under
//                                      Xvfb (xvfb-run), or offscreen without it
//
// Each child runs "qmx-gallery-procedures --render <portrait|landscape> <view> <file.png>"
// with a private HOME, so the user's settings and tool table are left alone.
#include "core/ControllerModel.h"
#include "core/MessageArgs.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/MessageView.h"
#include "ShotRunner.h"
#include "SimBoard.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPainter>
#include <QScreen>
#include <cstdio>

namespace {

using PC = ProbingWizardCards;
using MC = ManualToolChangeCards;

// Each name is matched in showView. A new entry needs a branch there, and one starting with
// "manual" without its own case ends up on the unload card.
const QStringList kViews{"probe-jog",   "probe-test",   "probe-tools",  "probe-z",     "probe-rotary-x",
                        "manual-clip", "manual-move",  "manual-error", "manual-tool", "manual-unload",
                        "atc-unload",  "atc-load",     "restore"};

// Wraps a value with its tag in one QVariant, so that a message argument can say which item of the
// page it is for, such as "target" or "pos".
QVariant tagged(const char *tag, const QVariant &value) { return QVariant::fromValue(TaggedValue{tag, value}); }

// A tool table with a picture of our own for tool 5.
void makeTools()
{
    ToolLibrary lib;
    lib.load_library();
    QImage img(240, 120, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before painting.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x9a, 0xa3, 0xad));
    // Shank and cutter share one axis at half the image's height: 40 + 40/2 and 48 + 24/2 both
    // give 60. The cutter starts at x = 130, where the shank ends (10 + 120).
    p.drawRoundedRect(10, 40, 120, 40, 6, 6);
    p.setBrush(QColor(0xd9, 0x8c, 0x2b));
    p.drawRect(130, 48, 100, 24);
    // Painting has to be finished before the image is saved.
    p.end();
    img.save(lib.get_images_dir() + "/downcut.png");
    // Drops whatever load_library brought in, so the table holds just tools 3 and 5, the numbers
    // showView sets as current and next tool. Tool 5 refers to the picture by the file name it was
    // saved under above.
    lib.tools = {};
    lib.add_tool({3, "1/8\" flat end mill", 0, 0, 0, 3.175, {}});
    lib.add_tool({5, "6 mm downcut spiral, 2 flutes", 1, 2, 0, 6, "downcut.png"});
    lib.save_library();
}

// The page and card of `view`, asked for as the procedures ask.
bool showView(const QString &view, ControllerModel &c, MessageView *host)
{
    auto probing = [&](bool zOnly, bool rotary) { c.display_message(MessageTypes::PROBING, QVariantList{zOnly, rotary}); };
    // Looked up again at each press, so the press goes to the page the host holds at that moment.
    auto probingPage = [&]() -> QWidget * { return host->current_widget; };
    auto manual = [&](const QVariant &arg) { c.display_message(MessageTypes::MANUAL_TOOL_CHANGE, QVariantList{arg}); };
    auto atc = [&](const QVariant &arg) { c.display_message(MessageTypes::EASY_ATC_TOOL_CHANGE, QVariantList{arg}); };
    auto press = [&](int times) {
        // Called by name through the meta-object, so handle_continue must stay a slot or invokable
        // method; after a rename this would still compile but no longer press anything.
        for (int i = 0; i < times; ++i)
            QMetaObject::invokeMethod(probingPage(), "handle_continue");
    };
    // Set before the first message, so a page finds the tool numbers and diameter already in place
    // when it opens.
    c.state->set_value(QStringLiteral("current_tool"), 3);
    c.state->set_value(QStringLiteral("next_tool"), 5);
    c.state->set_value(QStringLiteral("tool_diameter"), 6.35);

    if (view == "probe-jog") {
        probing(false, false);
    } else if (view == "probe-test") {
        probing(false, false);
        press(1);
        emit c.hwEvents->probe_state(1);
    } else if (view == "probe-tools") {
        probing(false, false);
        press(2);
    } else if (view == "probe-z") {
        probing(true, false);
        press(2);
    } else if (view == "probe-rotary-x") {
        probing(false, true);
        // The same message type again, now with a card instead of the two flags: the first message
        // asks for the page, this one for the card.
        c.display_message(MessageTypes::PROBING, QVariantList{QVariant::fromValue(PC::PROBE_ROTARY_X)});
    } else if (view.startsWith("manual")) {
        // The manual views replay one tool change and stop at different points: manual-clip after
        // the SAFE_Z card, manual-move after the number 1, the others after going through both. A
        // message added early in the sequence therefore changes all later views.
        c.display_message(MessageTypes::MANUAL_TOOL_CHANGE);
        manual(QStringLiteral("Raising tool."));
        manual(QVariant::fromValue(MC::SAFE_Z));
        if (view == "manual-clip")
            return true;
        manual(0);
        manual(QStringLiteral("Moving to manual tool change position."));
        manual(tagged("target", QVariantList{10.0, 20.0, -30.0}));
        // The first three values and the trailing zero equal the simulator's --start-pos in
        // render, so the position on the card agrees with the one the board starts from.
        manual(tagged("pos", QVariantList{120.0, 80.0, -4.2, 0.0}));
        manual(QVariant::fromValue(MC::GOTO_POS));
        manual(1);
        if (view == "manual-move")
            return true;
        manual(2);
        if (view == "manual-error") {
            manual(3);
            manual(QVariant::fromValue(MC::ERROR));
            manual(QStringLiteral("Measure tool length failed."));
        } else if (view == "manual-tool") {
            manual(QVariant::fromValue(MC::MANUAL_CHANGE));
            manual(QStringLiteral("Requested tool: T5\nChange tool and press OK to continue"));
        } else {
            // Reached by manual-unload, the one manual view in kViews without a test of its own.
            manual(QVariant::fromValue(MC::MANUAL_UNLOAD));
            manual(QStringLiteral("Remove tool T3 and press OK to continue"));
        }
    } else if (view == "atc-unload") {
        atc(tagged("check", "starting"));
        atc(QStringLiteral("Ready"));
        atc(tagged("action", "UNLOAD"));
        atc(tagged("check", "engage_raise"));
        atc(QStringLiteral("Removing collet"));
    } else if (view == "atc-load") {
        atc(tagged("check", "starting"));
        atc(tagged("action", "LOAD"));
        atc(tagged("check", "detect_zone2"));
        atc(QStringLiteral("Checking collet (upper)"));
    } else if (view == "restore") {
        c.display_message(MessageTypes::RECOVER_STATE, QVariantList{QStringLiteral("Ready")});
        // The steps are sent one at a time and in order, as a running restore would report them,
        // with the text for the current move last.
        for (int step : {0, 1, 2, 3})
            c.display_message(MessageTypes::RECOVER_STATE, QVariantList{step});
        c.display_message(MessageTypes::RECOVER_STATE, QVariantList{QStringLiteral("Moving to position")});
    } else {
        std::fprintf(stderr, "Unknown view %s\n", qPrintable(view));
        // render turns this into exit status 1, but still takes the picture.
        return false;
    }
    return true;
}

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();
    // Comes before showView, which sends cards and tagged values inside QVariants. makeTools also
    // runs ahead of the controller, so the saved tool table is on disk before anything in the
    // window can read it.
    registerMessageArgTypes();
    makeTools();
    int status = 0;
    // The simulator the window talks to, at a homed position.
    gallery::SimBoard board;
    {
        // The inner scope destroys the window first, then the controller, while the simulator and
        // the application still exist. The controller has app as parent but lives on the stack, so
        // it must be gone before app deletes its children.
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-procedures")});
        gallery::showOnScreen(window);
        // The connection is tried only if the simulator started. Failing at either leaves the
        // status alone, and the page is still shown and photographed, just without a board.
        if (!board.start({"--homed", "--start-pos", "120,80,-4.2,0"}) || !gallery::connectBoard(controller, board.link()))
            std::fprintf(stderr, "No simulator: the window stays offline\n");
        if (!showView(view, controller, window.messageView))
            status = 1;
        gallery::pump(1500);
        if (!gallery::savePicture(gallery::grabWithClips(&window), file))
            status = 1;
        // Runs after the picture is saved and while the window and simulator are still alive.
        controller.shutdown();
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::galleryMain(argc, argv, "qmx-gallery-procedures", render, gallery::bothOrientations(kViews, true));
}
