#pragma once
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class QAbstractButton;
class ControllerModel;

// Beside a message page that covers the window, while the machine is not at rest: the
// window's stop controls again (the run page's PAUSE and CANCEL while a job is on, the
// navigation bar's ABORT). Each looks and is enabled as the control it stands for, and a
// press on it is a press on that control: the same feed hold, cancel or abort. At rest
// the bar takes no room.
class StopBar : public QWidget {
    Q_OBJECT
public:
    // Any of the controls may be missing (a page built without them).
    StopBar(QWidget *parent, ControllerModel *controller, std::function<bool()> atRest, QAbstractButton *pause,
            QAbstractButton *cancel, QAbstractButton *abort);

    QAbstractButton *pauseButton() const { return m_pause; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    QAbstractButton *abortButton() const { return m_abort; }

    // A message page covers the window (or no longer does).
    void setCovered(bool covered);
    // Shows what the machine's state asks for now.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *standIn(QAbstractButton *original);

    ControllerModel *m_controller;
    std::function<bool()> m_atRest;
    QList<std::pair<QPointer<QAbstractButton>, QAbstractButton *>> m_pairs;
    QAbstractButton *m_pause = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QAbstractButton *m_abort = nullptr;
    QWidget *m_row = nullptr;
    bool m_covered = false;
    // While covered: follows the machine between busy and at rest.
    QTimer m_check;
};
