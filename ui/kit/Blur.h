#pragma once

class QWidget;

// The one blur that lies over the main window while a modal dialog is open. It is a
// plain on/off switch, not a count. The main window is grabbed, blurred and shown as an
// overlay, so an OpenGL canvas (which Qt's graphics effects skip) is blurred too.
void init_blur(QWidget *mainWindow);
// Switch the blur on / off; both do nothing before init_blur.
void _enableBlur();
void _disableBlur();

namespace Blur {
constexpr int kRadius = 10;
// Whether the blur is on now (false before init_blur).
bool is_enabled();
// The overlay widget (a child of the main window), or none before init_blur.
QWidget *overlay();
// Forget the main window and the overlay (for tests and shutdown).
void reset();
} // namespace Blur
