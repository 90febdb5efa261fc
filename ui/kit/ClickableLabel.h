#pragma once
#include <QLabel>
#include <QTimer>

// A label that emits dev_mode() on the fifth press, each within 5 s of the one before.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget *parent = nullptr, const QString &labelText = QString());

    static constexpr int kTimeoutMs = 5000;
    int numClicks = 0;
    QTimer &timer() { return m_timer; }

public slots:
    void clickTimeout();

signals:
    void dev_mode();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QTimer m_timer;
};
