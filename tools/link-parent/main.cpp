// qmx-link-parent: a minimal program that owns a serial link process, so tests can
// kill the owner outright and check that the serial child goes with it.
#include "core/link/CommProcess.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CommProcess link; // prints "Comm Process PID: <pid> started."
    if (link.waitUntilReady(60000)) {
        std::printf("LINK READY\n");
        std::fflush(stdout);
    }
    return app.exec();
}
