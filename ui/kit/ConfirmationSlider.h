#pragma once
#include <QSlider>

// Slide to confirm: the handle must be dragged into the last ten steps and moved once
// more there; then it stays at the far end and its release emits sliderConfirmation().
// Released earlier, it springs back to the start.
class ConfirmationSlider : public QSlider {
    Q_OBJECT
public:
    explicit ConfirmationSlider(QWidget *parent = nullptr);

    bool isConfirmed() const { return confirmed; }

public slots:
    void on_moved(int position);
    void on_release();

signals:
    void sliderConfirmation();

private:
    bool confirmed = false;
};
