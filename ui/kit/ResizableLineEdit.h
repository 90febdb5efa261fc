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

    // Small and fixed: the fitted font follows the height, so a hint that grew with the
    // font would make the line edit (and its page) wider at every fit.
    QSize minimumSizeHint() const override { return {20, 20}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_maxFontSize = 200;
};
