#pragma once
#include "ui/home/Banner.h"

#include <QWidget>

class AccessoryPanel;
class ControllerModel;
class ShortcutPanel;
class StatusWidget;

// The first page of the main window: the read-outs with the control panels' tab sets.
// Portrait: banner, read-outs, tab set in one column. Landscape: read-outs over the
// shortcut tabs on the left, the main tab set on the right.
class HomePage : public QWidget {
    Q_OBJECT
public:
    HomePage(QWidget *parent, ControllerModel *controller, const VersionBadgeMaker &versionBadge = {});

    Banner *banner = nullptr;               // portrait only
    StatusWidget *status = nullptr;
    AccessoryPanel *accessories = nullptr;
    ShortcutPanel *shortcuts = nullptr;     // landscape only
};
