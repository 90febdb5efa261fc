#pragma once
#include "ui/kit/ResizableLabel.h"

#include <QTimer>

// A self-fitting label that scrolls its text in a loop, like a marquee, while it is wider
// than the label, so a long file name never widens the layout nor gets cut.
class ElidedLabel : public ResizableLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool isScrolling() const { return m_timer.isActive(); }
    int scrollPosition() const { return m_position; }
    const QTimer &marqueeTimer() const { return m_timer; }

    static const QString separator;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void init();
    void checkScroll();
    void tick();

    int m_position = 0;
    int m_textWidth = 0;
    QTimer m_timer;
};
