#include "core/link/SerialChild.h"

int comm_process_main(int, char **)
{
    return 0;
}
