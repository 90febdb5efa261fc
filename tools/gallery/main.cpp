// Writes PNG screenshots of every kit widget, dialog and the file picker, in portrait
// (800x1280) and landscape (1280x800), each on a screen of that size, so the look can be
// reviewed, with the sizes a probe reads off them in measurements.txt:
//   qmx-gallery [output folder]      (QT_QPA_PLATFORM=offscreen works)
#include "ui/kit/Blur.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/ConfirmationSliderDialog.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/FlashingLabel.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/kit/Keypad.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NoWrapDialWidget.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizableListWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableRadioButton.h"
#include "ui/kit/ResizableToolButton.h"
#include "ui/kit/Style.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"
#include "core/ResourcePath.h"
#include "core/link/SerialChild.h"
#include "tools/gallery/ShotRunner.h"
#include "tools/gallery/jog_shots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QGridLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The first argument or "gallery". The parent process hands the same value to its children, so all
// of them write to one folder.
QString g_out;

// Sizes the probe reads off each shot, one line each, also written to measurements.txt.
void measure(const QString &line)
{
    // Appending lets the children of both orientations add to one file, which the parent removes
    // before starting them. The file is closed after each line, so earlier lines survive if a
    // later shot fails.
    QFile file(g_out + QStringLiteral("/measurements.txt"));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((line + QLatin1Char('\n')).toUtf8());
    std::printf("%s\n", qPrintable(line));
}

QString size_text(QSize s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

void save(const QPixmap &pixmap, const QString &name)
{
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    pixmap.save(path);
    std::printf("%s\n", qPrintable(path));
}

// The window as the operator sees it with `dialog` open over it: blurred, dialog centred.
QPixmap composite(QWidget *window, QWidget *dialog)
{
    // grab() renders the window and its child widgets but not a dialog, which is a window of its
    // own, so the dialog is painted on top. A 600x400 dialog on 800x1280 lands at (100, 440); a
    // larger one gets negative offsets and is cropped at the edges.
    QPixmap shot = window->grab();
    QPainter p(&shot);
    const QPixmap d = dialog->grab();
    p.drawPixmap((shot.width() - d.width()) / 2, (shot.height() - d.height()) / 2, d);
    return shot;
}

// Runs `open` (which blocks in a modal loop) and photographs, then closes, the dialog.
void shoot_modal(QWidget *window, const QString &name, const std::function<void()> &open,
                 const std::function<void(QWidget *)> &close)
{
    // The timer has to run before `open` is called, because `open` does not return until the
    // dialog closes. Its ticks are then delivered by the dialog's own event loop, and ticks that
    // find no modal widget yet simply wait for the next.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before events are processed below, or another tick could enter this handler
        // again and photograph the same dialog twice. deleteLater() is used because the timer is
        // still emitting the signal being handled.
        timer->stop();
        timer->deleteLater();
        QApplication::processEvents();
        const QSize screen = window->size();
        // Either dimension is enough to fail: a dialog 820 wide on an 800 wide window is reported
        // as leaving the screen, however low it is. An exact match fits.
        const bool fits = modal->width() <= screen.width() && modal->height() <= screen.height();
        measure(QStringLiteral("%1: dialog %2 on screen %3 %4")
                    .arg(name, size_text(modal->size()), size_text(screen),
                         fits ? QStringLiteral("fits") : QStringLiteral("LEAVES THE SCREEN")));
        save(composite(window, modal), name);
        // Comes last, since it ends the modal loop: `open` then returns and its dialog may be
        // destroyed, so modal must not be used afterwards.
        close(modal);
    });
    timer->start();
    open();
}

