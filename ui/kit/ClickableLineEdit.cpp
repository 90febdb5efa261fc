#include "ui/kit/ClickableLineEdit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMouseEvent>

ClickableLineEdit::ClickableLineEdit(QComboBox *parent_combo) : QLineEdit(parent_combo), m_combo(parent_combo) {}

void ClickableLineEdit::mousePressEvent(QMouseEvent *event)
{
    if (m_combo && event->button() == Qt::LeftButton && m_combo->isEnabled()) {
        if (m_combo->view()->isVisible())
            m_combo->hidePopup();
        else
            m_combo->showPopup();
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}
