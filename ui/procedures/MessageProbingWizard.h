#pragma once
#include "core/MessageArgs.h"

#include <QMap>
#include <QString>
#include <QWidget>

class ControllerModel;
class JoggingWidget;
class LoopingVideoWidget;
class ProcedurePageGuard;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ResizablePushButton;
class ToolSelector;

// The probing wizard: walks the operator card by card to the plate (jog pad), through
// the probe-contact test and, for an X-Y-Z probe, the tool-diameter picker, then raises
// `probe_start`; from there the probing run chooses the cards. CANCEL raises `abort`; the
// run closes the page.
class MessageProbingWizard : public QWidget {
    Q_OBJECT
public:
    MessageProbingWizard(QWidget *parent, ControllerModel *controller, bool skip_tool_select, bool rotary_mode);

    static const QMap<ProbingWizardCards, QString> &messages();

    const bool skip_tool_select;
    const bool rotary_mode;
    ProbingWizardCards current_card = ProbingWizardCards::JOG_POSITION;
    bool probe_state = false;

    LoopingVideoWidget *video() const { return m_video; }
    JoggingWidget *jogPad() const { return m_jog; }
    ToolSelector *toolSelector() const { return m_selector; }
    ResizablePushButton *skipButton() const { return m_skip; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *message() const { return m_message; }

public slots:
    void show_card(ProbingWizardCards card);
    void handle_continue();
    void handle_probe_state(int state);
    void abort();
    void update_msg(const QString &msg);

signals:
    void dismiss();

private:
    void playClip(const char *file);
    void capVideo(int side);

    ControllerModel *m_controller;
    ProcedurePageGuard *m_guard;
    bool m_portrait;
    QLabel *m_message = nullptr;
    LoopingVideoWidget *m_video = nullptr;
    JoggingWidget *m_jog = nullptr;
    ToolSelector *m_selector = nullptr;
    ResizablePushButton *m_skip = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_cancel = nullptr;
};
