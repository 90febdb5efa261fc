#pragma once
#include <QWidget>

class Clock;
class ControllerModel;
class Plot3D;
class QThread;
class StreamingWidget;

// The run page: the streaming panel beside (landscape) or above (portrait) the 3D
// toolpath view, whose worker runs in "PlotThread".
class RunPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QObject *stream_panel READ streamPanelObject CONSTANT)
public:
    RunPage(QWidget *parent, ControllerModel *controller, const Clock *clock = nullptr);
    ~RunPage() override;

    Plot3D *plot = nullptr;
    StreamingWidget *stream_panel = nullptr;
    QThread *plotThread = nullptr;

    QObject *streamPanelObject() const;

public slots:
    // The analyser's thread first (2 s at most), then the view's worker (1 s at most).
    void shutdown();

private:
    bool m_shutDown = false;
};
