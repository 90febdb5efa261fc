#pragma once
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class ControllerModel;
class QTableWidget;
class ResizableCheckButton;
class ResizableComboBox;
class ResizablePushButton;

// The tool-changer tab of the tool settings: picks one of the four changers, creates its
// record with defaults when the store has none, shows its pockets and settings and writes
// the whole record back after every edit. Nothing here is sent to the board.
class AtcParameterEditor : public QWidget {
    Q_OBJECT
public:
    AtcParameterEditor(QWidget *parent, ControllerModel *controller, int iconSize, int maxFontSize);

    int target_atc = 1;
    QVariantMap atc_parameters;

    QList<ResizablePushButton *> atc_buttons;
    QTableWidget *pocket_table = nullptr;
    ResizablePushButton *reference_button = nullptr;
    ResizablePushButton *engage_button = nullptr;
    ResizablePushButton *upper_button = nullptr;
    ResizablePushButton *lower_button = nullptr;
    ResizablePushButton *feed_button = nullptr;
    ResizablePushButton *load_rpm_button = nullptr;
    ResizablePushButton *unload_rpm_button = nullptr;
    ResizableComboBox *sensor_input = nullptr;
    ResizableCheckButton *third_strike = nullptr;
    ResizablePushButton *wizard_button = nullptr;

    // The record every new changer starts with.
    static QVariantMap default_parameters();

public slots:
    void select_atc(int target_atc);
    void handle_cell_click(int row, int column);
    void handle_dist_click(ResizablePushButton *button, const QString &key);
    void handle_feed_click(ResizablePushButton *button, const QString &key);
    void handle_rpm_click(ResizablePushButton *button, const QString &key);
    void set_sensor_input(int index);
    void set_third_strike();
    void start_atc_wizard();

private:
    void save_atc_parameters();
    void edit_length(ResizablePushButton *button, const QString &key, const QString &suffix);
    bool metric() const;
    QString cell_text(double mm) const;

    ControllerModel *controller;
    const int m_iconSize;
    const int m_maxFontSize;
    bool m_filling = false;
};
