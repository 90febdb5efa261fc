#pragma once
#include <QLineEdit>
#include <QPointer>

class QComboBox;

// The read-only line edit of an editable combo box: a left tap opens the combo's list,
// or closes it when it is open, while the combo box is enabled.
class ClickableLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ClickableLineEdit(QComboBox *parent_combo);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QComboBox> m_combo;
};
