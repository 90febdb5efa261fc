/*
 * Compares argv[1] with each child role's name in turn and runs the first match to its end; status
 * stays untouched when none matches.
 */
#include "core/ChildRoles.h"

#include "core/gcode/StreamerProcess.h"
#include "core/link/SerialChild.h"

#include <cstring>

bool run_child_role(int argc, char **argv, int &status)
{
    if (argc >= 2 && std::strcmp(argv[1], kSerialChildRole) == 0) {
        status = comm_process_main(argc, argv);
        return true;
    }
    if (argc >= 2 && std::strcmp(argv[1], kStreamerRole) == 0) {
        status = streamer_process_main(argc, argv);
        return true;
    }
    return false;
}
