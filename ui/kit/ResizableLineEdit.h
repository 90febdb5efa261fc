#pragma once
#include "ui/kit/WidgetStyle.h"

#include <QLineEdit>

// A line edit whose font fits its height (10 px margin, at most 200 points).
class ResizableLineEdit : public QLineEdit, public KitStyleable {
    Q_OBJECT
public:
    explicit ResizableLineEdit(QWidget *parent = nullptr);
    explicit ResizableLineEdit(const QString &contents, QWidget *parent = nullptr);

    static constexpr int kMargin = 10;

    // Caps the fitted size (200 points unless a page asks for less).
    void setMaxFontSize(int size);
    int maxFontSize() const { return m_maxFontSize; }

    void setText(const QString &text);
    void setObjectName(const QString &name);
    void applyObjectName(const QString &name) override { setObjectName(name); }
    void refit() override { scale(); }
    void scale();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_maxFontSize = 200;
};
