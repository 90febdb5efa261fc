#include "core/ChildRoles.h"

#include <cstdio>

// The child processes' executable: it links the machine core only, so the serial link
// and the streamers start without loading the GUI libraries.
int main(int argc, char **argv)
{
    int status = 0;
    if (run_child_role(argc, argv, status))
        return status;
    std::fprintf(stderr, "qmx-x-child runs the child processes of qmx-x; start qmx-x instead\n");
    return 2;
}
