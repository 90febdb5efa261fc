/*
 * Picks the role of this process from its first argument: serial child, streamer, or else the
 * operator program with its model and window.
 */
#include "core/QMX1.h"

#include "core/ControllerModel.h"
#include "core/gcode/StreamerProcess.h"
#include "core/link/SerialChild.h"
#include "ui/shell/GuiManager.h"

#include <QApplication>
#include <cstring>

int QMX1_main(int argc, char **argv)
{
    // Child roles: the program's own executable started again by the parent.
    if (argc >= 2 && std::strcmp(argv[1], kSerialChildRole) == 0)
        return comm_process_main(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], kStreamerRole) == 0)
        return streamer_process_main(argc, argv);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X"));

    // Locals go in reverse order: window, model, application. The model thus leaves its parent
    // before the application could delete an object on the stack.
    ControllerModel model(&app);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, &ControllerModel::shutdown);

    GuiManager window(&app, &model, nullptr);
    window.setWindowTitle(QStringLiteral("QMX-X"));
    window.show_mainwindow();
    return app.exec();
}
