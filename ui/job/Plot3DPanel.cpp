// The panel of the 3D view: camera-mode buttons, view buttons, the fit menu and the show
// menu above the canvas. Every control writes one field of the view and queues one command.
#include "core/ResourcePath.h"
#include "ui/job/Plot3D.h"
#include "ui/job/PlotCanvas.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// A null `picture` passes an empty path, as the TOP, ISO, FRONT and FIT buttons do. Both size
// policies expand, so the stretch factors given in `buildPanel` decide how wide each button
// becomes.
SvgButton *toolbarButton(QWidget *parent, const char *picture, const char *text)
{
    auto *b = new SvgButton(parent, picture ? resource_path(QString::fromLatin1(picture)) : QString(),
                            QString::fromLatin1(text));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    set_widget_style(b, QStringLiteral("PlotMenuButton"));
    return b;
}

// The menu is a child of the button it hangs under, so Qt deletes it together with that button.
QMenu *plotMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("PlotMenu"));
    return menu;
}

// The action takes ownership of `entry`, and the menu owns the action. A widget inside a
// QWidgetAction handles its own clicks, so clicking an entry does not close the menu: the fit
// entries close it themselves, and the check boxes leave it open for several changes in a row.
void addEntry(QMenu *menu, QWidget *entry)
{
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(entry);
    menu->addAction(action);
}

} // namespace

void Plot3D::set_button_style(QWidget *button, const QString &name)
{
    set_widget_style(button, name);
}

