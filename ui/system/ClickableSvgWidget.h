#pragma once
#include <QSvgWidget>

// An SVG picture that reports every press.
class ClickableSvgWidget : public QSvgWidget {
    Q_OBJECT
public:
    explicit ClickableSvgWidget(QWidget *parent = nullptr) : QSvgWidget(parent) {}

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
