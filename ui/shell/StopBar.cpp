/*
 * Pairs each of the window's stop buttons with a substitute in a side column and decides when that
 * column is seen. Clicks run from substitute to original, while style and enabled state run the
 * other way. setCovered() runs a timer for as long as a page is on top, and both it and the timer
 * go through refresh(), which reads the machine's state afresh.
 */
#include "ui/shell/StopBar.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/state/HardwareState.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/StopControls.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

// atRest must hold a callable: refresh() calls it untested, and an empty std::function throws.
StopBar::StopBar(QWidget *parent, ControllerModel *controller, std::function<bool()> atRest, QAbstractButton *pause,
                 QAbstractButton *cancel, QAbstractButton *abort)
    : QWidget(parent), m_controller(controller), m_atRest(std::move(atRest))
{
    setObjectName(QStringLiteral("StopBar"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_row = new QWidget(this);
    outer->addWidget(m_row);
    // A column beside the page: the pages need the window's height, not all its width.
    auto *column = new QVBoxLayout(m_row);
    column->setContentsMargins(8, 10, 8, 10);
    column->setSpacing(10);
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    m_row->setFixedWidth(portrait ? 170 : 210);
    m_pause = standIn(pause);
    m_cancel = standIn(cancel);
    m_abort = standIn(abort);
    for (QAbstractButton *button : {m_pause, m_cancel, m_abort}) {
        if (!button)
            continue;
        button->setMinimumHeight(120);
        button->setMaximumHeight(200);
        column->addWidget(button, 1);
    }
    // The buttons stop growing at 200 pixels, so this stretch takes the height left over and keeps
    // them at the top.
    column->addStretch(1);
    m_row->hide();
    m_check.setInterval(200);
    connect(&m_check, &QTimer::timeout, this, &StopBar::refresh);
}

QAbstractButton *StopBar::standIn(QAbstractButton *original)
{
    if (!original)
        return nullptr;
    QAbstractButton *button = nullptr;
    if (auto *svg = qobject_cast<SvgButton *>(original)) {
        // The navigation bar's ABORT: its picture and caption are its own.
        auto *copy = new SvgButton(m_row, resource_path(QStringLiteral("res/abort.svg")), svg->text());
        copy->setMaxFontSize(26);
        copy->setMaxIconSize(56);
        button = copy;
    } else {
        // The caption alone: a picture fitted to a narrow column's height would crowd it out.
        auto *copy = new ResizablePushButton(original->text(), m_row);
        copy->setMarginPercentage(0.05);
        button = copy;
    }
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    set_widget_style(button, original->objectName());
    button->setEnabled(original->isEnabled());
    StopControls::mark(button);
    // The original may be destroyed first; this pointer then turns null and a click does nothing.
    QPointer<QAbstractButton> source(original);
    connect(original, &QObject::objectNameChanged, button,
            [button](const QString &name) { set_widget_style(button, name); });
    // A tap here is a tap on the control itself, with all it does.
    connect(button, &QAbstractButton::clicked, this, [source] {
        if (source)
            source->click();
    });
    // QWidget reports being enabled or disabled by an event, not a signal, so a filter has to
    // catch it.
    original->installEventFilter(this);
    m_pairs.append({source, button});
    return button;
}

bool StopBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        for (const auto &[original, button] : m_pairs)
            if (original == watched)
                button->setEnabled(original->isEnabled());
    }
    return QWidget::eventFilter(watched, event);
}

void StopBar::setCovered(bool covered)
{
    m_covered = covered;
    if (covered)
        m_check.start();
    else
        m_check.stop();
    refresh();
}

void StopBar::refresh()
{
    const bool busy = !m_atRest();
    const bool job = m_controller && m_controller->state && m_controller->state->job_streaming;
    if (m_pause)
        m_pause->setVisible(job);
    if (m_cancel)
        m_cancel->setVisible(job);
    // Busy without a job leaves ABORT alone in the column; if that is missing too, the row stays
    // hidden rather than stand empty.
    m_row->setVisible(m_covered && busy && (job || m_abort));
}
