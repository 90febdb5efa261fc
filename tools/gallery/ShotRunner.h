#pragma once
// What the gallery programs share. The parent runs each shot in a child process of the
// same program, on a screen of the shot's size (under xvfb-run, or the offscreen platform
// with a screen of that size where the shots allow it) and with a private HOME, so the
// user's settings are neither read nor changed. The child renders one shot:
//
//   <program> --render <orientation> <view> <file.png>
//
// A gallery program's main is then usually just
//
//   return gallery::galleryMain(argc, argv, "qmx-gallery-x", render, shots);
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class GuiManager;
class QPixmap;
class QWidget;

namespace gallery {

struct Shot {
    QString orientation; // "portrait" or "landscape": the file name's first part
    int width;
    int height;
    QString view;
};

// Every view in portrait 800x1280 and in landscape 1280x800: the two of a view together,
// or all portraits first.
QList<Shot> bothOrientations(const QStringList &views, bool portraitsFirst = false);

struct RunOptions {
    int timeoutMs = 180000;
    // Put before "<orientation>-<view>.png".
    QString filePrefix;
    // When set, shots are only taken under xvfb-run; said when it is missing.
    QString needsX;
    // The child's temporary files in its private HOME as well.
    bool privateTmp = false;
};

// Runs this program once, as a child with `args` on a screen of `width` x `height`, and
// waits up to `timeoutMs`; the child's exit code, or -1 when it did not finish in time.
// `forwardOutput` passes the child's standard output through (children that print what
// they wrote themselves).
int runChild(const QStringList &args, int width, int height, const RunOptions &options, bool forwardOutput = false);

// Renders every shot into `outDir` and prints each file written; 0 when all were written.
// A sanitizer build's leak report at the child's exit (from the X libraries) does not
// spoil a picture already written: the picture is the result.
int renderAll(const QString &outDir, const QList<Shot> &shots, const RunOptions &options = {});

// One shot in the child: renders `view` into `file`; 0 when done.
using RenderFn = int (*)(int argc, char **argv, const QString &view, const QString &file);

// The program's whole main: a child role of the program's links, one shot, or all shots.
int galleryMain(int argc, char **argv, const char *name, RenderFn render, const QList<Shot> &shots,
                const RunOptions &options = {});

// The whole main of a gallery that shoots in its own process: a child role, or `shoot`
// with the application set up, a private HOME and the output folder made.
int inProcessMain(int argc, char **argv, const char *name,
                  const std::function<void(const QString &outDir, const QString &home)> &shoot);

// --- in the child ---

// The application's names (settings paths) and font, as the program sets them.
void setUpApplication();

// Processes events for `ms`.
void pump(int ms);

// Processes events until `done` or `ms` have passed; false when the time ran out.
bool waitFor(const std::function<bool()> &done, int ms);

// Writes `picture` to `file`; false, said on stderr, when it could not.
bool savePicture(const QPixmap &picture, const QString &file);

// `widget` as drawn, with the frame each shown instruction clip plays now painted in its
// place: a clip plays in a native surface that a widget grab leaves empty, and a screen
// grab under Xvfb showed those surfaces over what the window had shown before.
QPixmap grabWithClips(QWidget *widget);

// Grabs `widget` (its clips included) into <outDir>/<name>.png and prints the file name.
void saveWidget(QWidget *widget, const QString &outDir, const QString &name);

// The main window filling the screen: without a window manager "maximised" is only a wish.
void showOnScreen(GuiManager &window);

} // namespace gallery
