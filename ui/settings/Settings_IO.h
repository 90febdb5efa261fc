#pragma once
#include <QList>
#include <QStringList>
#include <QWidget>

class ControllerModel;
class ResizableCheckButton;
class ResizablePushButton;

// The "I/O" tab: inverting any of the eight inputs (one mask, setting 28) and naming
// the four outputs (kept by the program only).
class Settings_IO : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 12;

    Settings_IO(QWidget *parent, ControllerModel *controller);

    // A name as stored: at most 12 characters, or the first 12 followed by "...".
    static QString fitted_name(const QString &typed);

    QList<ResizableCheckButton *> invert_buttons;
    QList<ResizablePushButton *> output_buttons;

public slots:
    void invert_input(int input, bool state);
    void set_output_name(int output);

signals:
    // A numbered setting went to the board.
    void setting_sent();

private:
    ControllerModel *m_controller;
    QStringList m_names;
};
