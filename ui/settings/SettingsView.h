#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class CommPort;
class MachineGate;
class ControllerModel;
class QTabWidget;

// The Settings page: one tab widget holding every settings page, and the offer to make
// the board keep its settings permanently when the operator leaves the page after
// sending it any numbered setting.
class SettingsView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QObject *network_widget READ networkWidget)
public:
    // Where the device-tree model is read to tell a Raspberry Pi (tests point it elsewhere).
    static QString device_tree_model_path;

    SettingsView(QWidget *parent, ControllerModel *controller);

    QTabWidget *tabs = nullptr;
    // The settings page of tab `index` (in portrait a tab holds it in a scroll area).
    QWidget *page(int index) const;
    // Set by every accepted edit that sent a numbered setting to the board; cleared by a save.
    bool modified = false;

    // The network tab on a Raspberry Pi, for the status bar; null elsewhere.
    QObject *networkWidget() const { return m_network; }

public slots:
    void saveSettings();
    void leaveSetings();
    void mark_modified();

private:
    void add_page(QWidget *page, const QString &title);

    CommPort *comm;
    MachineGate *gate;
    QPointer<QObject> m_network;
};
