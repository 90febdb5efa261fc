#pragma once
#include "ui/kit/ScreenFit.h"

#include <QWidget>

// The look every modal dialog of the program shares: frameless, on top of all other
// windows, application-modal, and never larger than or across the edge of its screen.
inline void make_kit_modal(QWidget *dialog)
{
    keep_on_screen(dialog);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    dialog->setWindowModality(Qt::ApplicationModal);
}
