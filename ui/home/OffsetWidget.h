#pragma once
#include "core/events/EventTypes.h"

#include <QStringList>
#include <QWidget>
#include <array>

class CommPort;
class MachineGate;
class ControllerModel;
class HardwareEvents;
class HardwareState;
class QTableWidget;
class ResizableLabel;

// The nine work coordinate systems G54 to G59.3 as the board stores them: rename one,
// make one active, or type a new offset for any axis. The table shows only what the
// board reports; entries go to the board.
class OffsetWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 9;
    static constexpr int kNameLimit = 12;

    OffsetWidget(QWidget *parent, ControllerModel *controller, bool portraitMode = true);

    // "G54".."G59", "G59.1".."G59.3" for rows 0..8.
    static QString row_word(int row);
    // The text a cell shows for `value` (mm, A in degrees) in the current units.
    QString value_text(int axis, double value, bool wholeNumber) const;

    QTableWidget *table() const { return m_table; }
    // The text shown in a cell (the label laid over it).
    QString cellText(int row, int column) const;
    std::array<AxisVector, kRows> current_offsets{};

public slots:
    void handle_new_offsets(const WorkOffset &report);
    void update_units(const QString &units);
    void populate_table();
    void handle_cell_click(int row, int column);

private:
    void add_row();
    // Row `row`'s texts from the offsets and names held.
    void show_row(int row);

    ControllerModel *controller;
    CommPort *comm;
    MachineGate *gate;
    HardwareEvents *bus;
    HardwareState *state;
    QTableWidget *m_table = nullptr;
    QStringList offset_names;
    // Each row's WC, X, Y, Z and A labels, made once.
    std::array<std::array<ResizableLabel *, 5>, kRows> m_labels{};
    // Per value: a whole number of integer type (the starting zeros, or an integer in the
    // board's report), written without a decimal point.
    std::array<std::array<bool, 4>, kRows> m_integers{};
};
