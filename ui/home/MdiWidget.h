#pragma once
#include "core/events/MachState.h"

#include <QWidget>

class CommPort;
class MachineGate;
class ControllerModel;
class KeyboardWidget;
class QListWidgetItem;
class QPushButton;
class ResizableLineEdit;
class ResizableListWidget;
class SvgButton;

// Manual data input: one G-code line at a time sent to the board, with a history of the
// lines entered since the program started. Portrait carries the on-screen keyboard.
class MdiWidget : public QWidget {
    Q_OBJECT
public:
    MdiWidget(QWidget *parent, ControllerModel *controller);

    // The longest line the link can carry: the frame's 16-bit length covers the start,
    // length, type and end bytes, the ">" and the line's UTF-8 bytes.
    static constexpr int kMaxLineBytes = 0xFFFF - 5 - 1;

    ResizableLineEdit *entryBox = nullptr;
    ResizableListWidget *mdi_history = nullptr;
    SvgButton *mdi_execute = nullptr;
    KeyboardWidget *keyboard() const { return m_keyboard; }
    QPushButton *clearButton() const { return m_clear; }
    MachState mach_state = MachState::NONE;

public slots:
    void mdi_execute_cmd();
    void history_clicked(QListWidgetItem *item);
    void mdi_history_clear();
    void set_execute_enabled(bool enabled);
    void update_mach_state(MachState state);
    void key_pressed(const QString &text);
    void backspace_pressed();

private:
    CommPort *comm;
    MachineGate *gate;
    KeyboardWidget *m_keyboard = nullptr;
    QPushButton *m_clear = nullptr;
};
