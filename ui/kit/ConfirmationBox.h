#pragma once
#include <QMessageBox>

// A Yes/No question, always 600 px wide. Building it switches the blur on; getAnswer()
// runs it, switches the blur off and returns the button pressed (compare with Yes).
class ConfirmationBox : public QMessageBox {
    Q_OBJECT
public:
    static constexpr int kWidth = 600;

    ConfirmationBox(QWidget *parent, const QString &title, const QString &msgText);
    QMessageBox::StandardButton getAnswer();

protected:
    void resizeEvent(QResizeEvent *event) override;
};
