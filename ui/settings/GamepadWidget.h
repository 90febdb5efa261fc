#pragma once
#include <QMap>
#include <QString>
#include <QWidget>

class QLabel;

// A picture of the game controller: a background and one overlay per button, shown
// while the reader reports that button held. Overlays have the background's proportions
// and are stretched over exactly the same rectangle.
class GamepadWidget : public QWidget {
    Q_OBJECT
public:
    explicit GamepadWidget(QWidget *parent = nullptr);

    double aspect_ratio() const { return m_aspect; }
    QLabel *background() const { return m_background; }
    // The overlay of a reported button name ("X", "Y", "A", "Z", "L1", "R1"), or null.
    QLabel *overlay(const QString &name) const { return m_overlays.value(name); }
    QSize sizeHint() const override;

public slots:
    void button_down(const QString &name);
    void button_up(const QString &name);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    double m_aspect = 1.0;
    QLabel *m_background = nullptr;
    QMap<QString, QLabel *> m_overlays;
};
