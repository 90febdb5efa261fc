#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "tools/board-sim/BoardHandlers.h"

class BoardSim;
class QCommandLineParser;

// A RapidChange ATC magazine beside the simulated machine and the board's inputs.
//
// Pockets hold collet nuts. A plunge of the turning spindle to the engage depth over a
// pocket screws a nut off (reverse, nut on the spindle, empty pocket) or on (forward,
// empty spindle, nut in the pocket). The collet sensor, on one of the eight inputs,
// reads low while the spindle stands in its Z band with a nut on. With --atc-state the
// magazine's contents are written to a JSON file after every change.
class AtcMagazine {
public:
    static AtcMagazine &instance();

    static void addOptions(QCommandLineParser &parser);
    // False with a message on stderr for a value that can't be used.
    bool applyOptions(const QCommandLineParser &parser);

    void tick(BoardSim &sim, qint64 nowMs);

    void spindleDirection(int direction) { m_direction = direction; }
    QByteArray inputsReport(const BoardState &s) const;

    bool nutSeen(const BoardState &s) const;

private:
    struct Pocket {
        float x = 0, y = 0;
        bool nut = true;
    };

    void writeState() const;

    std::vector<Pocket> m_pockets;
    bool m_spindleNut = false;
    int m_sensorInput = 0;
    float m_senseTop = -42.0f;
    float m_senseBottom = -46.0f;
    float m_engageZ = -60.0f;
    QString m_statePath;

    int m_direction = 0;    // 1 forward, -1 reverse, 0 off, as last commanded
    int m_plunges = 0;
    int m_inPocket = -1;    // the pocket the spindle is down in, or -1
};

// Command handlers and report encoders of the magazine, laid over the machine's.
const std::map<uint8_t, CommandHandler> &atcCommandHandlers();
const std::map<uint8_t, ReportEncoder> &atcReportEncoders();
