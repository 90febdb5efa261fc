#pragma once
#include "core/state/MachineGate.h"
#include "procedures/atc/WizardAction.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class Clock;
class ControllerModel;
class JoggingWidget;
class LoopingVideoWidget;
class QLabel;
class QGroupBox;
class QPushButton;
class QStackedWidget;
class RapidChangeAtcSetupWizardController;
class ResizablePushButton;
class StatusMini;

enum class RapidChangeSetupWizardCards {
    INTRO = 1,
    PREP,
    LOCATE_POCKET,
    REMOVE_LOCATOR,
    SET_REFERENCE,
    FIND_SENSOR,
    FIND_ENGAGE,
    DONE
};

// Sets up one RapidChange tool changer card by card: the operator jogs to each pocket and
// to the reference height and saves them; the machine then finds the collet sensor heights
// and tests the engage height for a chosen offset. Each machine move is one set-up action,
// built afresh; the page sends nothing to the board itself.
class MessageRapidChangeAtcWizard : public QWidget {
    Q_OBJECT
public:
    MessageRapidChangeAtcWizard(QWidget *parent, ControllerModel *controller, int target_atc);

    const int target_atc;
    int current_pocket = 1;
    RapidChangeSetupWizardCards current_card = RapidChangeSetupWizardCards::INTRO;
    double offset_height = 22;
    double custom_offset = 25;
    QPointer<RapidChangeAtcSetupWizardController> atc_controller;
    const int icon_size = 40;
    const QMap<RapidChangeSetupWizardCards, QString> messages;

    QLabel *message = nullptr;
    QStackedWidget *cards = nullptr;
    LoopingVideoWidget *intro_video = nullptr;
    LoopingVideoWidget *position_video = nullptr;
    JoggingWidget *jog_pad = nullptr;
    QGroupBox *jog_group = nullptr;
    QGroupBox *position_group = nullptr;
    StatusMini *position_readout = nullptr;
    QGroupBox *saved_group = nullptr;
    QLabel *saved_x = nullptr;
    QLabel *saved_y = nullptr;
    QLabel *saved_z = nullptr;
    QList<QWidget *> saved_x_row;
    QList<QWidget *> saved_y_row;
    QList<QWidget *> saved_z_row;
    QPushButton *go_button = nullptr;
    ResizablePushButton *offset_27 = nullptr;
    ResizablePushButton *offset_22 = nullptr;
    ResizablePushButton *offset_custom = nullptr;
    QPushButton *continue_button = nullptr;
    QPushButton *skip_button = nullptr;
    QPushButton *cancel_button = nullptr;

    // Whether a set-up action is driving the machine now, or waits to start.
    bool action_running() const;
    // The largest custom offset the engage test may plunge by (mm).
    double deepest_offset() const;
    // The clock of the actions' deadlines (the system clock unless a test drives it).
    void set_clock(const Clock *clock) { m_clock = clock; }

public slots:
    void show_card(RapidChangeSetupWizardCards card);
    void handle_continue();
    void handle_skip();
    void handle_position_button();
    void handle_offset_button(const QString &value);
    void handle_atc_action_success();
    void handle_atc_action_fail(const QString &message);
    void handle_current_units(const QString &units);
    void abort();

signals:
    void dismiss();

private:
    QWidget *build_intro_card();
    QWidget *build_position_card(bool portrait);
    QWidget *build_offset_card(bool portrait);
    QWidget *build_done_card();
    QWidget *build_sensor_card(bool portrait);
    void advance_pocket();
    // False (after a message) when the machine is not free to take.
    bool start_action(WizardAction action);
    bool run_action(WizardAction action);
    void end_action();
    void handle_mach_state(MachState state);
    void refresh_saved_values();
    void select_offset(ResizablePushButton *selected);
    void set_continue(const QString &text, const QString &picture);
    void update_action_buttons();
    bool confirm_move(const QString &text);
    QVariantMap record() const;

    ControllerModel *controller;
    const Clock *m_clock = nullptr;
    bool m_closed = false;
    // The page itself holds nothing: each action holds the machine while it runs, and the
    // operator jogs, or does anything else, between them. An action asked for while the
    // board still leaves the mode the last one left starts once the board is idle.
    std::optional<WizardAction> m_waiting;
    bool m_leftMode = false;
};
