/*
 * Builds a fixed error page in its constructor and passes the button's click on as the dismiss
 * signal; the page does not hide or delete itself, so its owner has to act on that signal.
 */
#include "ui/system/MessageDisconnect.h"

#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/SystemIcon.h"
#include "ui/system/TestTrace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kButtonWidth = 600;
constexpr int kButtonHeight = 90;
} // namespace

MessageDisconnect::MessageDisconnect(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();

    auto *title = new QLabel(QStringLiteral("CONTROLLER ERROR"), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(40);

    // pixel_size has its default before the constructor body runs, so a value set on the finished
    // page does not resize the icon.
    layout->addWidget(systemIcon(QStringLiteral("res/usb_error.svg"), pixel_size, this), 0, Qt::AlignHCenter);
    layout->addSpacing(40);

    auto *text = new QLabel(QStringLiteral("Communication has been lost with the controller.\n"), this);
    text->setObjectName(QStringLiteral("MessageText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch();

    auto *button = new ResizablePushButton(QStringLiteral("Dismiss"), this);
    button->setMaxFontSize(32);
    button->setFixedSize(kButtonWidth, kButtonHeight);
    set_widget_style(button, QStringLiteral("KeyboardButtonRed"));
    // The button has a fixed width, so the stretches on both sides of it keep it in the middle of
    // the row.
    auto *row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(button);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();

    connect(button, &QPushButton::clicked, this, &MessageDisconnect::dismiss);
    traceText("DISCONNECT", "title", title->text());
}
