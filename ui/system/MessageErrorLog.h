#pragma once
#include <QWidget>

class QPlainTextEdit;
class ControllerModel;

// The error log gathered since start-up (kept by the page host, which writes it into
// `log`), with Clear and Dismiss.
class MessageErrorLog : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QObject *log READ logObject)
public:
    MessageErrorLog(QWidget *parent, ControllerModel *controller);

    ControllerModel *controller;
    QPlainTextEdit *log = nullptr;

    QObject *logObject() const;

public slots:
    void addText(const QString &text);

signals:
    void dismiss();
};
