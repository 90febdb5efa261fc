#pragma once
#include "ui/kit/FitMargin.h"
#include "ui/kit/WidgetStyle.h"

#include <QPushButton>

// A push button whose text font (or, with an icon, whose icon) is fitted to the space
// its layout gives it, on every resize, text change and restyle.
class ResizablePushButton : public QPushButton, public KitStyleable {
    Q_OBJECT
public:
    explicit ResizablePushButton(QWidget *parent = nullptr);
    explicit ResizablePushButton(const QString &text, QWidget *parent = nullptr);
    ResizablePushButton(const QIcon &icon, const QString &text, QWidget *parent = nullptr);

    void setMaxFontSize(int size);
    int maxFontSize() const { return m_maxFontSize; }
    void setMargin(int margin);
    void setMarginPercentage(double percent);
    // Margin in pixels for a rectangle of the given sides.
    int marginFor(int width, int height) const;

    void setText(const QString &text);
    void setObjectName(const QString &name);
    void applyObjectName(const QString &name) override { setObjectName(name); }
    void refit() override { scale(); }
    void scale();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void init();
    void fitText();
    void fitIcon();

    int m_maxFontSize = 200;
    FitMargin m_margin;
};
