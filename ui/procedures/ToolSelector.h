#pragma once
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

class ControllerModel;
class QLabel;
class QPushButton;
class QTabWidget;

// The tool-diameter picker of the probing page: standard inch and metric cutter sizes
// and a typed value. Every choice is stored at once, in mm, as the machine state's
// `tool_diameter`, where the probing run reads it.
class ToolSelector : public QWidget {
    Q_OBJECT
public:
    struct ToolSize {
        QString label;
        double size = 0;       // inches for an imperial size, mm for a metric one
        bool standard = false; // a common imperial size, drawn apart
    };

    ToolSelector(QWidget *parent, ControllerModel *controller);

    static const QList<ToolSize> &metric_tools();
    static const QList<ToolSize> &imperial_tools();

    double diameter = 0;
    QString tool_units;
    bool isImperial = true;

    void setDiameter(const ToolSize &tool_info, bool imperialTool);
    void manual_diameter();
    // The largest diameter a tool of this machine can have (mm): its narrower X-Y travel.
    double widest_tool() const;
    void handleTabChanged(int newIndex);
    void update_diameter();
    void highlight_tool();

    QTabWidget *tabs() const { return m_tabs; }
    QLabel *diameterLabel() const { return m_diameterLabel; }
    QPushButton *manualButton() const { return m_manual; }
    // The size buttons of a tab (0 Imperial, 1 Metric), in list order.
    const QList<QPushButton *> &buttons(int tab) const { return tab == 0 ? m_imperialButtons : m_metricButtons; }

    // The number pad and the error box; tests answer them.
    std::function<std::pair<double, bool>(QWidget *parent, const QString &title, const QString &message)> ask_number;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> show_error;

private:
    QWidget *buildGrid(const QList<ToolSize> &sizes, bool imperial, QList<QPushButton *> &buttons);
    static QString normalName(const ToolSize &size, bool imperial);

    ControllerModel *m_controller;
    QLabel *m_diameterLabel = nullptr;
    QTabWidget *m_tabs = nullptr;
    QPushButton *m_manual = nullptr;
    QList<QPushButton *> m_imperialButtons;
    QList<QPushButton *> m_metricButtons;
};
