#pragma once
#include "core/MessageArgs.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class ControllerModel;
class ProcedurePageGuard;
class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedLayout;
class StatusMini;
class ToolCard;

// The page of an automatic tool change on the RapidChange magazine: the load or unload
// checklist, keyed by the changer's state ids and ticked as it enters them, the
// procedure's message, the tool with its picture and a compact read-out. A passive view;
// Abort ends the run.
class MessageEasyAtcToolChange : public QWidget {
    Q_OBJECT
public:
    MessageEasyAtcToolChange(QWidget *parent, ControllerModel *controller);

    using Checklist = QList<QPair<QString, QString>>; // (state id, row text)
    static const Checklist &load_checklist();
    static const Checklist &unload_checklist();
    // The state ids the tick rule knows, in the changer's order.
    static const QStringList &state_order();

    int icon_size = 160;

    QGroupBox *checklistGroup() const { return m_group; }
    // The state ids of the rows shown and which of them are ticked.
    QStringList rows() const { return m_rowIds; }
    QStringList tickedRows() const;
    QLabel *message() const { return m_message; }
    ToolCard *toolCard() const { return m_toolCard; }
    QPushButton *abortButton() const { return m_abort; }

public slots:
    void set_action(const QString &action);
    void set_checked(const QString &current_state_id);
    void update_msg(const QString &msg);
    void show_card(EasyAtcToolChangeCards card);
    void abort();

signals:
    void dismiss();

private:
    void load_checklist(const Checklist &list);

    ControllerModel *m_controller;
    ProcedurePageGuard *m_guard;
    QGroupBox *m_group = nullptr;
    QFormLayout *m_form = nullptr;
    QStringList m_rowIds;
    QHash<QString, QLabel *> m_checks;
    QHash<QString, bool> m_ticked;
    QLabel *m_message = nullptr;
    QStackedLayout *m_stack = nullptr;
    ToolCard *m_toolCard = nullptr;
    StatusMini *m_readout = nullptr;
    QPushButton *m_abort = nullptr;
};
