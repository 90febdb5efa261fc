// The panel above the 3D canvas: its buttons, menus and both layouts.
#include "PlotRig.h"

#include "ui/job/PlotCanvas.h"
#include "ui/kit/SvgButton.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

namespace {

using namespace plottest;

class PlotPanel : public PlotRig {};

// The chosen mode is shown through the object name, which a Qt style sheet can select on. One
// button at a time may carry the selected name, so a click has to rename the old one too.
TEST_F(PlotPanel, ModeButtonsShowTheChosenMode)
{
    EXPECT_EQ(view->rotateButton->objectName(), QStringLiteral("PlotButtonSelected"));
    EXPECT_EQ(view->panButton->objectName(), QStringLiteral("PlotMenuButton"));
    EXPECT_EQ(view->zoomButton->objectName(), QStringLiteral("PlotMenuButton"));
    view->panButton->click();
    // The names are read before settle(), so they must change within the click itself. The
    // camera's mode is read after it.
    EXPECT_EQ(view->rotateButton->objectName(), QStringLiteral("PlotMenuButton"));
    EXPECT_EQ(view->panButton->objectName(), QStringLiteral("PlotButtonSelected"));
    EXPECT_EQ(view->zoomButton->objectName(), QStringLiteral("PlotMenuButton"));
    settle();
    EXPECT_EQ(view->camera->mode(), PlotCamera::Mode::pan);
    view->zoomButton->click();
    settle();
    EXPECT_EQ(view->camera->mode(), PlotCamera::Mode::zoom);
    EXPECT_EQ(view->zoomButton->objectName(), QStringLiteral("PlotButtonSelected"));
}

TEST_F(PlotPanel, ButtonsTextsAndViews)
{
    const std::pair<SvgButton *, const char *> texts[] = {
        {view->rotateButton, "ROTATE"}, {view->panButton, "PAN"},          {view->zoomButton, "ZOOM"},
        {view->top_view_button, "TOP"}, {view->iso_view_button, "ISO"},    {view->front_view_button, "FRONT"},
        {view->fit_view_button, "FIT"}, {view->show_button, ""},
    };
    for (const auto &[b, text] : texts) {
        EXPECT_EQ(b->text(), QString::fromLatin1(text));
        EXPECT_EQ(b->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }
    // Unlike the mode buttons, these start with the plain name, though a view is already in force.
    EXPECT_EQ(view->top_view_button->objectName(), QStringLiteral("PlotMenuButton"));
    EXPECT_EQ(view->show_button->objectName(), QStringLiteral("PlotMenuButton"));
    // ISO has to stay last, as the camera checks after the loop expect its elevation.
    const std::pair<SvgButton *, CameraView> views[] = {
        {view->top_view_button, CameraView::top}, {view->front_view_button, CameraView::front}, {view->iso_view_button, CameraView::iso}};
    for (const auto &[b, v] : views) {
        b->click();
        // Read before settle(): the chosen view is recorded by the click, ahead of the camera's
        // move.
        EXPECT_EQ(view->camera_view(), v);
        settle();
    }
    EXPECT_EQ(view->camera->state().elevation, 30); // the last one: ISO
    // Half of the default 400 x 400 x 200 machine, since no travel has been reported in this test.
    EXPECT_EQ(view->camera->state().center, Eigen::Vector3d(200, 200, 100));
}

TEST_F(PlotPanel, FitMenu)
{
    ASSERT_EQ(view->fit_view_button->menu(), view->fit_menu);
    EXPECT_EQ(view->fit_menu->objectName(), QStringLiteral("PlotMenu"));
    const std::pair<QPushButton *, ZoomTarget> entries[] = {{view->fit_machine_button, ZoomTarget::machine},
                                                            {view->fit_travel_button, ZoomTarget::travel},
                                                            {view->fit_toolpath_button, ZoomTarget::toolpath}};
    QStringList texts;
    // Each entry is a widget action, so the text is found on its button and not on the action.
    for (QAction *a : view->fit_menu->actions())
        texts << qobject_cast<QPushButton *>(qobject_cast<QWidgetAction *>(a)->defaultWidget())->text();
    EXPECT_EQ(texts, (QStringList{"MACHINE", "TRAVEL", "TOOLPATH"}));
    for (const auto &[b, target] : entries) {
        EXPECT_EQ(b->objectName(), QStringLiteral("PlotViewButton"));
        b->click();
        // The target is remembered at the click, without waiting for the fit to be carried out.
        EXPECT_EQ(view->zoom_target(), target);
    }
    // MACHINE alone is checked for a raised height. The value depends on the layout: 80 here, 25
    // in landscape.
    EXPECT_EQ(view->fit_machine_button->minimumHeight(), 80);
    EXPECT_EQ(view->fit_travel_button->minimumHeight(), 0);
    settle();
}

TEST_F(PlotPanel, ShowMenuSwitchesTheScene)
{
    ASSERT_EQ(view->show_button->menu(), view->show_menu);
    QStringList texts;
    for (QAction *a : view->show_menu->actions()) {
        auto *box = qobject_cast<QCheckBox *>(qobject_cast<QWidgetAction *>(a)->defaultWidget());
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(box->objectName(), QStringLiteral("PlotMenuButton"));
        texts << box->text();
    }
    EXPECT_EQ(texts, (QStringList{"MACHINE", "TRAVEL AREA", "WCS ORIGIN", "TOOL POSITION", "CUTTING AREA", "TOOLPATH"}));

    // Gives every part something to draw: the travel for the machine and its box, the offsets for
    // the arrows, a position for the cone, a program for the toolpath and cutting box. The offsets
    // must not be zero, as a first report of zeros draws no arrows.
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    view->update_wcs_offsets({10, 10, -100, 0});
    view->update_mcs({0, 0, 0, 0});
    load(write("G1 X10 Y10 Z-1 F100\n"));
    // The tool switch is left out because its cone does not vanish at once; it is tested by itself
    // below.
    const std::pair<QCheckBox *, PlotRole> switches[] = {
        {view->machine_button, PlotRole::Machine},       {view->travel_button, PlotRole::TravelBox},
        {view->origin_button, PlotRole::OriginArrow},    {view->cutting_button, PlotRole::CuttingBox},
        {view->toolpath_button, PlotRole::Toolpath},
    };
    for (const auto &[box, role] : switches) {
        SCOPED_TRACE(box->text().toStdString());
        // Without this, a part that was never drawn would pass as hidden.
        EXPECT_FALSE(nodes(role).empty());
        box->click();
        settle();
        EXPECT_TRUE(nodes(role).empty());
        // The second click also leaves the box checked, so the next part is tested with the others
        // shown.
        box->click();
        settle();
        EXPECT_FALSE(nodes(role).empty());
    }
    // The cone goes at its next update outside the half-second limit.
    view->tool_button->click();
    // The test's own clock is moved by 1000 ms, well past the half second, so no real time has to
    // pass.
    clock.advance(1000);
    view->update_mcs({5, 5, 5, 0});
    settle();
    EXPECT_FALSE(node(PlotRole::ToolCone));
}

// Looks at the direct items of the layout only. Spacers and nested layouts have a null widget, so
// they never match a real one, but a null w would match the first of them.
int stretchOf(QBoxLayout *layout, QWidget *w)
{
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->widget() == w)
            return layout->stretch(i);
    }
    // Cannot be mistaken for a stretch, which is zero or more.
    return -1;
}