// The page is returned without a parent, and the caller's setCentralWidget() takes ownership of
// it. The widgets belong to the page through its grid.
QWidget *kit_sheet(bool portrait)
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setSpacing(10);
    const int cols = portrait ? 2 : 4;
    int n = 0;
    // Rows as tall as a page would make them; the list, dial and keypad take the rest.
    auto add = [&](QWidget *w, int span = 1) {
        if (!qobject_cast<ResizableListWidget *>(w) && !qobject_cast<NoWrapDialWidget *>(w) &&
            !qobject_cast<Keypad *>(w))
            w->setMaximumHeight(portrait ? 90 : 64);
        // n counts cells, not widgets, and is turned into row and column. With 4 columns the title
        // uses cells 0 to 3, so the next widget gets 4 / 4 = row 1 and 4 % 4 = column 0. A span
        // has to fit in what is left of its row, as nothing here wraps it.
        grid->addWidget(w, n / cols, n % cols, 1, span);
        n += span;
    };
    auto named = [](QWidget *w, const char *name) {
        set_widget_style(w, QString::fromLatin1(name));
        return w;
    };
    auto *title = new ResizableLabel(QStringLiteral("QMX-X widget kit"));
    title->setMaxFontSize(28);
    add(named(title, "MessageTitle"), cols);
    add(named(new ResizablePushButton(QStringLiteral("JOG")), "JogButton"));
    add(named(new ResizablePushButton(QStringLiteral("Metric\n[mm]")), "JogButtonSelected"));
    add(named(new ResizablePushButton(QStringLiteral("DISABLED")), "JogButtonDisabled"));
    add(named(new ResizablePushButton(QStringLiteral("ZERO")), "JogButtonOrigin"));
    add(named(new ResizablePushButton(QStringLiteral("ABORT")), "HomingAbortButtonRed"));
    auto *icon = new ResizablePushButton(QIcon(resource_path(QStringLiteral("res/check.png"))), QString());
    add(named(icon, "KeypadButtonGreen"));
    add(named(new ResizableLabel(QStringLiteral("X  123.456")), "StatusNumericReadout"));
    add(named(new ResizableLabel(QStringLiteral("Z  -4.200")), "StatusNumericReadoutWarning"));
    auto *flash = new ResizableLabel(QStringLiteral("HOMING"));
    flash->setFlashObjectNames(QStringLiteral("StatusFlashPrimary"), QStringLiteral("StatusFlashSecondary"));
    flash->setFlashing(true);
    add(flash);
    add(named(new ResizableLabel(QStringLiteral("IDLE")), "StatusReady"));
    auto *check = new ResizableCheckButton(QStringLiteral("Tool setter"));
    check->setChecked(true);
    add(named(check, "Settings"));
    add(named(new ResizableRadioButton(QStringLiteral("Manual")), "Settings"));
    auto *combo = new ResizableComboBox;
    combo->addItems({QStringLiteral("G54"), QStringLiteral("G55"), QStringLiteral("G56")});
    add(named(combo, "Settings"));
    auto *edit = new ResizableLineEdit(QStringLiteral("G0 X10 Y20"));
    add(named(edit, "MdiLineEdit"));
    auto *svg = new SvgButton(nullptr, resource_path(QStringLiteral("res/checked.svg")), QStringLiteral("Probe"));
    add(named(svg, "ToolbarButton"));
    auto *tool = new ResizableToolButton;
    tool->setIcon(QIcon(resource_path(QStringLiteral("res/shift.png"))));
    tool->setText(QStringLiteral("UP"));
    tool->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    add(named(tool, "ToolbarButton"));
    auto *list = new ResizableListWidget;
    list->setVisibleRows(5);
    list->addItems({QStringLiteral("G0 X0 Y0"), QStringLiteral("G1 Z-1 F300"), QStringLiteral("G1 X100")});
    add(named(list, "MDI"));
    auto *dial = new NoWrapDialWidget;
    dial->setRange(0, 100);
    dial->setValue(60);
    add(dial);
    auto *progress = new QProgressBar;
    progress->setValue(42);
    add(named(progress, "StreamingProgress"));
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setValue(30);
    add(slider);
    // The 20 single cells after the title fill whole rows of both 2 and 4 columns, so the keypad
    // starts in column 0. One more widget above would move it to column 1, and in portrait its
    // span of 2 would then open a third column.
    add(new Keypad, portrait ? 2 : 2);
    return page;
}

