#pragma once
// Helpers for driving the kit's modal dialogs from a test: the action runs inside the
// dialog's own event loop once the dialog is the active modal window.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace kittest {

// Runs `action` with the active modal widget as soon as there is one.
inline void when_modal(std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

// Window flags and modality every kit dialog must have.
inline bool is_kit_modal(const QWidget *w)
{
    return (w->windowFlags() & Qt::FramelessWindowHint) && (w->windowFlags() & Qt::WindowStaysOnTopHint) &&
           w->windowModality() == Qt::ApplicationModal;
}

} // namespace kittest
