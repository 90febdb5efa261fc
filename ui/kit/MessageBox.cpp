#include "ui/kit/MessageBox.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ModalFlags.h"

MessageBox::MessageBox(QWidget *parent, const QString &title, const QString &msgText) : QMessageBox(parent)
{
    _enableBlur();
    make_kit_modal(this);
    setText(msgText);
    setWindowTitle(title);
    setStandardButtons(QMessageBox::Ok);
    exec();
    _disableBlur();
}

InfoBox::InfoBox(QWidget *parent, const QString &title, const QString &msgText) : QMessageBox(parent)
{
    _enableBlur();
    make_kit_modal(this);
    setText(msgText);
    setWindowTitle(title);
    setStandardButtons(QMessageBox::NoButton);
    exec();
    _disableBlur();
}
