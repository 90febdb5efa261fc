#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <concepts>
#include <utility>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class ResizablePushButton;

// The number-pad dialog. Use the static getNumber: it builds the dialog, runs it with the
// main window blurred and destroys it again before returning (value, accepted).
class NumericEntry : public QObject {
    Q_OBJECT
public:
    explicit NumericEntry(QWidget *parent);
    ~NumericEntry() override;

    // (the entered value, true) when accepted with a readable number; (0, false) on
    // Cancel, an empty entry or a text that does not read as a number. An integer initial
    // value is shown plainly (5), any other in its shortest float form (5.0, 1e-05).
    static std::pair<double, bool> getNumber(QWidget *parent, const QString &title, const QString &message)
    {
        return getNumber(parent, title, message, 0);
    }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    static std::pair<double, bool> getNumber(QWidget *parent, const QString &title, const QString &message,
                                             T initalValue)
    {
        return getNumberWithText(parent, title, message, QString::number(initalValue));
    }
    static std::pair<double, bool> getNumber(QWidget *parent, const QString &title, const QString &message,
                                             double initalValue);
    static std::pair<double, bool> getNumberWithText(QWidget *parent, const QString &title, const QString &message,
                                                     const QString &initialText);

    // Runs this instance with `initialText` in the entry (one entry per instance).
    std::pair<double, bool> run(const QString &title, const QString &message, const QString &initialText);

    QDialog *dialog() const { return m_dialog; }
    QLineEdit *entry() const { return m_entry; }
    QPushButton *key(const QString &caption) const;
    QPushButton *acceptKey() const;
    QPushButton *cancelKey() const { return m_cancel; }
    QPushButton *backspaceKey() const;

public slots:
    void keypress(const QString &value);
    void keybackspace();
    void keysign();
    void acceptClicked();

private:
    QPointer<QDialog> m_dialog;
    QLabel *m_message = nullptr;
    QLineEdit *m_entry = nullptr;
    ResizablePushButton *m_accept = nullptr;
    ResizablePushButton *m_backspace = nullptr;
    QPushButton *m_cancel = nullptr;
};
