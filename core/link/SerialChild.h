#pragma once

// Hidden first argument that makes the executable run as the serial child.
inline constexpr const char *kSerialChildRole = "--qmx-serial-child";

// The serial child's entry point.
int comm_process_main(int argc, char **argv);
