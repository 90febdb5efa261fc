// qmx-gallery-home: screenshots of the home page, each tab of each tab set, and the tool
// table and macro dialogs, taken from the real main window connected to qmx-board-sim.
//
//   qmx-gallery-home <out-dir>   renders portrait (800x1280) and landscape (1280x800), each
//                                in a child process under Xvfb (xvfb-run) with a private HOME
//
// Each child runs "qmx-gallery-home --render <portrait|landscape> <out-dir>".
#include "core/ChildRoles.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/home/AccessoryPanel.h"
#include "ui/home/HomePage.h"
#include "ui/home/MacroEditDialog.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/home/MdiWidget.h"
#include "ui/home/ShortcutPanel.h"
#include "ui/home/StatusWidget.h"
#include "ui/home/ToolModel.h"
#include "ui/home/ToolTableWidget.h"
#include "ui/home/ToolWidget.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/shell/GuiManager.h"
#include "ShotRunner.h"
#include "SimBoard.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

using gallery::pump;

// The whole screen: the main window with any dialog over it.
QString g_trace;
// While this is null, shoot writes no trace. render sets it together with the file name, once the
// page is up.
QWidget *g_traced = nullptr;

void shoot(const QString &file)
{
    // Adds one line for each picture with the heights of the page's direct children; hfw is -1 for
    // a widget whose height does not depend on its width. The file is opened for appending, so
    // lines from an earlier run into the same folder stay in front.
    if (g_traced) {
        QFile log(g_trace);
        if (log.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream out(&log);
            out << QFileInfo(file).fileName() << ":";
            for (QWidget *w : g_traced->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                out << " " << w->metaObject()->className() << " min " << w->minimumSizeHint().height() << " h "
                    << w->height() << " hfw " << (w->hasHeightForWidth() ? w->heightForWidth(w->width()) : -1) << ";";
            out << "\n";
        }
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    // Window 0 stands for the whole screen, so this reads what is really displayed, dialogs
    // included. Whatever should be in the picture must have been painted before the call.
    if (!screen->grabWindow(0).save(file))
        std::fprintf(stderr, "Could not write %s\n", qPrintable(file));
    else
        std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
}

// Shoots the modal dialog that `open` runs, then closes it.
void shootModal(const QString &file, const std::function<void()> &open)
{
    // Armed before open() runs, because a modal dialog blocks in its own event loop and the timer
    // fires inside that loop. Closing the dialog lets open() return. The file name is captured by
    // value, since without a dialog the timer may fire after this function has ended.
    QTimer::singleShot(900, [file] {
        shoot(file);
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // A QMessageBox is a QDialog too, so it has to be tried first to get its Cancel
            // result.
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->done(QMessageBox::Cancel);
            else if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }
    });
    open();
}

// Saves settings, tools and macros for the window to find, so it runs before the controller is
// built. It also needs the application's names to be set already, because settings paths depend on
// them.
void seedData(const QString &root)
{
    Settings settings;
    settings.set_parameter(MachSettings::root_file_path, root);
    settings.set_parameter(MachSettings::toolset_enable, true);
    ToolLibrary library;
    // Tools with atc 1 have a slot equal to their number, the others have slot 0. Tool number 5
    // and slot 3 are left out, so the list has gaps.
    const struct {
        int n;
        const char *description;
        int atc;
        int slot;
    } tools[] = {{1, "1/4in Flat End Mill", 1, 1}, {2, "1/8in Ball Nose", 1, 2}, {3, "60 deg V-Bit", 0, 0},
                 {4, "Surfacing Bit 1in", 1, 4}, {6, "Drill 3mm", 0, 0}};
    for (const auto &t : tools) {
        ToolEntry entry;
        entry.tool_number = t.n;
        entry.description = QString::fromLatin1(t.description);
        entry.atc_assignment = t.atc;
        entry.atc_slot = t.slot;
        library.tools.insert(entry);
    }
    library.save_library();

    QDir().mkpath(root + QStringLiteral("/macros"));
    // The loop below replaces entries by index and does not append, so this list must hold at
    // least five slots.
    QList<MacroSlots::Slot> macros = MacroSlots::read(settings);
    const char *names[] = {"Park", "Go to Zero", "Spindle Warmup", "Probe Corner", "Vacuum On"};
    for (int i = 0; i < 5; ++i) {
        const QString file = root + QStringLiteral("/macros/m%1.nc").arg(i);
        // The fifth macro names m4.nc, but that file is not written: one slot points at a missing
        // file.
        if (i != 4) {
            QFile f(file);
            if (f.open(QIODevice::WriteOnly))
                f.write("G0 X0 Y0\nM2\n");
        }
        macros[i] = {QString::fromLatin1(names[i]), true, file};
    }
    MacroSlots::write(settings, macros);
}

// Takes all pictures of one orientation in a single run: seed the data, start the simulator, build
// the window, connect, then walk through tabs and dialogs. Setup failures return 1; a picture that
// could not be saved is reported by shoot and does not change the result.
int render(int argc, char **argv, const QString &orientation, const QString &outDir)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();
    // Declared before the board, so it outlives the simulator that keeps its log in this
    // directory.
    QTemporaryDir work;
    seedData(work.filePath(QStringLiteral("gcode")));

    // The simulated board, homed, with the tool setter lower than the spindle reference.
    gallery::SimBoard board;
    if (!board.start({QStringLiteral("--log"), work.filePath(QStringLiteral("log.jsonl")), QStringLiteral("--homed"),
                      QStringLiteral("--start-pos"), QStringLiteral("-120,-80,-20,0"), QStringLiteral("--model"),
                      QStringLiteral("1")}))
        return 1;

    int status = 0;
    {
        // The inner block destroys the window first and then the controller, whose address the
        // window holds, while the simulator is still there to talk to.
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-home")});
        gallery::showOnScreen(window);
        if (!gallery::connectBoard(controller, board.link()))
            return 1;
        emit controller.hwEvents->spindle_offset(48.0);
        emit controller.hwEvents->tool_offset(7.5);
        // Set in the state and announced on the bus below, both with the same number. Tool 2 is
        // one that seedData put in the library.
        controller.state->set_value(QStringLiteral("current_tool"), 2);
        emit controller.hwEvents->tool_num(2);

        // The serial-number answer to the developer tab opens a box: close such boxes.
        QTimer closer;
        // Runs from the event loop, also from the nested loop of a modal box. Other dialogs are
        // left alone.
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
        });

        auto *home = qobject_cast<HomePage *>(window.homePage);
        if (!home) {
            std::fprintf(stderr, "the main page is not the home page\n");
            return 1;
        }
        const QString prefix = QDir(outDir).absoluteFilePath(QStringLiteral("home-%1-").arg(orientation));
        // A slash in a tab title would be read as a folder in the path: a title such as A/B
        // becomes AB. The title is passed by value, so the tab keeps its own.
        auto name = [](QString title) { return title.replace(QLatin1Char('/'), QString()); };
        pump(1000);
        emit controller.hwEvents->activate_dev_mode();
        closer.start(50);
        pump(1500);
        // Stopped before the pictures: left running, it would close a message box within 50 ms,
        // long before shootModal's 900 ms are up.
        closer.stop();

        g_trace = prefix + QStringLiteral("trace.txt");
        g_traced = home;
        QTabWidget *tabs = home->accessories->tabs;
        // Sizes beside the pictures: a page wider than the screen pushes the window off it.
        QFile sizes(prefix + QStringLiteral("sizes.txt"));
        if (sizes.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream out(&sizes);
            auto line = [&out](const QString &what, const QWidget *w) {
                out << what << ": minimum " << w->minimumSizeHint().width() << "x" << w->minimumSizeHint().height()
                    << ", size " << w->width() << "x" << w->height() << "\n";
            };
            line(QStringLiteral("window"), &window);
            line(QStringLiteral("home page"), home);
            line(QStringLiteral("status"), home->status);
            line(QStringLiteral("accessories"), home->accessories);
            for (int i = 0; i < tabs->count(); ++i) {
                line(QStringLiteral("tab ") + tabs->tabText(i), tabs->widget(i));
                // Direct children are listed with an indent under their tab, to show which of them
                // needs the room.
                for (QWidget *child : tabs->widget(i)->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                    line(QStringLiteral("  ") + QString::fromLatin1(child->metaObject()->className()), child);
            }
            // The shortcuts and the banner may be null, so both are tested before they are
            // measured.
            if (home->shortcuts)
                for (int i = 0; i < home->shortcuts->tabs->count(); ++i)
                    line(QStringLiteral("left tab ") + home->shortcuts->tabs->tabText(i), home->shortcuts->tabs->widget(i));
            if (home->banner)
                line(QStringLiteral("banner"), home->banner);
        }
        sizes.close();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // The new page needs time to be laid out and painted, because the picture is read from
            // the screen and not from the widget.
            pump(500);
            shoot(prefix + name(tabs->tabText(i)) + QStringLiteral(".png"));
        }
        if (home->shortcuts) {
            QTabWidget *left = home->shortcuts->tabs;
            // Puts the accessories back on their first tab, so the pictures of the left tabs all
            // have the same page beside them.
            tabs->setCurrentIndex(0);
            for (int i = 0; i < left->count(); ++i) {
                left->setCurrentIndex(i);
                pump(500);
                shoot(prefix + QStringLiteral("left-") + name(left->tabText(i)) + QStringLiteral(".png"));
            }
            left->setCurrentIndex(0);
        }

        // The portrait MDI keys with Shift on: every key where it was, Shift lit.
        if (MdiWidget *mdi = home->accessories->mdi; mdi && mdi->keyboard()) {
            tabs->setCurrentWidget(mdi);
            pump(300);
            mdi->keyboard()->shiftKey()->click();
            pump(500);
            shoot(prefix + QStringLiteral("MDI-shift.png"));
            // The second click turns Shift off again, so the keyboard does not stay shifted for
            // what follows.
            mdi->keyboard()->shiftKey()->click();
            pump(200);
        }

        // The tool panel's inner tabs and the tool table's dialogs.
        ToolWidget *tool = home->accessories->tool;
        tabs->setCurrentWidget(tool);
        // These names go with the tabs by index, so their order must match the order of the tool
        // panel's tabs.
        const char *inner[] = {"setter", "change", "table"};
        for (int i = 0; i < 3; ++i) {
            tool->tabs->setCurrentIndex(i);
            pump(500);
            shoot(prefix + QStringLiteral("TOOL-") + QString::fromLatin1(inner[i]) + QStringLiteral(".png"));
        }
        {
            QFile after(prefix + QStringLiteral("sizes-tool.txt"));
            if (after.open(QIODevice::WriteOnly | QIODevice::Text)) {
                QTextStream out(&after);
                // Searches all levels below the panel but lists just the widgets that need much
                // room: one with a minimum of 320x100 is written, one of exactly 300x150 is not.
                for (QWidget *w : tool->findChildren<QWidget *>()) {
                    if (w->minimumSizeHint().height() > 150 || w->minimumSizeHint().width() > 300)
                        out << w->metaObject()->className() << " " << w->objectName() << ": minimum "
                            << w->minimumSizeHint().width() << "x" << w->minimumSizeHint().height() << "\n";
                }
            }
        }
        tool->tabs->setCurrentIndex(1);
        tool->changeTabs->setCurrentIndex(1);
        pump(500);
        shoot(prefix + QStringLiteral("TOOL-change-atc.png"));
        // After a change that ended with a tool perhaps on the spindle.
        controller.state->set_spindle_tool_unknown();
        pump(300);
        shoot(prefix + QStringLiteral("TOOL-change-unknown.png"));
        // Makes tool 2 current again, so the unknown state does not carry over into the pictures
        // of the table.
        controller.state->set_value(QStringLiteral("current_tool"), 2);
        pump(200);
        tool->tabs->setCurrentIndex(2);
        pump(300);
        ToolTableWidget *table = tool->toolTable;
        // Calls the click handler with a model index instead of sending a mouse event. The table
        // pointer can be captured by reference because open() runs before shootModal returns.
        shootModal(prefix + QStringLiteral("tooltable-number.png"),
                   [&] { table->handle_table_click(table->model->index(0, ToolModel::Tool)); });
        shootModal(prefix + QStringLiteral("tooltable-description.png"),
                   [&] { table->handle_table_click(table->model->index(1, ToolModel::Description)); });

        // The macro editor over the page.
        MacroWidget *macros = home->accessories->macros ? home->accessories->macros : home->shortcuts->macros;
        // The macro panel comes from the accessories or, if they have none, from the shortcuts,
        // which must exist in that case.
        shootModal(prefix + QStringLiteral("macro-editor.png"), [&] { macros->edit_macros(); });

        // What the gate says when a page asks for what a running job forbids.
        tabs->setCurrentIndex(0);
        // The flag is raised just around the call, as no job is running. It is lowered before the
        // wait, while the message is still to be drawn, so the rest of the program does not take
        // the machine for busy.
        controller.state->job_streaming = true;
        controller.gate->sendMdi(QStringLiteral(">G0 X10"));
        controller.state->job_streaming = false;
        pump(500);
        shoot(prefix + QStringLiteral("gate-notice.png"));

        // Called while the window, the controller and the simulator all still exist; the end of
        // the block then takes down the first two.
        controller.shutdown();
    }
    return status;
}

