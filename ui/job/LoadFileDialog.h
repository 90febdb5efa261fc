#pragma once
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress of a file's analysis and drawing. Frameless, on top and application-modal;
// the main window is blurred while it shows. Cancel only hides it: the work goes on.
class LoadFileDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadFileDialog(QWidget *parent = nullptr);

    QLabel *label = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *button = nullptr;

public slots:
    // Blur on, then shown without waiting.
    void show();
    // Blur off, then hidden (Cancel, Escape and closing come here).
    void reject() override;
    void accept() override;
    void setValue(int value);
    void setMinimum(int value);
    void setMaximum(int value);
    void setLabelText(const QString &text);
};
