/*
 * Shows a read-only log above a Clear and a Dismiss button. Text comes in through addText or is
 * written straight into the log widget by its holder, while both buttons only pass the request on:
 * one to the controller, the other as the dismiss signal.
 */
#include "ui/system/MessageErrorLog.h"

#include "core/ControllerModel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/TestTrace.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

MessageErrorLog::MessageErrorLog(QWidget *parent, ControllerModel *controller_)
    : QWidget(parent)
    , controller(controller_)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("Error Log"), this);
    title->setObjectName(QStringLiteral("FirmwareTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    log = new QPlainTextEdit(this);
    log->setObjectName(QStringLiteral("Firmware"));
    log->setReadOnly(true);
    log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(log);

    auto *clear = new ResizablePushButton(QStringLiteral("Clear"), this);
    auto *dismissButton = new ResizablePushButton(QStringLiteral("Dismiss"), this);
    for (ResizablePushButton *button : {clear, dismissButton}) {
        button->setFixedHeight(portrait ? 60 : 40);
        button->setMaxFontSize(portrait ? 28 : 24);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        set_widget_style(button, QStringLiteral("JogButton"));
    }
    layout->addWidget(clear);
    layout->addSpacing(10);
    layout->addWidget(dismissButton);

    // The page does not empty its own text here; it only asks the controller to clear the error
    // log.
    connect(clear, &QPushButton::clicked, this, [this] { controller->clear_error_log(); });
    connect(dismissButton, &QPushButton::clicked, this, &MessageErrorLog::dismiss);
}

// Backs the `log` property, so code that knows the page only as a QObject can reach the widget
// through property("log").
QObject *MessageErrorLog::logObject() const
{
    return log;
}

void MessageErrorLog::addText(const QString &text)
{
    // At the end, wherever a tap left the cursor: the log reads in order of arrival.
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    // The maximum is read after the insertion, when it already counts the new lines.
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    traceText("ERROR", "log", log->toPlainText());
}
