#pragma once
#include "ui/kit/WidgetStyle.h"

#include <QLabel>
#include <QTimer>

// A label whose font is the largest point size at which its text fits on one line.
// It can also flash by alternating two object names on a timer.
class ResizableLabel : public QLabel, public KitStyleable {
    Q_OBJECT
public:
    explicit ResizableLabel(QWidget *parent = nullptr, Qt::WindowFlags f = {});
    explicit ResizableLabel(const QString &text, QWidget *parent = nullptr, Qt::WindowFlags f = {});

    void setMaxFontSize(int size);
    int maxFontSize() const { return m_maxFontSize; }

    void setText(const QString &text);
    void setObjectName(const QString &name);
    void applyObjectName(const QString &name) override { setObjectName(name); }
    void refit() override { scale(); }
    void scale();

    void setNormalObjectName(const QString &name);
    QString normalObjectName() const { return m_normalName; }
    void setFlashObjectName1(const QString &name) { m_flashName1 = name; }
    void setFlashObjectName2(const QString &name) { m_flashName2 = name; }
    void setFlashObjectNames(const QString &name1, const QString &name2);
    void setFlashInterval(int interval_ms) { m_flashTimer.setInterval(interval_ms); }
    void setFlashing(bool enable);
    bool isFlashing() const { return m_flashing; }
    const QTimer &flashTimer() const { return m_flashTimer; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void init();
    void toggleFlash();
    void applyName(const QString &name);

    int m_maxFontSize = 200;
    // What the last fit was made for.
    struct Fitted {
        bool valid = false;
        QString shape;
        QSize box;
        int upper = 0;
        int advance = 0;
        QFont font;
    } m_fitted;
    QString m_normalName;
    QString m_flashName1;
    QString m_flashName2;
    bool m_flashing = false;
    bool m_flashPhase = false;
    QTimer m_flashTimer;
};
