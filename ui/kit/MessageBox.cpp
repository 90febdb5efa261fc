/*
 * Shows modal boxes from within their own constructors. Each constructor passes its box to
 * run_blurred, which sets it up, blocks in exec and lifts the blur afterwards. The box is
 * therefore already closed when the constructor returns.
 */
#include "ui/kit/MessageBox.h"

#include "core/ResourcePath.h"
#include "ui/kit/Blur.h"
#include "ui/kit/ModalFlags.h"

#include <QAbstractButton>

namespace {

// Runs `box` with the main window blurred; returns once it is closed.
void run_blurred(QMessageBox *box, const QString &title, const QString &msgText,
                 QMessageBox::StandardButtons buttons, Qt::TextFormat format = Qt::AutoText)
{
    _enableBlur();
    make_kit_modal(box);
    box->setTextFormat(format);
    box->setText(msgText);
    box->setWindowTitle(title);
    // Must come before the button lookup below, which finds no OK button until it is added, and
    // none at all for NoButton.
    box->setStandardButtons(buttons);
    // Our picture, not the platform theme's, on the one button.
    if (QAbstractButton *ok = box->button(QMessageBox::Ok)) {
        ok->setIcon(QIcon(resource_path(QStringLiteral("res/check.svg"))));
        ok->setIconSize(QSize(32, 32));
    }
    box->exec();
    _disableBlur();
}

} // namespace

MessageBox::MessageBox(QWidget *parent, const QString &title, const QString &msgText) : QMessageBox(parent)
{
    run_blurred(this, title, msgText, QMessageBox::Ok);
}

MessageBox::MessageBox(QWidget *parent, const QString &title, const QString &msgText, Qt::TextFormat format)
    : QMessageBox(parent)
{
    run_blurred(this, title, msgText, QMessageBox::Ok, format);
}

MessageBox::MessageBox(QWidget *parent, const QString &title, const QString &msgText, QPointer<QMessageBox> &shown)
    : QMessageBox(parent)
{
    // Set before the blocking call: the caller gets no other handle on the box while it is open.
    shown = this;
    run_blurred(this, title, msgText, QMessageBox::Ok);
}

InfoBox::InfoBox(QWidget *parent, const QString &title, const QString &msgText) : QMessageBox(parent)
{
    run_blurred(this, title, msgText, QMessageBox::NoButton);
}
