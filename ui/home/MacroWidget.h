#pragma once
#include <QList>
#include <QMetaObject>
#include <QWidget>
#include <functional>

class ControllerModel;
class GcodeParser;
class GcodeSender;
class QThread;
class QTableWidget;
class ResizablePushButton;
class Settings;

// The MACRO tab: twelve macro buttons and Edit. A tap analyses the slot's file in a
// thread of its own ("MacroParser") and streams it with a streamer of its own, both
// under the tag "macro", so the loaded job is left alone. One run at a time.
class MacroWidget : public QWidget {
    Q_OBJECT
public:
    MacroWidget(QWidget *parent, ControllerModel *controller);
    ~MacroWidget() override;

    ControllerModel *controller;
    Settings *settings;
    QTableWidget *table = nullptr;
    ResizablePushButton *edit_button = nullptr;
    GcodeParser *parser = nullptr;
    QThread *parserThread = nullptr;
    GcodeSender *gcodeSender = nullptr;

    // Runs the macro editor modally; replaced in tests.
    std::function<void()> runEditor;

    // An analysis or a stream of a macro exists.
    bool runInProgress() const { return parser || gcodeSender; }

public slots:
    void populate_table();
    void handle_cell_click(int row, int column);
    void parseComplete(double seconds);
    void parseFailed(const QString &failure);
    void abort();
    void macro_end();
    void hardware_error(const QString &text);
    void macro_cleanup();
    void edit_macros();

private:
    void cleanup_gcode_sender();
    void destroyParser();
    void disconnectRun();

    QList<QMetaObject::Connection> m_runLinks;
    QList<QMetaObject::Connection> m_senderLinks;
};
