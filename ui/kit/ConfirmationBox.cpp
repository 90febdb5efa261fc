/*
 * Builds a Yes/No message box with its own pictures and runs it over the blurred main window. The
 * constructor switches the blur on and getAnswer() switches it off after exec(), so a box that is
 * built must also be asked.
 */
#include "ui/kit/ConfirmationBox.h"

#include "core/ResourcePath.h"
#include "ui/kit/Blur.h"
#include "ui/kit/ModalFlags.h"

#include <QAbstractButton>
#include <QPainter>
#include <QSvgRenderer>

namespace {
constexpr int kIconSide = 64;
}

ConfirmationBox::ConfirmationBox(QWidget *parent, const QString &title, const QString &msgText)
    : QMessageBox(parent)
{
    _enableBlur();
    // Our own picture: Qt's stock icons are drawn for a light desktop theme.
    QPixmap question(kIconSide, kIconSide);
    // A new pixmap holds undefined pixels, so it is cleared before painting; if the SVG does not
    // load, the icon stays transparent.
    question.fill(Qt::transparent);
    QSvgRenderer renderer(resource_path(QStringLiteral("res/question.svg")));
    if (renderer.isValid()) {
        QPainter painter(&question);
        renderer.render(&painter);
    }
    setIconPixmap(question);
    setText(msgText);
    setWindowTitle(title);
    setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Our pictures on the buttons too, instead of the platform theme's.
    button(QMessageBox::Yes)->setIcon(QIcon(resource_path(QStringLiteral("res/check.svg"))));
    button(QMessageBox::No)->setIcon(QIcon(resource_path(QStringLiteral("res/cancel.svg"))));
    for (QAbstractButton *b : buttons())
        b->setIconSize(QSize(kIconSide / 2, kIconSide / 2));
    make_kit_modal(this);
}

QMessageBox::StandardButton ConfirmationBox::getAnswer()
{
    exec();
    _disableBlur();
    // When no button was clicked, the answer counts as No.
    return clickedButton() ? standardButton(clickedButton()) : QMessageBox::No;
}

void ConfirmationBox::resizeEvent(QResizeEvent *event)
{
    QMessageBox::resizeEvent(event);
    // QMessageBox fixes its own size when it lays itself out, so the width is set again here. The
    // test stops the resize this causes from setting it once more.
    if (minimumWidth() != kWidth || maximumWidth() != kWidth)
        setFixedWidth(kWidth);
}