TEST_F(PlotPanel, PortraitAndLandscapeLayouts)
{
    auto *column = qobject_cast<QVBoxLayout *>(view->plotWidget->layout());
    ASSERT_TRUE(column);
    // Item 0 is the row of buttons; it shares the height with the canvas at 1 to 10.
    EXPECT_EQ(column->stretch(0), 1);
    EXPECT_EQ(stretchOf(column, view->canvasArea), 10);
    EXPECT_EQ(view->canvasArea->minimumSize(), QSize(100, 100));
    auto *row = qobject_cast<QHBoxLayout *>(column->itemAt(0)->layout());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->count(), 10); // three modes, spacer, four views, spacer, show
    EXPECT_EQ(stretchOf(row, view->rotateButton), 6);
    EXPECT_EQ(stretchOf(row, view->fit_view_button), 4);
    EXPECT_EQ(stretchOf(row, view->show_button), 2);
    // Index 3 is the spacer after the three mode buttons, which has no widget to search for and is
    // reached by position.
    EXPECT_EQ(row->stretch(3), 1);

    // Switches to landscape. The layout pointers from before belong to the portrait panel and are
    // fetched again below.
    restart(false);
    EXPECT_EQ(view->icon_size, 25);
    EXPECT_EQ(view->fit_machine_button->minimumHeight(), 25);
    column = qobject_cast<QVBoxLayout *>(view->plotWidget->layout());
    row = qobject_cast<QHBoxLayout *>(column->itemAt(0)->layout());
    // Here the buttons are nested in one item, with the show button beside them at 6 to 1.
    ASSERT_EQ(row->count(), 2);
    EXPECT_EQ(row->stretch(0), 6);
    EXPECT_EQ(stretchOf(row, view->show_button), 1);
    auto *rows = qobject_cast<QVBoxLayout *>(row->itemAt(0)->layout());
    ASSERT_TRUE(rows);
    // Counts of 3 and 4 leave no room for the spacers that part the groups in portrait.
    EXPECT_EQ(rows->itemAt(0)->layout()->count(), 3);
    EXPECT_EQ(rows->itemAt(1)->layout()->count(), 4);
    EXPECT_EQ(rows->stretch(0), rows->stretch(1));
}

} // namespace
