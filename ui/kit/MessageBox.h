#pragma once
#include <QMessageBox>

// An information box with one OK button. Building it shows it and returns only after
// OK, with the main window blurred meanwhile:  MessageBox(this, "Error", text);
class MessageBox : public QMessageBox {
    Q_OBJECT
public:
    MessageBox(QWidget *parent, const QString &title, const QString &msgText);
    // The same with the text read in `format`: Qt::PlainText for texts that carry outside
    // input (a network name), so nothing in them is taken for markup.
    MessageBox(QWidget *parent, const QString &title, const QString &msgText, Qt::TextFormat format);
};

// The same without any button; nothing in the program opens it.
class InfoBox : public QMessageBox {
    Q_OBJECT
public:
    InfoBox(QWidget *parent, const QString &title, const QString &msgText);
};
