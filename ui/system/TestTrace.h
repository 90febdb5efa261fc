#pragma once
#include <QString>

// Test builds only: writes "TEST <page> <what>: <text>" to standard output (line breaks
// as "\n"), so tests of the whole program can follow what a page shows. Does nothing
// in other builds.
void traceText(const char *page, const char *what, const QString &text);
