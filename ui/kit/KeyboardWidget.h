#pragma once
#include <QList>
#include <QWidget>

class QPushButton;
class QStackedWidget;

// The on-screen keyboard: four two-layer rows (unshifted, shifted), backspace, shift and
// a space bar. Shift is one-shot: it applies to the next character only.
class KeyboardWidget : public QWidget {
    Q_OBJECT
public:
    explicit KeyboardWidget(QWidget *parent = nullptr);

    bool shift_state = false;

    // The key of `layer` (0 unshifted, 1 shifted) that sends `character`.
    QPushButton *key(const QString &character, int layer) const;
    QPushButton *shiftKey() const { return m_shift; }
    QPushButton *backspaceKey() const { return m_backspace; }
    QPushButton *spaceKey() const { return m_space; }
    int visibleLayer() const;

public slots:
    void keypress(const QString &value);
    void shift_pressed();

signals:
    void key_pressed(const QString &character);
    void backpace_pressed();

private:
    QList<QStackedWidget *> m_rows;
    QPushButton *m_shift = nullptr;
    QPushButton *m_backspace = nullptr;
    QPushButton *m_space = nullptr;
};
