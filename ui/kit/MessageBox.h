#pragma once
#include <QMessageBox>

// An information box with one OK button. Building it shows it and returns only after
// OK, with the main window blurred meanwhile:  MessageBox(this, "Error", text);
class MessageBox : public QMessageBox {
    Q_OBJECT
public:
    MessageBox(QWidget *parent, const QString &title, const QString &msgText);
};

// The same without any button; nothing in the program opens it.
class InfoBox : public QMessageBox {
    Q_OBJECT
public:
    InfoBox(QWidget *parent, const QString &title, const QString &msgText);
};
