#pragma once
#include <QLineEdit>
#include <QPointer>

class QComboBox;

// The read-only line edit of an editable combo box: a left tap (press and release, short
// or long) opens the combo's list, or closes it when it is open, while the combo box is
// enabled.
//
// The list opens on the release: opened on the press, it would get the release itself
// and take it for a pick, closing again at once.
class ClickableLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ClickableLineEdit(QComboBox *parent_combo);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QComboBox> m_combo;
    QPointer<QWidget> m_popup;
    // The press of this tap found the list open (or closed it on its way here).
    bool m_closingTap = false;
    bool m_pressed = false;
    // The timestamp of the last press that closed the open list.
    quint64 m_closedBy = 0;
    bool m_closedByAny = false;
};
