#pragma once
#include "core/MessageArgs.h"

#include <QList>
#include <QString>
#include <QWidget>

class ControllerModel;
class LoopingVideoWidget;
class ProcedurePageGuard;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedLayout;
class ToolCard;

// The page of a manual tool change: a six-step checklist, the procedure's message, and
// one of four cards (instruction clip, move to the change position, error, the tool to
// insert or remove). OK tells the procedure the tool was changed; Abort ends the run.
// A passive view: it sends nothing to the board and closes only when the procedure
// asks the host to close it.
class MessageManualToolChange : public QWidget {
    Q_OBJECT
public:
    MessageManualToolChange(QWidget *parent, ControllerModel *controller);

    static const QStringList &step_texts();

    int icon_size = 160;

    LoopingVideoWidget *clip() const { return m_clip; }
    LoopingVideoWidget *toolClip() const { return m_toolClip; }
    ToolCard *toolCard() const { return m_toolCard; }
    QLabel *message() const { return m_message; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *abortButton() const { return m_abort; }
    int currentCard() const;
    bool isChecked(int step) const;
    QLabel *currentValue(int axis) const { return m_current.value(axis); }
    QLabel *targetValue(int axis) const { return m_target.value(axis); }

public slots:
    void update_msg(const QString &msg);
    void show_card(ManualToolChangeCards card);
    void update_target(const QList<double> &target);
    void update_position(const QList<double> &pos);
    void set_checked(int step_num);
    void user_confirm();
    void abort();

signals:
    void dismiss();

private:
    QWidget *buildCards();
    void showToolCard(const QString &clip, const QString &toolKey);
    void setValues(const QList<QLabel *> &labels, const QList<double> &values);

    ControllerModel *m_controller;
    ProcedurePageGuard *m_guard;
    QGroupBox *m_checklist = nullptr;
    QList<QLabel *> m_checks;
    QList<bool> m_ticked;
    QLabel *m_message = nullptr;
    QStackedLayout *m_stack = nullptr;
    LoopingVideoWidget *m_clip = nullptr;
    LoopingVideoWidget *m_toolClip = nullptr;
    ToolCard *m_toolCard = nullptr;
    QList<QLabel *> m_current;
    QList<QLabel *> m_target;
    QPushButton *m_ok = nullptr;
    QPushButton *m_abort = nullptr;
};
