#pragma once
#include "ui/kit/WidgetStyle.h"

#include <QListWidget>

// A list whose font is fitted so that a set number of rows of a reference G-code line
// fit its width and height.
class ResizableListWidget : public QListWidget, public KitStyleable {
    Q_OBJECT
public:
    explicit ResizableListWidget(QWidget *parent = nullptr);

    static constexpr int kMargin = 10;
    static inline const QString kReferenceText = QStringLiteral("G0 X100.000 Y100.000 Z100.000");

    void setVisibleRows(int rows);
    int visibleRows() const { return m_rows; }
    void setObjectName(const QString &name);
    void applyObjectName(const QString &name) override { setObjectName(name); }
    void refit() override { scale(); }
    void scale();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_rows = 15;
};