// The status label in each of its states; an error is shot in both of its colours.
void shoot_flashing_labels(const QString &tag, QSize size)
{
    QWidget page;
    auto *grid = new QGridLayout(&page);
    auto add = [&](FlashingLabel::State state, const QString &text) {
        auto *label = new FlashingLabel;
        label->setText(text);
        label->setAlignment(Qt::AlignCenter);
        label->setState(state);
        // The number of labels already in the grid serves as the row, so each new label goes below
        // the last one.
        grid->addWidget(label, grid->count(), 0);
        return label;
    };
    add(FlashingLabel::State::Busy, QStringLiteral("Busy"));
    add(FlashingLabel::State::Ready, QStringLiteral("Ready"));
    auto *error = add(FlashingLabel::State::Error, QStringLiteral("Error"));
    page.resize(size.width(), size.height() / 4);
    page.show();
    QApplication::processEvents();
    save(page.grab(), tag + QStringLiteral("-flashinglabel"));
    // The error's second colour comes after its first flash.
    const QString first = error->styleSheet();
    // A local event loop keeps the label's timers running while this function waits for the style
    // sheet to differ from the one just photographed.
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (error->styleSheet() != first)
            wait.quit();
    });
    poll.start(20);
    // Upper limit for the wait: if the style never changes, the second picture is taken after 2
    // seconds with whatever colour is showing. With the loop as receiver, a timer still pending
    // when the function returns is dropped along with it.
    QTimer::singleShot(2000, &wait, &QEventLoop::quit);
    wait.exec();
    QApplication::processEvents();
    save(page.grab(), tag + QStringLiteral("-flashinglabel-error2"));
}

void run(ScreenOrientation orientation)
{
    const bool portrait = orientation == ScreenOrientation::PORTRAIT;
    const QString tag = portrait ? QStringLiteral("portrait") : QStringLiteral("landscape");
    qApp->setStyleSheet(getStyle(orientation));

    QMainWindow window;
    window.resize(portrait ? QSize(800, 1280) : QSize(1280, 800));
    window.setCentralWidget(kit_sheet(portrait));
    window.show();
    QApplication::processEvents();
    // Blur is cleared before it is set up for this window and again at the end of the function,
    // while the window still exists.
    Blur::reset();
    init_blur(&window);
    save(window.grab(), tag + QStringLiteral("-kit"));

    // A separate top-level widget the size of the window, with no parent to free it, hence the
    // delete below.
    auto *keyboardPage = new QWidget;
    auto *kbLayout = new QGridLayout(keyboardPage);
    kbLayout->addWidget(new KeyboardWidget);
    keyboardPage->resize(window.size());
    keyboardPage->show();
    QApplication::processEvents();
    save(keyboardPage->grab(), tag + QStringLiteral("-keyboard"));
    {
        // The sizes mean something only once the page has been shown and its events processed, and
        // they must be read before the page is deleted along with the keyboard.
        const auto *kb = keyboardPage->findChild<KeyboardWidget *>();
        measure(QStringLiteral("%1-keyboard: widget %2, minimum %3, shift %4, backspace %5, backslash %6")
                    .arg(tag, size_text(kb->size()), size_text(kb->minimumSizeHint()), size_text(kb->shiftKey()->size()),
                         size_text(kb->backspaceKey()->size()), size_text(kb->key(QStringLiteral("\\"), 0)->size())));
    }
    delete keyboardPage;

    shoot_flashing_labels(tag, window.size());
    // The jog tab's share of the home page.
    shoot_jog_pad(tag, portrait ? QSize(800, 720) : QSize(720, 640), [](const QPixmap &p, const QString &n) { save(p, n); });

    // Pick the closer to suit the dialog: accept_box needs a QMessageBox with at least one button,
    // reject needs a QDialog. Clicking the button ends the box the way an operator's press would.
    auto accept_box = [](QWidget *m) { qobject_cast<QMessageBox *>(m)->buttons().first()->click(); };
    auto reject = [](QWidget *m) { qobject_cast<QDialog *>(m)->reject(); };

    shoot_modal(&window, tag + QStringLiteral("-messagebox"),
                [&] { MessageBox(&window, QStringLiteral("Error"), QStringLiteral("Homing failed: limit switch not found.")); },
                accept_box);
    shoot_modal(&window, tag + QStringLiteral("-infobox"),
                [&] { InfoBox(&window, QStringLiteral("Probing"), QStringLiteral("Waiting for the probe to touch.")); },
                reject);
    shoot_modal(&window, tag + QStringLiteral("-confirmationbox"),
                [&] {
                    // The box lives on the stack of this lambda, which stays blocked in
                    // getAnswer() until the timer has taken the picture and closed it. The answer
                    // is not used.
                    ConfirmationBox box(&window, QStringLiteral("Home"), QStringLiteral("Errors Cleared.\nHome the Machine?"));
                    box.getAnswer();
                },
                accept_box);
    shoot_modal(&window, tag + QStringLiteral("-sliderdialog"),
                [&] {
                    ConfirmationSliderDialog dialog(&window, QStringLiteral("Delete"), QStringLiteral("Delete part.nc?"));
                    dialog.getAnswer();
                },
                reject);
    shoot_modal(&window, tag + QStringLiteral("-numericentry"),
                [&] { NumericEntry::getNumber(&window, QStringLiteral("Feed"), QStringLiteral("Jog feed rate [mm/min]"), 1500); },
                reject);
    shoot_modal(&window, tag + QStringLiteral("-keyboarddialog"),
                [&] { KeyboardDialog::getString(&window, QStringLiteral("Name"), QStringLiteral("Macro name"), QStringLiteral("Surface")); },
                reject);
    shoot_modal(&window, tag + QStringLiteral("-filepicker"),
                [&] {
                    // With the window at its set size the picker gets 720x1024 in portrait and
                    // 1152x640 in landscape.
                    FilePickerDialog picker(&window, portrait);
                    // What the pages pass: 90 % x 80 % of the screen.
                    picker.setSize(int(window.width() * 0.9), int(window.height() * 0.8));
                    // Starts in the program's own resource folder, so the listing does not depend
                    // on the user's files.
                    picker.getFile(QStringLiteral("Import"), QStringLiteral("Choose a G-code file to import"),
                                   resource_path(QStringLiteral("res")));
                },
                reject);
    Blur::reset();
}

} // namespace