// Each orientation in a child that shoots and names all its pictures itself.
int renderAll(const QString &outDir)
{
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "Could not create %s\n", qPrintable(outDir));
        return 1;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        std::fprintf(stderr, "xvfb-run is needed\n");
        return 1;
    }
    // The X libraries keep allocations until exit; the pictures are the result.
    qputenv("ASAN_OPTIONS", "detect_leaks=0");
    gallery::RunOptions options;
    // One child takes all pictures of its orientation, so it gets five minutes instead of the
    // default three.
    options.timeoutMs = 300000;
    int failures = 0;
    // One view in the list makes two shots, portrait 800x1280 and then landscape 1280x800. The
    // view itself is not passed on: the child gets the orientation and the folder.
    for (const gallery::Shot &shot : gallery::bothOrientations({QString()}, true)) {
        // The exit code decides here, because the parent does not know the names of the pictures.
        // A timeout gives -1 and counts as a failure, and the other orientation is still tried.
        // The last argument lets the child's own list of files through.
        if (gallery::runChild({QStringLiteral("--render"), shot.orientation, outDir}, shot.width, shot.height, options,
                              true) != 0) {
            std::fprintf(stderr, "Failed: %s\n", qPrintable(shot.orientation));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the argument checks, since a start in a child role brings arguments that would
    // otherwise end in the usage message.
    if (int status = 0; run_child_role(argc, argv, status))
        return status;
    // Four arguments, one fewer than galleryMain expects: the last is a folder, in which the child
    // names its own files.
    if (argc == 4 && std::strcmp(argv[1], "--render") == 0)
        return render(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // A leading dash is refused, so a mistyped option does not become the name of an output
    // folder.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: qmx-gallery-home <out-dir>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    return renderAll(QString::fromLocal8Bit(argv[1]));
}
