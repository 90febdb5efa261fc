#pragma once
#include <QMessageBox>
#include <QPointer>

// An information box with one OK button. Building it shows it and returns only after
// OK, with the main window blurred meanwhile:  MessageBox(this, "Error", text);
class MessageBox : public QMessageBox {
    Q_OBJECT
public:
    MessageBox(QWidget *parent, const QString &title, const QString &msgText);
    // The same with the text read in `format`: Qt::PlainText for texts that carry outside
    // input (a network name), so nothing in them is taken for markup.
    MessageBox(QWidget *parent, const QString &title, const QString &msgText, Qt::TextFormat format);
    // The same, with `shown` pointing at the box while it is open, so that whoever asked
    // can close it when what it asks about has ended.
    MessageBox(QWidget *parent, const QString &title, const QString &msgText, QPointer<QMessageBox> &shown);
};

// The same without any button; nothing in the program opens it.
class InfoBox : public QMessageBox {
    Q_OBJECT
public:
    InfoBox(QWidget *parent, const QString &title, const QString &msgText);
};
