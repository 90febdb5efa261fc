/*
 * Installs an event filter, owned by the dialog, that refits it when it is shown, resized, moved
 * or asked to lay out again. On show the elastic part's minimum size is cut first; then the
 * dialog's size is held to the screen area, and a frame that leaves the area is moved back inside.
 * keep_on_screen() finds an existing filter by its object name and updates it instead of adding a
 * second one.
 */
#include "ui/kit/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

const char kName[] = "qmx_screen_fit";

class ScreenFit : public QObject {
public:
    ScreenFit(QWidget *dialog, QWidget *elastic) : QObject(dialog), m_dialog(dialog)
    {
        setObjectName(QLatin1String(kName));
        setElastic(elastic);
        dialog->installEventFilter(this);
    }

    void setElastic(QWidget *elastic)
    {
        m_elastic = elastic;
        // Remembers the minimum size as it is at this moment, so each later show starts from the
        // full wish and not from a size already cut.
        m_wish = elastic ? elastic->minimumSize() : QSize();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Resizing or moving the dialog in fit() can send the same events straight back here;
        // m_busy stops that recursion.
        if (watched != m_dialog || m_busy)
            return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move || type == QEvent::LayoutRequest)
            fit(type == QEvent::Show);
        return false;
    }

private:
    void fit(bool showing)
    {
        QWidget *dialog = m_dialog;
        if (!dialog || !dialog->isWindow())
            return;
        const QRect area = dialog_area(dialog);
        if (area.isEmpty())
            return;
        m_busy = true;
        if (showing && m_elastic)
            shrinkElastic(area.size());
        dialog->setMaximumSize(area.size());
        const QSize size = dialog->size().boundedTo(area.size());
        const bool resized = size != dialog->size();
        if (resized)
            dialog->resize(size);
        QRect frame = dialog->frameGeometry();
        if ((showing && resized) || !area.contains(frame)) {
            // Over the middle of its window, as a dialog opens, but inside the area.
            const QWidget *anchor = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
            const QRect over = anchor && anchor->isVisible() ? anchor->frameGeometry() : area;
            frame.moveCenter(over.center());
            // std::clamp needs an upper bound no smaller than the lower one, hence the inner max;
            // a frame wider than the area starts at its left edge. With an area from 0 to 799 and
            // a frame 300 wide, x stays within 0 to 500.
            const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
            const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
            dialog->move(x, y);
        }
        m_busy = false;
    }

    // The elastic part gives up what the dialog as a whole would overflow by.
    void shrinkElastic(QSize area)
    {
        QLayout *layout = m_dialog->layout();
        if (!layout)
            return;
        // Puts the full wish back before measuring; otherwise a cut made for a small screen would
        // remain after a move to a larger one.
        m_elastic->setMinimumSize(m_wish);
        layout->invalidate();
        const QSize need = layout->totalMinimumSize();
        const QSize over(std::max(0, need.width() - area.width()), std::max(0, need.height() - area.height()));
        if (over.isNull())
            return;
        // A wish 600 high, in a dialog that needs 900 where the area has 800, is over by 100 and
        // drops to 500.
        m_elastic->setMinimumSize(std::max(0, m_wish.width() - over.width()), std::max(0, m_wish.height() - over.height()));
        layout->invalidate();
        layout->activate();
    }

    QPointer<QWidget> m_dialog;
    QPointer<QWidget> m_elastic;
    QSize m_wish;
    bool m_busy = false;
};

} // namespace

QRect dialog_area(const QWidget *widget)
{
    // A widget with a parent is judged by the parent's window, even if it is a window itself, so a
    // dialog follows the window it was opened over.
    const QWidget *anchor = widget->parentWidget() ? widget->parentWidget()->window() : widget;
    QScreen *screen = anchor->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void keep_on_screen(QWidget *dialog, QWidget *elastic)
{
    // ScreenFit declares no meta-object of its own, so the search is for a plain QObject by name.
    // The cast holds only while no other direct child uses that name.
    if (auto *fit = static_cast<ScreenFit *>(dialog->findChild<QObject *>(QLatin1String(kName), Qt::FindDirectChildrenOnly))) {
        if (elastic)
            fit->setElastic(elastic);
        return;
    }
    new ScreenFit(dialog, elastic);
}
