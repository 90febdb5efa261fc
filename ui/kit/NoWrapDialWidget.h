#pragma once
#include <QDial>

// A dial that does not wrap: a drag jumping across the gap between its ends stays at
// the end it came from, and releasing the finger never changes the value.
class NoWrapDialWidget : public QDial {
    Q_OBJECT
public:
    explicit NoWrapDialWidget(QWidget *parent = nullptr);

public slots:
    void on_slider_moved(int value);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
