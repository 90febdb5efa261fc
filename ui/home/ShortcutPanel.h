#pragma once
#include <QWidget>

class ControllerModel;
class IoWidget;
class MacroWidget;
class MdiWidget;
class QTabWidget;

// The landscape home page's second tab set, under the read-outs: MACRO, I/O, MDI.
class ShortcutPanel : public QWidget {
    Q_OBJECT
public:
    ShortcutPanel(QWidget *parent, ControllerModel *controller);

    QTabWidget *tabs = nullptr;
    MacroWidget *macros = nullptr;
    IoWidget *io = nullptr;
    MdiWidget *mdi = nullptr;

    QStringList tabTitles() const;
};
