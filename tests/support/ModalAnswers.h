#pragma once
// Answers the modal dialogs that open while it lives, one action per dialog, in order;
// records "title|text" of every message box. An unexpected dialog is closed, so the test
// goes on and fails on what it checks.
#include <QAbstractButton>
#include <QApplication>
#include <QByteArrayList>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace modaltest {

class Answers : public QObject {
public:
    using Action = std::function<void(QWidget *modal)>;
    // `passOver`: the classes of modal windows that ask nothing (a progress dialog).
    explicit Answers(QList<Action> actions = {}, QByteArrayList passOver = {})
        : m_actions(std::move(actions)), m_passOver(std::move(passOver))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == m_last)
                return;
            for (const QByteArray &name : m_passOver)
                if (modal->inherits(name.constData()))
                    return;
            m_last = modal;
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                seen << box->windowTitle() + QLatin1Char('|') + box->text();
            if (m_actions.isEmpty()) {
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    box->done(QMessageBox::Cancel);
                else if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                return;
            }
            m_actions.takeFirst()(modal);
        });
        m_timer.start(5);
    }
    QStringList seen;

private:
    QList<Action> m_actions;
    QByteArrayList m_passOver;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

inline Answers::Action press(QMessageBox::StandardButton button)
{
    return [button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->done(button);
    };
}

inline Answers::Action ok() { return press(QMessageBox::Ok); }

// Types `text` into the entry dialog (number pad or keyboard) and accepts it.
inline Answers::Action type(const QString &text)
{
    return [text](QWidget *modal) {
        auto *entry = modal->findChild<QLineEdit *>();
        auto *accept = modal->findChild<QPushButton *>(QStringLiteral("KeypadButtonGreen"));
        ASSERT_TRUE(entry && accept);
        entry->setText(text);
        accept->click();
    };
}

} // namespace modaltest
