#pragma once
#include <QWidget>

class ResizableLineEdit;
class ResizablePushButton;

// The embedded numeric keypad (spindle panel): digits, point, backspace and accept.
// Accept (or Return) emits value() with a readable number and clears the entry.
class Keypad : public QWidget {
    Q_OBJECT
public:
    explicit Keypad(QWidget *parent = nullptr);

    ResizableLineEdit *entry() const { return m_entry; }
    ResizablePushButton *acceptKey() const { return m_accept; }

public slots:
    void keypress(const QString &value);
    void keybackspace();
    void acceptClicked();

signals:
    void value(double number);

private:
    ResizableLineEdit *m_entry = nullptr;
    ResizablePushButton *m_accept = nullptr;
};
