#pragma once
#include "ui/kit/WidgetStyle.h"

#include <QComboBox>

// A combo box whose font fits its height and its width less a square drop-down button;
// it styles its own drop-down to match the fitted size.
class ResizableComboBox : public QComboBox, public KitStyleable {
    Q_OBJECT
public:
    explicit ResizableComboBox(QWidget *parent = nullptr);

    static constexpr int kMargin = 10;

    void setMaxFontSize(int size);
    int maxFontSize() const { return m_maxFontSize; }
    void setObjectName(const QString &name);
    void applyObjectName(const QString &name) override { setObjectName(name); }
    void refit() override { scale(); }
    void scale();

    QSize sizeHint() const override { return {40, 40}; }
    QSize minimumSizeHint() const override { return {20, 20}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_maxFontSize = 200;
};
