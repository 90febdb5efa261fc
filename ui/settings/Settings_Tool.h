#pragma once
#include "core/settings/SettingModes.h"

#include <QList>
#include <QString>
#include <QWidget>

class AtcParameterEditor;
class ControllerModel;
class QTabWidget;
class ResizableCheckButton;
class ResizablePushButton;
class ResizableRadioButton;

// The "Tool" tab of the settings: how a program's tool change is answered, the tool setter
// (fitted or not, where it stands, how fast it is probed), the manual change position, and
// the tool-changer records. The mode and the tool setter switch are sent to the board at
// once; the rest lives only in the store, where the procedures read it.
class Settings_Tool : public QWidget {
    Q_OBJECT
public:
    Settings_Tool(QWidget *parent, ControllerModel *controller);

    const int icon_size;
    const int max_font_size;

    QTabWidget *tabs = nullptr;
    ResizableRadioButton *mode_disabled = nullptr;
    ResizableRadioButton *mode_manual = nullptr;
    ResizableRadioButton *mode_rapid_change = nullptr;
    ResizableCheckButton *toolset_enable = nullptr;
    QList<ResizablePushButton *> toolset_xyz;
    ResizablePushButton *coarse_button = nullptr;
    ResizablePushButton *fine_button = nullptr;
    QList<ResizablePushButton *> manual_xyz;
    ResizablePushButton *setter_wizard_button = nullptr;
    AtcParameterEditor *atc_editor = nullptr;

public slots:
    void handle_current_units(const QString &units);
    void handle_toolset_position(const QList<double> &location);
    void set_toolchange_mode(ToolChangeModes mode);
    void handle_toolset_enable();
    void start_setter_wizard();
    void update_toolset_xyz();
    void update_toolset_speeds();
    void update_manual_xyz();

signals:
    // A numbered setting went to the board (the settings page then offers the permanent save).
    void setting_sent();

private:
    QWidget *build_general_tab();
    void edit_location(const QString &key, int index, const QString &prompt);
    void edit_speed(const QString &key, const QString &prompt);
    ResizableRadioButton *mode_button(ToolChangeModes mode) const;
    bool metric() const;

    ControllerModel *controller;
    bool m_unitsKnown = false;
};
