#include "ui/kit/ConfirmationBox.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ModalFlags.h"

#include <QAbstractButton>

ConfirmationBox::ConfirmationBox(QWidget *parent, const QString &title, const QString &msgText)
    : QMessageBox(parent)
{
    _enableBlur();
    setIcon(QMessageBox::Question);
    setText(msgText);
    setWindowTitle(title);
    setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    make_kit_modal(this);
}

QMessageBox::StandardButton ConfirmationBox::getAnswer()
{
    exec();
    _disableBlur();
    return clickedButton() ? standardButton(clickedButton()) : QMessageBox::No;
}

void ConfirmationBox::resizeEvent(QResizeEvent *event)
{
    QMessageBox::resizeEvent(event);
    if (minimumWidth() != kWidth || maximumWidth() != kWidth)
        setFixedWidth(kWidth);
}
