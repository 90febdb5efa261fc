#include "ui/job/RunPage.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "ui/job/Plot3D.h"
#include "ui/job/StreamingWidget.h"

#include <QBoxLayout>
#include <QThread>

namespace {
constexpr int kPlotWaitMs = 1000;
}

RunPage::RunPage(QWidget *parent, ControllerModel *controller, const Clock *clock) : QWidget(parent)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    plot = new Plot3D(this, portrait, clock);
    stream_panel = new StreamingWidget(this, controller, plot, portrait, clock);

    auto *layout = new QBoxLayout(portrait ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    layout->addWidget(stream_panel, 6);
    layout->addWidget(plot->plotWidget, portrait ? 4 : 3);

    plotThread = new QThread(this);
    plotThread->setObjectName(QStringLiteral("PlotThread"));
    plot->moveToThread(plotThread);
    connect(plotThread, &QThread::started, plot, &Plot3D::run);

    // The view only stores these and queues work for its worker: direct, in the bus thread.
    HardwareEvents *bus = controller->hwEvents;
    Plot3D *view = plot;
    connect(bus, &HardwareEvents::settings_max_travel, view, [view](const QVariantList &t) { view->update_max_travel(t); },
            Qt::DirectConnection);
    connect(bus, &HardwareEvents::mach_pos, view, [view](AxisVector p) { view->update_mcs(p); }, Qt::DirectConnection);
    connect(bus, &HardwareEvents::wcs_offset, view, [view](AxisVector o) { view->update_wcs_offsets(o); },
            Qt::DirectConnection);
    connect(bus, &HardwareEvents::wcs_current, view, [view](const QString &w) { view->update_current_wcs(w); },
            Qt::DirectConnection);
    // Every system's offsets: a program's blocks are drawn and checked at the system they run in.
    connect(bus, &HardwareEvents::work_offsets, view, [view](const WorkOffset &o) { view->update_work_offsets(o); },
            Qt::DirectConnection);
    connect(bus, &HardwareEvents::tool_offset, view, [view](double o) { view->update_tool_offset(o); },
            Qt::DirectConnection);
    // The board reports its tool offset only when asked: an offset the program sent (a tool
    // change, a measurement) is the one every later move is cut at, and so checked at.
    if (controller->state)
        connect(controller->state, &HardwareState::value_changed, this,
                [view](const QString &key, const QVariant &value) {
                    if (key == QLatin1String("tool_offset"))
                        view->update_tool_offset(value.toDouble());
                });
    connect(bus, &HardwareEvents::current_units, view, [view](const QString &u) { view->set_units(u); },
            Qt::DirectConnection);
    connect(view, &Plot3D::currentBlock, stream_panel, &StreamingWidget::plot_block, Qt::QueuedConnection);
    connect(view, &Plot3D::plotComplete, stream_panel, &StreamingWidget::plot_complete, Qt::QueuedConnection);
    plotThread->start();
}

RunPage::~RunPage()
{
    shutdown();
    // The view has no parent: it goes once its worker has left its loop.
    if (!plotThread->isRunning())
        delete plot;
}

QObject *RunPage::streamPanelObject() const
{
    return stream_panel;
}

void RunPage::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    stream_panel->shutdown();
    if (plotThread->isRunning()) {
        plot->stop();
        plotThread->quit();
        plotThread->wait(kPlotWaitMs);
    }
}
