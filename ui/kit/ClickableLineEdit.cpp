/*
 * Decides at the press whether a tap opens or ends the combo's list, and opens it only at the
 * release. The press also puts an event filter on the list's popup window, so that a press which
 * closes the list leaves its timestamp here and is recognised if it then arrives at the line edit.
 */
#include "ui/kit/ClickableLineEdit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMouseEvent>

ClickableLineEdit::ClickableLineEdit(QComboBox *parent_combo) : QLineEdit(parent_combo), m_combo(parent_combo) {}

bool ClickableLineEdit::eventFilter(QObject *watched, QEvent *event)
{
    // A press outside the open list closes it and may then reach this line edit too:
    // that press ends the list, it must not open it again.
    if (watched == m_popup && event->type() == QEvent::MouseButtonPress) {
        m_closedBy = static_cast<QMouseEvent *>(event)->timestamp();
        m_closedByAny = true;
    }
    return QLineEdit::eventFilter(watched, event);
}

void ClickableLineEdit::mousePressEvent(QMouseEvent *event)
{
    if (m_combo && event->button() == Qt::LeftButton && m_combo->isEnabled()) {
        QWidget *popup = m_combo->view()->window();
        // The filter moves only when the popup window has changed, and is never put on the line
        // edit's own window.
        if (popup != this->window() && popup != m_popup) {
            if (m_popup)
                m_popup->removeEventFilter(this);
            m_popup = popup;
            m_popup->installEventFilter(this);
        }
        const bool open = m_combo->view()->isVisible();
        // Equal timestamps mean the same press: closed at 5000 and pressed at 5000 is one closing
        // tap, while a press at 5200 is a new one and opens the list.
        m_closingTap = open || (m_closedByAny && m_closedBy == event->timestamp());
        m_pressed = true;
        if (open)
            m_combo->hidePopup();
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void ClickableLineEdit::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressed && event->button() == Qt::LeftButton) {
        m_pressed = false;
        if (!m_closingTap && m_combo && m_combo->isEnabled() && rect().contains(event->position().toPoint()))
            m_combo->showPopup();
        m_closingTap = false;
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
