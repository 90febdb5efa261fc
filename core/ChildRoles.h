#pragma once

// The program's child processes (the serial link and the G-code streamers) run from the
// core-only executable beside the program, or from the program's own executable; both
// hand their arguments here before building anything else.
// True when argv[1] names a child role; `status` is then the role's exit status.
bool run_child_role(int argc, char **argv, int &status);
