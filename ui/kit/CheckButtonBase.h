#pragma once
#include "ui/kit/FitMargin.h"
#include "ui/kit/WidgetStyle.h"

#include <QWidget>

class QLabel;
class QSvgWidget;

// Shared body of the self-fitting check and radio buttons: a check-box picture and a
// text label placed by hand, both fitted to the widget.
class CheckButtonBase : public QWidget, public KitStyleable {
    Q_OBJECT
public:
    void setMaxFontSize(int size);
    int maxFontSize() const { return m_maxFontSize; }
    void setMargin(int margin);
    void setMarginPercentage(double percent);
    int marginFor(int width, int height) const;

    void setText(const QString &text);
    QString text() const;
    void setObjectName(const QString &name);
    void applyObjectName(const QString &name) override { setObjectName(name); }
    void refit() override { scale(); }
    void scale();

    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);

    QLabel *label() const { return m_label; }
    QSvgWidget *picture() const { return m_picture; }

    QSize sizeHint() const override { return {40, 40}; }
    QSize minimumSizeHint() const override { return {20, 20}; }

signals:
    void clicked(bool checked);
    void toggled(bool checked);

protected:
    CheckButtonBase(const QString &text, QWidget *parent);
    // The start x of indicator and text for the total content width `total`.
    virtual int startX(int contentsWidth, int margin, int total) const;
    // What a left click does; emits as told by the subclass.
    virtual void leftClick() = 0;

    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void loadPicture();

    bool m_checked = false;
    int m_maxFontSize = 200;
    FitMargin m_margin;
    QSvgWidget *m_picture = nullptr;
    QLabel *m_label = nullptr;
};
