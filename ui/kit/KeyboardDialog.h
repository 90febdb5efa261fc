#pragma once
#include <QObject>
#include <QPointer>
#include <utility>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class KeyboardWidget;

// The text entry dialog on the on-screen keyboard. Use the static getString: it builds
// the dialog, runs it with the main window blurred and destroys it before returning.
class KeyboardDialog : public QObject {
    Q_OBJECT
public:
    enum class Echo { Plain, Hidden };

    explicit KeyboardDialog(QWidget *parent);
    ~KeyboardDialog() override;

    // (the text exactly as typed, true) when accepted non-empty; ("", false) on Cancel or
    // an empty entry. Echo::Hidden shows bullets, for secrets such as a Wi-Fi password.
    static std::pair<QString, bool> getString(QWidget *parent, const QString &title, const QString &message,
                                              const QString &initalValue = QString(), Echo echo = Echo::Plain);

    std::pair<QString, bool> run(const QString &title, const QString &message, const QString &initalValue,
                                 Echo echo = Echo::Plain);

    QDialog *dialog() const { return m_dialog; }
    QLineEdit *entry() const { return m_entry; }
    KeyboardWidget *keyboard() const { return m_keyboard; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    void keypress(const QString &value);
    void keybackspace();
    void acceptClicked();

private:
    QPointer<QDialog> m_dialog;
    QLabel *m_message = nullptr;
    QLineEdit *m_entry = nullptr;
    KeyboardWidget *m_keyboard = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_cancel = nullptr;
};
