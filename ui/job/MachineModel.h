#pragma once
// The picture of the machine in the 3D view: two rails along Y with end blocks and a gantry
// rail across the back. Each rail: two end caps from an STL mesh, two round rails and a
// lead screw, and (on the Y rails) a block.
#include "ui/job/PlotScene.h"

#include <QString>
#include <QStringList>
#include <vector>

using Rail = std::vector<PlotNode>;

// What the command line says about the model: "--mesh FILE" (the end caps' STL file) and
// "--wireframe-width N"; "--shininess N" is accepted and has no effect. Either form
// "--opt value" or "--opt=value"; everything else is ignored.
struct MachineModelOptions {
    QString mesh;            // empty: the packaged "res/RailEnd.stl"
    float wireframeWidth = 1;
    static MachineModelOptions fromArguments(const QStringList &arguments);
    QString meshPath() const;
};

// One rail: built along +Y from its origin, turned `rotation` degrees about Z, moved to `pos`.
// Nodes in the order front cap, rear cap, upper rail, lower rail, lead screw, block. Without
// a readable mesh the caps are left out (logged) and the rest is built.
Rail _addRail(const Eigen::Vector3f &pos, float length, float rotation, bool addBlocks, const QStringList &arguments);

// The whole model for travel W x D (H is not used): left, right and gantry rails.
std::vector<Rail> _drawMachine(double width, double depth, double height, const QStringList &arguments);
