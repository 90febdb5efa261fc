#pragma once
#include <QGroupBox>

class ControllerModel;
class ResizableLabel;
class ResizablePushButton;

// Feed and spindle override steps. A press sends one step; the read-outs show only what
// the board reports, never what was asked for.
class OverrideWidget : public QGroupBox {
    Q_OBJECT
public:
    OverrideWidget(QWidget *parent, ControllerModel *controller);

    ResizableLabel *feed_override = nullptr;
    ResizableLabel *spindleOverride = nullptr;
    ResizablePushButton *feedMinus = nullptr;
    ResizablePushButton *feedPlus = nullptr;
    ResizablePushButton *spindleMinus = nullptr;
    ResizablePushButton *spindlePlus = nullptr;

public slots:
    void update_feed_override(int percent);
    void update_spindle_override(int percent);
};
