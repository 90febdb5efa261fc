#pragma once
#include <QWidget>

// The look every modal dialog of the program shares: frameless, on top of all other
// windows, application-modal.
inline void make_kit_modal(QWidget *dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    dialog->setWindowModality(Qt::ApplicationModal);
}
