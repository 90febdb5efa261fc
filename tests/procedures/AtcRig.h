#pragma once
// A homed QMX-1 on qmx-board-sim with a RapidChange magazine: two changers of four pockets
// (changer n's pockets on the line y = 10 * n, 20 mm apart from x = 100), the collet
// sensor on input 3, their records stored, and the program around it.
#include "AtcMagazine.h"
#include "SimBench.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/toolset/ToolsetController.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

struct Outcome {
    QStringList texts;
    bool ended() const { return !texts.isEmpty(); }
};

// One board with its magazine, and the program around it.
class AtcRig {
public:
    // A homed machine at (50, 60, -20); `empty` pockets (changer, slot) hold no nut.
    bool boot(const QList<std::pair<int, int>> &empty, const QStringList &extra = {})
    {
        QStringList args{"--homed",      "--start-pos",        "50,60,-20,0", "--setter-z",   "-80",
                         "--atc-sensor-input", "3",            "--atc-sensor-z", "-42,-46", "--atc-engage-z",
                         "-60",          "--atc-state",        statePath()};
        for (int changer = 1; changer <= 2; ++changer)
            for (int slot = 1; slot <= 4; ++slot)
                args << "--atc-pocket"
                     << QStringLiteral("%1,%2,%3")
                            .arg(80 + 20 * slot)
                            .arg(10 * changer)
                            .arg(empty.contains({changer, slot}) ? 0 : 1);
        if (!b.start(1, args + extra))
            return false;
        for (int n = 1; n <= 2; ++n)
            b.ctl()->settings->set_parameter(atcRecordKey(n), magazineRecord(n));
        b.set(MachSettings::toolset_location, QVariantList{300.0, 20.0, -50.0});
        b.state()->set_value("spindle_offset", 30.0);
        b.ctl()->toolset_controller->setClock(&b.clock);
        ToolLibrary lib;
        lib.load_library();
        lib.add_tool({1, "T1", 1, 2, 0, 0, {}});
        lib.add_tool({2, "T2", 2, 3, 0, 0, {}});
        lib.save_library();
        QObject::connect(b.bus(), &HardwareEvents::tool_num, &ctx, [this](int t) { toolNums << t; });
        return b.waitUntil([&] { return b.bus()->is_machine_homed(); });
    }

    QString statePath() const { return dir.filePath("magazine.json"); }
    QJsonObject magazine() const
    {
        QFile f(statePath());
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    bool pocketHoldsNut(int changer, int slot) const
    {
        return magazine()["pockets"].toArray().at((changer - 1) * 4 + slot - 1).toBool();
    }

    // As the tool panel: the system mode is left and the controller released on the outcome.
    void change(RapidChangeAtcAction action, int tool, bool returnToLocation)
    {
        auto *atc = new RapidChangeAtcController(b.ctl(), &ctx, &b.clock);
        ControllerModel *ctl = b.ctl();
        auto done = [this, atc, ctl](const QString &text) {
            out.texts << text;
            atc->cleanup();
            ctl->comm->sysModeExit();
            atc->deleteLater();
        };
        QObject::connect(atc, &RapidChangeAtcController::change_success, &ctx, [done] { done("success"); });
        QObject::connect(atc, &RapidChangeAtcController::change_fail, &ctx, [done](const QString &t) { done(t); });
        atc->set_return_to_location(returnToLocation);
        b.state()->set_value("next_tool", tool);
        atc->start(action, tool);
    }

    QStringList pageTags(const char *tag) const
    {
        QStringList out;
        const QRegularExpression re(QStringLiteral("\\(%1, (\\w+)\\)").arg(tag));
        for (const QString &p : b.pages()) {
            const auto m = re.match(p);
            if (m.hasMatch())
                out << m.captured(1);
        }
        return out;
    }

    QTemporaryDir dir;
    SimBench b;
    QObject ctx;
    Outcome out;
    QList<int> toolNums;
};
