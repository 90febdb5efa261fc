#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class ControllerModel;
class JoggingWidget;
class LoopingVideoWidget;
class QLabel;
class QPushButton;
class QStackedWidget;

enum class ToolSetterWizardCards { INTRO = 1, JOG_XY, JOG_Z, CENTER, DONE };

// Teaches where the tool setter stands: the operator jogs over it, sets the clearance
// height and centres the tool; the position is stored as the start of every automatic
// tool-length measurement. No procedure runs behind the page.
class MessageToolSetterWizard : public QWidget {
    Q_OBJECT
public:
    MessageToolSetterWizard(QWidget *parent, ControllerModel *controller);

    // [X, Y, Z] in machine millimetres, as taken so far.
    QList<double> toolset_location{0.0, 0.0, 0.0};
    ToolSetterWizardCards current_card = ToolSetterWizardCards::INTRO;
    const QMap<ToolSetterWizardCards, QString> messages;

    QLabel *message = nullptr;
    QStackedWidget *cards = nullptr;
    LoopingVideoWidget *intro_video = nullptr;
    LoopingVideoWidget *jog_video = nullptr;
    JoggingWidget *jog_pad = nullptr;
    QList<QLabel *> position_values;
    QPushButton *next_button = nullptr;
    QPushButton *cancel_button = nullptr;

public slots:
    void show_card(ToolSetterWizardCards card);
    void handle_continue();
    void abort();
    void update_msg(const QString &msg);
    void save_toolset_position();

signals:
    void dismiss();

private:
    QWidget *build_jog_card(bool portrait);
    QWidget *build_done_card();

    ControllerModel *controller;
};
