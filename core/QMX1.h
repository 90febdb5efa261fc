#pragma once

// The program's entry: child roles first (before any Qt application object), then
// the operator program.
int QMX1_main(int argc, char **argv);
