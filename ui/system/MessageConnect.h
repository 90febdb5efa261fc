#pragma once
#include "core/link/CommResult.h"

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class CommPort;
class ControllerModel;
class LoopingVideoWidget;

// Shown when a search found no board: searches again by itself, shows each port found
// and how its identification ended, and lets the operator search again or, after a
// search that listed no port at all, work without a board.
class MessageConnect : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAutoDetectMs = 100;

    MessageConnect(QWidget *parent, ControllerModel *controller, bool autoDetect);

    ControllerModel *controller;
    CommPort *comm;
    QPlainTextEdit *log = nullptr;
    QPushButton *detect_button = nullptr;
    QPushButton *dismiss_button = nullptr;
    LoopingVideoWidget *video = nullptr;

public slots:
    void detect_controller();
    void new_comm_list(const QStringList &comm_list);
    void comm_open_event(const QString &text);
    void connect_state_event(CommResult result);
    void handle_dismiss();

signals:
    void dismiss();

private:
    void buildPortrait(QWidget *icon, QWidget *title);
    void buildLandscape(QWidget *icon, QWidget *title);
    void appendLine(const QString &line);
    void insertText(const QString &text);
    void logChanged();
    void setButton(QPushButton *button, bool enabled, const QString &style);
};
