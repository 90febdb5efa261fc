#pragma once
#include <QToolButton>

// A tool button whose icon fills the space its text leaves; fitted on resize only.
class ResizableToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit ResizableToolButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void fitIcon();

protected:
    void resizeEvent(QResizeEvent *event) override;
};
