#pragma once
#include <QList>
#include <QString>
#include <QWidget>

class ControllerModel;
class ProcedurePageGuard;
class QGroupBox;
class QLabel;
class QPushButton;
class StatusMini;

// The page of the state restore before a start at a line: the nine restore steps,
// ticked as the procedure leaves each, its current activity and a compact read-out.
// ABORT ends the restore; the procedure closes the page.
class MessageRecoverState : public QWidget {
    Q_OBJECT
public:
    MessageRecoverState(QWidget *parent, ControllerModel *controller);

    static const QStringList &step_texts();

    QList<QLabel *> check_labels;

    bool isChecked(int step) const { return m_ticked.value(step, false); }
    QLabel *message() const { return m_message; }
    QGroupBox *checklist() const { return m_checklist; }
    QWidget *contentColumn() const { return m_content; }
    QPushButton *abortButton() const { return m_abort; }

public slots:
    void set_checked(int step_num);
    void update_msg(const QString &msg);
    void handle_abort();

signals:
    void dismiss();

private:
    ControllerModel *m_controller;
    ProcedurePageGuard *m_guard;
    QList<bool> m_ticked;
    QGroupBox *m_checklist = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_message = nullptr;
    StatusMini *m_readout = nullptr;
    QPushButton *m_abort = nullptr;
};
