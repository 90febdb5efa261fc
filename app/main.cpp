/*
 * Hands the arguments to QMX1_main and returns its status as the exit code.
 */
#include "app/QMX1.h"

int main(int argc, char **argv)
{
    return QMX1_main(argc, argv);
}
