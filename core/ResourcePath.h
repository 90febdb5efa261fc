#pragma once
#include <QString>

// Resolves a packaged resource ("res/...", "style/...", "fw/QMX-1.bin", ...) against the
// folder the resources were installed to, found from the executable's own location.
// Never the working directory: a stray file there must not be taken for ours.
QString resource_path(const QString &relative_path);

// The resource base folder: beside the executable (build tree) or <prefix>/share/qmx-x.
QString resource_base_dir();