// Tells the two roles of this program apart: unset or empty means the parent that starts the
// children, any other value means a child that draws.
const char kOrientationVar[] = "QMX_GALLERY_ORIENTATION";

// Each orientation in its own process on a screen of the panel's size (under Xvfb when
// there is one), so a dialog meets the screen's edge where it would on the panel.
int run_each_orientation(int argc, char **argv)
{
    // The parent draws nothing itself, so it gets by without a GUI application and needs no
    // screen.
    QCoreApplication app(argc, argv);
    QDir().mkpath(g_out);
    // measure() only appends, so figures from an earlier run would otherwise stay in the file.
    QFile::remove(g_out + QStringLiteral("/measurements.txt"));
    gallery::RunOptions options;
    options.timeoutMs = 600000;
    int failures = 0;
    for (const gallery::Shot &shot : gallery::bothOrientations({QString()}, true)) {
        // Set in this process's own environment just before each start, for the child to inherit.
        // The parent has already read the variable, so its own role does not change.
        qputenv(kOrientationVar, shot.orientation.toLatin1());
        // A failed child is counted and the next orientation still runs; a single failure is
        // enough to make the exit code 1.
        if (gallery::runChild({g_out}, shot.width, shot.height, options, true) != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}

// home_panels.cpp
void shoot_home_panels(const QString &outDir, ScreenOrientation orientation);

int main(int argc, char **argv)
{
    // The home page's panels talk through a controller model, whose link runs this
    // executable again as its serial child.
    if (argc >= 2 && std::strcmp(argv[1], kSerialChildRole) == 0)
        return comm_process_main(argc, argv);
    // The serial child must have returned by this point, or its role name would be taken for the
    // output folder.
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    const QByteArray orientation = qgetenv(kOrientationVar);
    if (orientation.isEmpty())
        return run_each_orientation(argc, argv);
    QApplication app(argc, argv);
    install_application_font();
    // Only the exact text "portrait" selects portrait; any other value that is not empty gives
    // landscape.
    const ScreenOrientation chosen = orientation == "portrait" ? ScreenOrientation::PORTRAIT : ScreenOrientation::LANDSCAPE;
    run(chosen);
    qApp->setStyleSheet(getStyle(chosen));
    shoot_home_panels(g_out, chosen);
    return 0;
}
