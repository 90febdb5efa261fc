#pragma once
#include "ui/kit/WidgetStyle.h"

#include <QPushButton>

class QLabel;
class QSvgWidget;

// A push button (so it can carry a drop-down menu) showing an optional SVG picture and
// a text side by side, both sized from the button's height.
class SvgButton : public QPushButton, public KitStyleable {
    Q_OBJECT
public:
    explicit SvgButton(QWidget *parent = nullptr, const QString &icon_path = QString(),
                       const QString &label = QString());

    void setMaxFontSize(int px);
    void setMaxIconSize(int px);
    int maxFontSize() const { return m_maxFontSize; }
    int maxIconSize() const { return m_maxIconSize; }

    // Loads the SVG at `icon_path` and shows it; ignored on a button built without one.
    void setIcon(const QString &icon_path);
    void clearIcon();
    void setText(const QString &text);
    QString text() const;
    void setObjectName(const QString &name);
    void applyObjectName(const QString &name) override { setObjectName(name); }
    void refit() override { scale(); }
    void scale();

    QLabel *label() const { return m_label; }
    QSvgWidget *picture() const { return m_picture; }

    QSize sizeHint() const override { return {50, 50}; }
    QSize minimumSizeHint() const override { return {20, 20}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    int m_maxFontSize = 200;
    int m_maxIconSize = 200;
    QSvgWidget *m_picture = nullptr;
    QLabel *m_label = nullptr;
};
