#pragma once
#include "core/MessageTypes.h"
#include "ui/shell/DelayedCall.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;
class ControllerModel;

// The host of the full-screen message pages: shows one page at a time, decides by rank
// whether a request for another page replaces the one shown, builds each page itself and
// routes later requests of the shown type to it as updates. It also keeps the error log
// and, after the motor-error page closes with the errors cleared, offers to home.
//
// A page the operator did not ask for (the error log, the first-run wizard) never takes the window from the stop controls nor ends a procedure's page:
// while anything holds or moves the machine, a procedure's page is up or a homing the
// operator agreed to is about to start, it waits, its text is told by `notice`, and it
// opens once the machine is at rest. The error log also waits under a more urgent page.
class MessageView : public QWidget {
    Q_OBJECT
public:
    MessageView(QWidget *parent, ControllerModel *controller);

    // Rank of a message type; smaller is more urgent.
    static int message_priority(MessageTypes type);
    // Raised by the program on its own, not by the operator's request.
    static bool unasked(MessageTypes type);
    // A guided procedure's page.
    static bool procedurePage(MessageTypes type);
    // Nothing holds the machine and the board is not moving (or there is no board).
    bool machineAtRest() const;
    // The unasked pages waiting for the machine to come to rest.
    QList<MessageTypes> waiting() const { return m_waiting.keys(); }

    std::optional<MessageTypes> current_message;
    QPointer<QWidget> current_widget;
    QString error_log;
    QPointer<QObject> homing_controller;

    // The modal boxes of the dismissal follow-ups and the homing run. Tests replace them.
    struct Dialogs {
        std::function<void(QWidget *parent, const QString &title, const QString &text)> inform;
        std::function<bool(QWidget *parent, const QString &title, const QString &text)> ask;
    };
    static Dialogs kitDialogs();
    void setDialogs(Dialogs dialogs) { m_dialogs = std::move(dialogs); }
    void setDelayedCall(DelayedCall call) { m_delayed = std::move(call); }

public slots:
    // [type, arguments or nothing]
    void show_message(const QVariantList &request);
    void dismiss_message();
    // Closes the page shown only when it is of the type `only` (any page without one).
    void dismiss_message_of(std::optional<MessageTypes> only);
    void add_error(const QString &text);
    void clear_error_log();

    void delayed_homing();
    void handle_homing_success();
    void handle_homing_failure(const QString &text);

signals:
    void show_event();
    void dismiss_event();
    // A text the operator should read now, while its page waits.
    void notice(const QString &text);

private:
    void submit(std::function<void()> operation);
    void showNow(MessageTypes type, const std::optional<QVariantList> &args);
    void dismissNow();
    void runFollowUp(MessageTypes type);
    bool hasConstructorArgs(MessageTypes type, const std::optional<QVariantList> &args) const;
    void applyUpdate(MessageTypes type, const std::optional<QVariantList> &args, bool justBuilt);
    bool callPage(const char *method, QGenericArgument arg = QGenericArgument(nullptr));
    // Runs `call` shortly, if the page shown now is still the one shown then.
    void callShownPageLater(std::function<void()> call);
    void refillErrorPage();
    void clearErrorPage();
    void dropHomingRun();
    bool mustWait(MessageTypes type) const;
    // Opens the most urgent waiting page once nothing keeps it waiting.
    void releaseWaiting();

    ControllerModel *m_controller;
    QVBoxLayout *m_layout;
    Dialogs m_dialogs;
    DelayedCall m_delayed;
    // Requests that arrive while one is being handled (a follow-up box runs a nested
    // event loop, and a page may answer an update with `dismiss` at once) wait here
    // and run, in order, once it has finished.
    QList<std::function<void()>> m_pending;
    bool m_busy = false;
    QMap<MessageTypes, std::optional<QVariantList>> m_waiting;
    // The operator agreed to home after a drive fault; the run has not started yet.
    bool m_homingAgreed = false;
    QTimer m_restCheck;
};
