#pragma once
// Answers the next number pad opened below `owner`: types `text` and accepts it, or
// cancels when `text` is empty.
#include "ui/kit/NumericEntry.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

inline void answerKeypad(QWidget *owner, const QString &text, QString *initial = nullptr)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [owner, text, timer, initial] {
        auto *entry = owner->findChild<NumericEntry *>();
        if (!entry || !entry->dialog() || !entry->dialog()->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        if (initial)
            *initial = entry->entry()->text();
        if (text.isEmpty()) {
            entry->cancelKey()->click();
            return;
        }
        entry->entry()->selectAll();
        QTest::keyClicks(entry->entry(), text);
        entry->acceptKey()->click();
    });
    timer->start(10);
}
