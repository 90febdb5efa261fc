#pragma once
#include <QDialog>

class ConfirmationSlider;
class ResizableLabel;
class ResizablePushButton;

// Slide-to-confirm dialog for destructive actions. Building it switches the blur on;
// getAnswer() runs it and returns 1 when confirmed with the slider, 0 on Cancel.
class ConfirmationSliderDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmationSliderDialog(QWidget *parent, const QString &title, const QString &msgText);

    int getAnswer();

    ConfirmationSlider *slider() const { return m_slider; }
    ResizablePushButton *cancelButton() const { return m_cancel; }

public slots:
    void ok();
    void cancel();

private:
    ResizableLabel *m_title = nullptr;
    ResizableLabel *m_message = nullptr;
    ConfirmationSlider *m_slider = nullptr;
    ResizablePushButton *m_cancel = nullptr;
};