// Runs in the GUI thread, as it creates widgets. `camera` is handed to the canvas near the end, so
// it has to be set before this call. With a null `parent` the panel becomes a top-level widget
// that Qt does not delete by itself.
void Plot3D::buildPanel(QWidget *parent, bool isPortrait)
{
    icon_size = isPortrait ? 80 : 25;
    plotWidget = new QWidget(parent);
    auto *column = new QVBoxLayout(plotWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    rotateButton = toolbarButton(plotWidget, "res/rotate.svg", "ROTATE");
    panButton = toolbarButton(plotWidget, "res/pan.svg", "PAN");
    zoomButton = toolbarButton(plotWidget, "res/zoom.svg", "ZOOM");
    top_view_button = toolbarButton(plotWidget, nullptr, "TOP");
    iso_view_button = toolbarButton(plotWidget, nullptr, "ISO");
    front_view_button = toolbarButton(plotWidget, nullptr, "FRONT");
    fit_view_button = toolbarButton(plotWidget, nullptr, "FIT");
    show_button = toolbarButton(plotWidget, "res/settings_video_camera.svg", "");
    if (isPortrait) {
        // The portrait row is narrow: a smaller picture leaves the mode's name readable.
        for (SvgButton *b : {rotateButton, panButton, zoomButton})
            b->setMaxIconSize(34);
    }
    // One size for the names of both rows: each button fits its own name, and the short
    // ones would come out far larger than ROTATE and FRONT.
    for (SvgButton *b : {rotateButton, panButton, zoomButton, top_view_button, iso_view_button, front_view_button,
                         fit_view_button})
        b->setMaxFontSize(18);

    // `plotWidget` is the context of these connections, so they end with the panel. They do not
    // end with the view object, which the lambdas reach through `this`: it has to exist for as
    // long as the buttons can be clicked.
    connect(rotateButton, &QPushButton::clicked, plotWidget, [this] { set_plot_mode(PlotCamera::Mode::rotate); });
    connect(panButton, &QPushButton::clicked, plotWidget, [this] { set_plot_mode(PlotCamera::Mode::pan); });
    connect(zoomButton, &QPushButton::clicked, plotWidget, [this] { set_plot_mode(PlotCamera::Mode::zoom); });
    connect(top_view_button, &QPushButton::clicked, plotWidget, [this] { set_camera_view(CameraView::top); });
    connect(iso_view_button, &QPushButton::clicked, plotWidget, [this] { set_camera_view(CameraView::iso); });
    connect(front_view_button, &QPushButton::clicked, plotWidget, [this] { set_camera_view(CameraView::front); });

    // Fit menu: three push buttons.
    fit_menu = plotMenu(fit_view_button);
    // Reads the member `fit_menu` as parent and as context, so the menu must be created before the
    // first call. `target` is copied into the click handler because the parameter is gone by the
    // time of a click.
    auto fitEntry = [this](const char *text, ZoomTarget target) {
        auto *b = new QPushButton(QString::fromLatin1(text), fit_menu);
        b->setObjectName(QStringLiteral("PlotViewButton"));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(b, &QPushButton::clicked, fit_menu, [this, target] {
            zoom_to_extents(target);
            fit_menu->close();
        });
        addEntry(fit_menu, b);
        return b;
    };
    fit_machine_button = fitEntry("MACHINE", ZoomTarget::machine);
    // Only the first entry gets a minimum height: 80 pixels in portrait, 25 otherwise.
    fit_machine_button->setMinimumHeight(icon_size);
    fit_travel_button = fitEntry("TRAVEL", ZoomTarget::travel);
    fit_toolpath_button = fitEntry("TOOLPATH", ZoomTarget::toolpath);
    fit_view_button->setMenu(fit_menu);

    // Show menu: six check boxes, all on at the start, handled directly in the GUI thread.
    show_menu = plotMenu(show_button);
    // `handler` is a member function pointer, so one lambda serves all the boxes. `clicked` fires
    // for user clicks but not for `setChecked`, so ticking a box here calls no handler: the view's
    // own visibility values have to start as on to agree with the boxes.
    auto showEntry = [this](const char *text, void (Plot3D::*handler)(bool)) {
        auto *box = new QCheckBox(QString::fromLatin1(text), show_menu);
        box->setObjectName(QStringLiteral("PlotMenuButton"));
        box->setChecked(true);
        // A direct connection runs the handler inside the click, in the thread that emitted it,
        // without a pass through an event queue.
        connect(box, &QCheckBox::clicked, plotWidget, [this, handler](bool on) { (this->*handler)(on); },
                Qt::DirectConnection);
        addEntry(show_menu, box);
        return box;
    };
    machine_button = showEntry("MACHINE", &Plot3D::set_machine_visibility);
    travel_button = showEntry("TRAVEL AREA", &Plot3D::set_travel_visibility);
    origin_button = showEntry("WCS ORIGIN", &Plot3D::set_origin_visibility);
    tool_button = showEntry("TOOL POSITION", &Plot3D::set_tool_visibility);
    cutting_button = showEntry("CUTTING AREA", &Plot3D::set_cutting_visibility);
    toolpath_button = showEntry("TOOLPATH", &Plot3D::set_toolpath_visibility);
    show_button->setMenu(show_menu);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(4);
    // Portrait puts everything in one row of 38 stretch parts: three mode buttons of 6, a gap of
    // 1, four view buttons of 4, a gap of 1 and the show button with 2. A mode button thus gets
    // about 16 percent of the width, before spacing and minimum sizes.
    if (isPortrait) {
        for (QWidget *b : {static_cast<QWidget *>(rotateButton), static_cast<QWidget *>(panButton),
                           static_cast<QWidget *>(zoomButton)})
            toolbar->addWidget(b, 6);
        toolbar->addStretch(1);
        for (QWidget *b : {static_cast<QWidget *>(top_view_button), static_cast<QWidget *>(iso_view_button),
                           static_cast<QWidget *>(front_view_button), static_cast<QWidget *>(fit_view_button)})
            toolbar->addWidget(b, 4);
        toolbar->addStretch(1);
        toolbar->addWidget(show_button, 2);
    } else {
        // Otherwise the buttons form two rows, modes above views, with the show button beside
        // both. The rows take 6 of 7 parts, so a mode button gets 2/7 of the width and a view
        // button 1.5/7. Layouts made without a parent get their owner when they are added to
        // another layout.
        auto *rows = new QVBoxLayout;
        rows->setSpacing(4);
        auto *upper = new QHBoxLayout;
        auto *lower = new QHBoxLayout;
        for (QWidget *b : {static_cast<QWidget *>(rotateButton), static_cast<QWidget *>(panButton),
                           static_cast<QWidget *>(zoomButton)})
            upper->addWidget(b, 1);
        for (QWidget *b : {static_cast<QWidget *>(top_view_button), static_cast<QWidget *>(iso_view_button),
                           static_cast<QWidget *>(front_view_button), static_cast<QWidget *>(fit_view_button)})
            lower->addWidget(b, 1);
        rows->addLayout(upper, 1);
        rows->addLayout(lower, 1);
        toolbar->addLayout(rows, 6);
        toolbar->addWidget(show_button, 1);
    }
    column->addLayout(toolbar, 1);

    // A platform that cannot compose OpenGL into a window (the offscreen one the tests run
    // the program on) would crash on the first flush: the view keeps its place, undrawn.
    if (PlotCanvas::platformCanDraw()) {
        canvas = new PlotCanvas(plotWidget);
        // The canvas calls this lambda whenever it needs the scene. It receives a shared pointer,
        // so a snapshot being drawn stays alive even if the worker publishes the next one
        // meanwhile.
        canvas->attach(camera, [this] { return snapshot(); });
        // Queued, because the signal may come from the worker while `sceneChanged` asks a widget
        // to repaint, which only the GUI thread may do.
        connect(this, &Plot3D::requestUpdate, canvas, &PlotCanvas::sceneChanged, Qt::QueuedConnection);
        canvasArea = canvas;
    } else {
        canvasArea = new QWidget(plotWidget);
        canvasArea->setMinimumSize(100, 100);
        canvasArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // With stretch 10 against the toolbar's 1, the drawing gets about ten elevenths of the height.
    column->addWidget(canvasArea, 10);
}
